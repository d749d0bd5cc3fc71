// scrcpy's "--list-apps" output parser over what the listing hands it: the output read with every
// ill-formed sequence replaced. The entries and the error detail (the output's tail) go to the
// window as JSON, so beyond not crashing both must be text the JSON writer accepts.
#include "device/apps.hpp"
#include "foundation/text.hpp"
#include "fuzz_check.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string output =
        text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    auto entries = apps::parse_app_list(output);
    try {
        (void)apps::to_json(entries).dump();
    } catch (const nlohmann::json::exception& e) {
        fuzz::fail(std::string("the app list does not write as JSON: ") + e.what());
    }
    (void)apps::reports_unknown_option(output);
    std::string tail = apps::tail_of(output);
    fuzz::check(tail.find('\r') == std::string::npos, "a carriage return in the output tail");
    try {
        (void)nlohmann::json(tail).dump();
    } catch (const nlohmann::json::exception& e) {
        fuzz::fail(std::string("the output tail does not write as JSON: ") + e.what());
    }
    return 0;
}
