// The adb reply frame reader and the device-list parser. The first byte picks how the rest is cut
// into reads (a frame split over many reads must come out as when read whole); the payloads and
// the rest as a whole go through the device-list parser.
#include "device/adb_client.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> frames;
    std::string error;
    std::optional<std::string> tail;
};

Outcome cut(std::string_view bytes, std::size_t chunk) {
    Outcome out;
    device::FrameReader r;
    std::size_t at = 0;
    bool stopped = false;
    while (!stopped) {
        if (at < bytes.size()) {
            std::size_t n = std::min(chunk, bytes.size() - at);
            r.append(bytes.substr(at, n));
            at += n;
        }
        for (;;) {
            auto next = r.next_frame();
            if (!next) {
                fuzz::check(r.buffered() == 0, "a framing error left bytes in the buffer");
                out.error = next.error();
                stopped = true;
                break;
            }
            if (!next->has_value()) break;
            fuzz::check((*next)->size() <= 3 * 0x8000, "a frame longer than the largest length");
            out.frames.push_back(std::move(**next));
        }
        if (at >= bytes.size()) break;
    }
    if (!stopped) out.tail = r.broken_tail();
    fuzz::check(r.buffered() == 0, "bytes left in the buffer after the tail was taken");
    return out;
}

void check_list(std::string_view text) {
    device::ProbeList list = device::parse_device_list(text);
    for (const auto& serial : list.pending)
        fuzz::check(!device::is_network_transport_id(serial),
                    "a network transport id among the pending serials");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t chunk = data[0] % 16 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Outcome whole = cut(bytes, bytes.size() + 1);
    Outcome pieces = cut(bytes, chunk);
    fuzz::check(
        whole.frames == pieces.frames && whole.error == pieces.error && whole.tail == pieces.tail,
        "cutting the bytes into reads changed the frames");
    for (const auto& f : whole.frames) check_list(f);
    check_list(bytes);

    // A payload of ASCII bytes framed by encode_frame comes back unchanged.
    std::string_view payload = bytes.substr(0, std::min<std::size_t>(bytes.size(), 0x8000));
    if (std::all_of(payload.begin(), payload.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        device::FrameReader r;
        r.append(device::encode_frame(payload));
        auto got = r.next_frame();
        fuzz::check(got && got->has_value() && **got == payload,
                    "an encoded frame does not read back");
    }
    (void)device::is_port(bytes);
    return 0;
}
