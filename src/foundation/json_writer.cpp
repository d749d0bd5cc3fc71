#include "foundation/json_writer.hpp"

#include "foundation/text.hpp"

#include <cstdio>
#include <set>
#include <string>

namespace config {

namespace {

using Json = nlohmann::ordered_json;

void write_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        const char* esc = nullptr;
        char ubuf[8];
        switch (c) {
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case '\b':
                esc = "\\b";
                break;
            case '\f':
                esc = "\\f";
                break;
            case '\n':
                esc = "\\n";
                break;
            case '\r':
                esc = "\\r";
                break;
            case '\t':
                esc = "\\t";
                break;
            default:
                if (c < 0x20) {
                    std::snprintf(ubuf, sizeof ubuf, "\\u%04x", c);
                    esc = ubuf;
                }
        }
        if (esc) {
            out.append(s.substr(run, k - run));
            out += esc;
            run = k + 1;
        }
    }
    out.append(s.substr(run));
    out += '"';
}

// Text that reached a record from outside (a device name from a tool's output, say) may not be
// valid UTF-8. Written raw it would make config.json unreadable at the next start, so such
// bytes are written as U+FFFD instead.
void write_text(std::string& out, std::string_view s) {
    if (text::is_valid_utf8(s))
        write_string(out, s);
    else
        write_string(out, text::utf8_lossy(s));
}

void write_value(std::string& out, const Json& v, int indent, int level) {
    const bool pretty = indent >= 0;
    auto newline = [&](int lvl) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<std::size_t>(lvl * indent), ' ');
    };
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            break;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            break;
        case Json::value_t::number_float:
            out += text::format_float(v.get<double>());
            break;
        case Json::value_t::string:
            write_text(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                write_value(out, e, indent, level + 1);
            }
            newline(level);
            out += ']';
            break;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            // Keys that differ only in broken sequences are written alike; the reader would take
            // the key twice as one (keeping the last), so a later member with a key already
            // written is left out and what is written reads back as written.
            bool lossy = false;
            for (auto it = v.begin(); it != v.end() && !lossy; ++it)
                lossy = !text::is_valid_utf8(it.key());
            std::set<std::string> written;
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (lossy && !written.insert(text::utf8_lossy(it.key())).second) continue;
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                write_text(out, it.key());
                out += pretty ? ": " : ":";
                write_value(out, it.value(), indent, level + 1);
            }
            newline(level);
            out += '}';
            break;
        }
        default:
            out += "null";
            break;  // binary and discarded values never occur here
    }
}

}  // namespace

std::string dump_pretty(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value, 2, 0);
    return out;
}

std::string dump_compact(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value, -1, 0);
    return out;
}

}  // namespace config
