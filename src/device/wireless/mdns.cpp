#include "device/wireless/mdns.hpp"
#include "foundation/text.hpp"

#include "device/wireless/cancel.hpp"
#include "device/wireless/text.hpp"
#include "device/wireless/timing.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace wireless {

namespace {

bool ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && ascii_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !ascii_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::optional<MdnsKind> kind_of(std::string_view type) {
    type = ::text::trim(type);
    while (!type.empty() && type.back() == '.') type.remove_suffix(1);
    if (type == "_adb-tls-pairing._tcp") return MdnsKind::Pairing;
    if (type == "_adb-tls-connect._tcp") return MdnsKind::Connect;
    if (type == "_adb._tcp") return MdnsKind::Legacy;
    return std::nullopt;
}

using Key = std::pair<std::string, std::uint16_t>;

void add_first_seen(std::map<Key, MdnsService>& into, const MdnsService& s) {
    into.try_emplace(Key{s.ip, s.port}, s);
}

std::vector<MdnsService> values_of(const std::map<Key, MdnsService>& m) {
    std::vector<MdnsService> out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) out.push_back(v);
    return out;
}

}  // namespace

std::vector<MdnsService> parse_mdns_services(std::string_view body) {
    std::vector<MdnsService> out;
    while (!body.empty()) {
        std::size_t nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        body.remove_prefix(nl == std::string_view::npos ? body.size() : nl + 1);

        line = ::text::trim(line);
        if (line.empty() || line.starts_with("List of")) continue;
        auto tokens = split_blanks(line);
        if (tokens.size() != 3) continue;
        auto kind = kind_of(tokens[1]);
        if (!kind) continue;
        std::string_view address = tokens[2];
        std::size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) continue;
        auto port = text::parse_decimal(address.substr(colon + 1), 65535);
        if (!port) continue;
        std::string_view host = address.substr(0, colon);
        if (!text::parse_ipv4(host)) continue;
        out.push_back(MdnsService{std::string(host), static_cast<std::uint16_t>(*port), *kind});
    }
    return out;
}

std::vector<MdnsService> dedupe_by_address(const std::vector<MdnsService>& services) {
    std::map<Key, MdnsService> m;
    for (const auto& s : services) add_first_seen(m, s);
    return values_of(m);
}

MdnsResult collect_services(const MdnsQuery& query, const CollectPlan& plan) {
    using clock = std::chrono::steady_clock;
    SCAN_CANCELLED.store(false);
    const auto pause = timing().mdns_pause;
    const auto deadline = clock::now() + plan.window;

    std::map<Key, MdnsService> collected;
    std::optional<std::string> last_error;
    bool worked = false;
    bool cancelled = false;
    for (;;) {
        auto result = query();
        if (!result) {
            last_error = std::move(result.error());
        } else {
            worked = true;
            for (const auto& s : *result) {
                if (std::find(plan.keep.begin(), plan.keep.end(), s.kind) != plan.keep.end()) {
                    add_first_seen(collected, s);
                }
            }
        }
        if (plan.early_stop && plan.early_stop(values_of(collected))) break;
        if (SCAN_CANCELLED.load()) {
            cancelled = true;
            break;
        }
        auto now = clock::now();
        if (now >= deadline) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(pause, left));
    }
    if (worked || cancelled) return values_of(collected);
    return std::unexpected(last_error.value_or(std::string()));
}

}  // namespace wireless
