// The configuration reader over any text. Beyond not crashing: a configuration that reads is
// written to bytes that read again to the same bytes, so a save never turns a readable file into
// one the next start refuses or reads differently.
#include "foundation/config_json.hpp"
#include "foundation/text.hpp"
#include "fuzz_check.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cfg = config::read_config_text(text);
    // Bytes no JSON text holds must fail the read, never reach a record: the writer could not
    // write them back as they were.
    if (cfg && !text::is_valid_utf8(text)) fuzz::fail("text that is not UTF-8 reads");
    if (cfg) {
        std::string bytes = config::config_file_bytes(*cfg);
        auto again = config::read_config_text(bytes);
        if (!again) fuzz::fail("written configuration does not read back: " + again.error());
        fuzz::check(config::config_file_bytes(*again) == bytes,
                    "written configuration reads back as other bytes");
    }
    // The parsed-value path (save_config's argument) over the same text, when it is JSON.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded()) {
        auto from_value = config::read_config_value(value);
        if (from_value) {
            auto back = config::read_config_text(config::config_file_bytes(*from_value));
            if (!back) fuzz::fail("configuration from a value does not read back: " + back.error());
        }
        (void)config::read_device_value(value);
    }
    return 0;
}
