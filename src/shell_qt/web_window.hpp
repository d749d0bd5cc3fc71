#pragma once
// One webview window and the page it shows: the page refuses every navigation outside the
// embedded pages and every new window; the window keeps a hidden page painting, places its frame
// where it is asked to once the window manager has framed it, and reports closes, moves, resizes
// and focus changes to the shell. Event-loop thread only.
#include "context/window_shell.hpp"

#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QUrl>
#include <QWebEngineView>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

class QWebEngineProfile;
class QWebChannel;

namespace shell_qt {

class Bridge;
class QtShell;

// Qt's logical pixels to physical pixels, rounded to the nearest (negative sizes become 0).
inline std::int32_t to_phys(double v, double dpr) {
    return static_cast<std::int32_t>(std::lround(v * dpr));
}
inline std::uint32_t to_phys_u(double v, double dpr) {
    const long r = std::lround(v * dpr);
    return r < 0 ? 0u : static_cast<std::uint32_t>(r);
}

// Hidden windows are kept "shown but not on screen" (WA_DontShowOnScreen) so Chromium keeps
// painting them; revealing clears the attribute and maps the native window.
class WebWindow : public QWebEngineView {
    Q_OBJECT
  public:
    WebWindow(QtShell& shell, const app::WindowSpec& spec, QWebEngineProfile* profile);
    ~WebWindow() override;

    const std::string& label() const { return label_; }
    Bridge* bridge() const { return bridge_; }

    // Visible to the user: shown, and not merely painting off screen.
    bool user_visible() const;
    void reveal();
    void conceal();
    // Places the frame's top-left corner at a physical position; before the window manager has
    // framed the window, the frame goes there once it has.
    void move_frame_to(app::PhysicalPosition pos);
    void move_frame_to(QPoint logical);  // the same, in Qt's logical pixels
    // The window with its frame, in Qt's logical pixels: the client area (the widget's geometry,
    // current even off screen) grown by the frame the window manager put around it. QWidget's
    // own frameGeometry() learns the frame only at a move or resize, so it misses a frame that
    // comes later and keeps reporting the client area.
    QRect frame_rect() const;
    // Closes without asking the page (the back end's close, the page's destroy, the exit).
    void destroy_now();
    // Raises the close request like the window's close button: the page may cancel it.
    void request_close();

    void send_event(const QString& name, const QString& payload_json);

    // Sets the client area's size in Qt's logical pixels; a window the user cannot resize keeps
    // its fixed size at the new value.
    void set_client_size(int width, int height);

  protected:
    // Waits (bounded, without blocking) until the window manager has framed the window, then
    // moves the frame to the pending position.
    void settle_frame_position();
    void poll_frame();
    // The frame the window manager put around the window, as the native window knows it; none
    // before it is framed.
    QMargins frame_margins() const;
    void move_client_to(QPoint client);
    void install_page();
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

  private:
    QtShell& shell_;
    std::string label_;
    Bridge* bridge_ = nullptr;
    QWebChannel* channel_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    QColor background_;
    QUrl url_;
    bool off_screen_ = false;
    bool fixed_size_ = false;
    bool force_close_ = false;
    // How long a frame position waits for the window manager to frame the window, and how often
    // it looks.
    static constexpr std::chrono::milliseconds k_frame_wait{10000};
    static constexpr std::chrono::milliseconds k_frame_poll{25};

    std::optional<QPoint>
        pending_frame_pos_;  // a frame position asked for before there was a frame
    std::optional<std::chrono::steady_clock::time_point> settle_deadline_;  // while waiting for it
};

// Hands an outside http(s) or mailto link to the system opener (shell::open_url, on the blocking
// pool; a failure is logged). False for any other scheme, which is refused.
bool open_outside_link(const QUrl& url);

}  // namespace shell_qt
