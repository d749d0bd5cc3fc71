#include "app/fonts.hpp"

#include "app/seams.hpp"

#include "foundation/logger.hpp"
#include "foundation/text.hpp"
#include "runtime/executor.hpp"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <map>
#include <mutex>

#include <locale.h>

namespace fonts {

namespace {

std::mutex g_cache_mu;
std::optional<std::vector<SystemFont>> CACHE;

const char* const kRejected[] = {
    "wingdings",
    "webdings",
    "marlett",
    "dingbat",
    "symbol",
    "emoji",
    "mdl2",
    "fluent icons",
    "material icons",
    "font awesome",
    "lastresort",
    "bookshelf",
    "hololens",
    "noto music",
    "noto sans symbols",
    "apple symbols",
    "segoe ui historic",
};

// UTF-8 decoding; an invalid sequence yields U+FFFD for one byte.
std::vector<char32_t> decode(const std::string& s) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string encode(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// A family name passes through this module's own decoding first (each broken byte as U+FFFD),
// as lower-casing and the control check see it, and is then trimmed by the one trim.
std::string trimmed_name(const std::string& raw) {
    return std::string(text::trim(encode(decode(raw))));
}

bool has_control(const std::string& s) {
    auto cps = decode(s);
    return std::any_of(cps.begin(), cps.end(), is_control);
}

bool ascii_ieq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string unicode_lower(const std::string& utf8) {
    // The C.UTF-8 locale carries the full Unicode simple lower-case table in glibc.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    auto cps = decode(utf8);
    for (auto& cp : cps) {
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') cp += 32;
        } else if (loc) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
        }
    }
    return encode(cps);
}

nlohmann::ordered_json to_json(const SystemFont& font) {
    nlohmann::ordered_json j;
    j["family"] = font.family;
    j["aliases"] = font.aliases;
    j["monospaced"] = font.monospaced;
    return j;
}

std::expected<std::vector<Face>, std::string> fontconfig_faces() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return std::unexpected(std::string("无法加载 fontconfig 配置"));
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
    FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    std::vector<Face> faces;
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            Face face;
            FcChar8* name = nullptr;
            for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &name) == FcResultMatch;
                 ++k)
                face.families.emplace_back(reinterpret_cast<const char*>(name));
            int spacing = FC_PROPORTIONAL;
            if (FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing) == FcResultMatch)
                face.monospaced = spacing >= FC_MONO;
            faces.push_back(std::move(face));
        }
        FcFontSetDestroy(set);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    if (!set) return std::unexpected(std::string("fontconfig 未能列出字体"));
    return faces;
}

std::vector<SystemFont> collect_fonts(const std::vector<Face>& faces) {
    std::map<std::string, SystemFont> groups;
    for (const auto& face : faces) {
        std::vector<std::string> names, lowered;
        for (const auto& raw : face.families) {
            std::string name = trimmed_name(raw);
            if (name.empty() || has_control(name)) continue;
            std::string low = unicode_lower(name);
            if (std::find(lowered.begin(), lowered.end(), low) != lowered.end()) continue;
            names.push_back(std::move(name));
            lowered.push_back(std::move(low));
        }
        if (names.empty()) continue;
        const std::string& primary = names.front();
        const std::string& key = lowered.front();
        if (primary.front() == '@' || primary.front() == '.') continue;
        if (std::any_of(std::begin(kRejected), std::end(kRejected),
                        [&](const char* w) { return key.find(w) != std::string::npos; }))
            continue;
        auto it = groups.find(key);
        if (it == groups.end()) {
            groups.emplace(key, SystemFont{primary, names, face.monospaced});
            continue;
        }
        SystemFont& g = it->second;
        g.monospaced = g.monospaced || face.monospaced;
        for (const auto& n : names) {
            bool known = std::any_of(g.aliases.begin(), g.aliases.end(),
                                     [&](const std::string& a) { return ascii_ieq(a, n); });
            if (!known) g.aliases.push_back(n);
        }
    }
    std::vector<SystemFont> out;
    for (auto& [_, g] : groups) out.push_back(std::move(g));
    std::stable_sort(out.begin(), out.end(), [](const SystemFont& a, const SystemFont& b) {
        return unicode_lower(a.family) < unicode_lower(b.family);
    });
    return out;
}

std::expected<std::vector<SystemFont>, std::string> scan_system_fonts() {
    const auto& source = app::seams()->font_faces;
    auto faces = source ? source() : fontconfig_faces();
    if (!faces) return std::unexpected(faces.error());
    return collect_fonts(*faces);
}

app::CommandResult list_system_fonts(bool refresh) {
    if (!refresh) {
        std::lock_guard lk(g_cache_mu);
        if (CACHE) {
            nlohmann::ordered_json arr = nlohmann::ordered_json::array();
            for (const auto& f : *CACHE) arr.push_back(to_json(f));
            return arr;
        }
    }
    std::expected<std::vector<SystemFont>, std::string> scanned;
    try {
        scanned = runtime::block_on_pool([] { return scan_system_fonts(); });
    } catch (const std::exception& e) {
        std::string text = fmt::format("字体扫描任务失败：{}", e.what());
        logger::error("fonts", text);
        return std::unexpected(text);
    }
    if (!scanned) {
        logger::error("fonts", fmt::format("读取本机字体失败：{}", scanned.error()));
        return std::unexpected(scanned.error());
    }
    logger::info("fonts", fmt::format("已读取 {} 个界面可用字体族", scanned->size()));
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& f : *scanned) arr.push_back(to_json(f));
    {
        std::lock_guard lk(g_cache_mu);
        CACHE = *scanned;
    }
    return arr;
}

void reset_cache_for_tests() {
    std::lock_guard lk(g_cache_mu);
    CACHE.reset();
}

}  // namespace fonts
