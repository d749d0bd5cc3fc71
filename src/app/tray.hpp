#pragma once
// The tray: its registered state, the flag that the user hid the main window to the tray, the
// icon-size choice and the four tray commands. Nothing creates a tray icon in this program; the
// state and the commands are built for one, so an icon added later only has to fill `TrayState`.
#include "context/command_result.hpp"
#include "context/handle.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tray {

// True while the user has hidden the main window to the tray.
extern std::atomic<bool> USER_HIDDEN;

// The side lengths of each style's icon images, ascending.
inline constexpr std::array<std::uint32_t, 9> kIconSizes{16, 20, 24, 28, 32, 36, 40, 48, 64};

// The icon side to aim for on a monitor of that scale factor (none: no primary monitor):
// 16 × scale rounded half away from zero, clamped to 16..64.
std::uint32_t target_icon_size(std::optional<double> scale_factor);
// The image side nearest to `target`; a tie goes to the smaller one.
std::uint32_t pick_icon_size(std::uint32_t target);

// The PNG bytes of one style's image of one side length; empty when the program carries none.
// Comes through `app::Seams`, so tests and a later icon set can supply artwork.
using IconSource =
    std::function<std::vector<std::uint8_t>(const std::string& style, std::uint32_t side)>;

// Checks that `png` is a PNG image (signature and header chunk) and returns its width and height,
// or the decoder's error text.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> decode_png_header(
    const std::vector<std::uint8_t>& png);

app::CommandResult get_tray_status(const app::AppHandle& handle);
app::CommandResult set_tray_icon_style(const app::AppHandle& handle, const std::string& style);
app::CommandResult set_tray_menu_labels(const app::AppHandle& handle, const std::string& show,
                                        const std::string& quit);
app::CommandResult set_tray_hidden(bool hidden);

}  // namespace tray

namespace app {

// The handle of an installed tray icon: its id with the shell.
struct TrayIcon {
    std::string id = "main";
};

// Registered first during set-up, empty: no icon, not installed.
struct TrayState {
    std::mutex icon_mu;
    std::optional<TrayIcon> icon;  // guarded by icon_mu
    std::atomic<bool> installed{false};

    std::optional<TrayIcon> copy_icon() {
        std::lock_guard lk(icon_mu);
        return icon;
    }
    std::optional<TrayIcon> take_icon() {
        std::lock_guard lk(icon_mu);
        auto out = std::move(icon);
        icon.reset();
        return out;
    }
};

}  // namespace app
