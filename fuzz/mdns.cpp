// The mDNS service-line parser and the de-duplication of its result: every service names a
// dotted-decimal IPv4 host written in the text, and de-duplication keeps exactly one service of
// every address, in key order.
#include "device/wireless/mdns.hpp"
#include "device/wireless/text.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto services = wireless::parse_mdns_services(text);
    std::set<std::pair<std::string, std::uint16_t>> keys;
    for (const auto& s : services) {
        fuzz::check(wireless::text::parse_ipv4(s.ip).has_value(),
                    "a service host that is not IPv4");
        fuzz::check(text.find(s.ip) != std::string_view::npos, "a service host not in the text");
        keys.emplace(s.ip, s.port);
    }
    auto unique = wireless::dedupe_by_address(services);
    fuzz::check(unique.size() == keys.size(), "de-duplication kept a wrong number of services");
    auto it = keys.begin();
    for (const auto& s : unique) {
        fuzz::check(it->first == s.ip && it->second == s.port, "de-duplication out of key order");
        ++it;
    }
    (void)wireless::text::parse_decimal(text, 65535);
    (void)wireless::text::ascii_lower(text);
    return 0;
}
