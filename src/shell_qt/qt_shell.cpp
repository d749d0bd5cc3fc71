#include "shell_qt/qt_shell.hpp"

#include "app/lifecycle.hpp"
#include "shell_qt/web_window.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <future>

namespace shell_qt {

namespace {

using app::WindowEventKind;

app::Monitor monitor_of(const QScreen* s) {
    const double dpr = s->devicePixelRatio();
    const QRect g = s->geometry();
    const QRect a = s->availableGeometry();
    app::Monitor m;
    m.name = s->name().toStdString();
    m.position = {to_phys(g.x(), dpr), to_phys(g.y(), dpr)};
    m.size = {to_phys_u(g.width(), dpr), to_phys_u(g.height(), dpr)};
    m.work_position = {to_phys(a.x(), dpr), to_phys(a.y(), dpr)};
    m.work_size = {to_phys_u(a.width(), dpr), to_phys_u(a.height(), dpr)};
    m.scale_factor = dpr;
    return m;
}

}  // namespace

std::string no_window(const std::string& label) {
    return fmt::format("未找到窗口 {}", label);
}

QtShell::QtShell(PackageInfo info, QWebEngineProfile* profile, ShellTiming timing)
    : info_(std::move(info)),
      profile_(profile),
      timing_(timing),
      loop_thread_(std::this_thread::get_id()) {}

QtShell::~QtShell() = default;

WebWindow* QtShell::find(const std::string& label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

namespace {
// How often a caller waiting for the event loop looks whether the loop has ended.
constexpr std::chrono::milliseconds kLoopCheck{20};
}  // namespace

template <class T>
std::expected<T, std::string> QtShell::on_loop(std::function<std::expected<T, std::string>()> fn) {
    if (on_event_loop_thread()) return fn();
    if (loop_gone_.load()) return std::unexpected(std::string("事件循环已结束"));
    auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(
        this, [promise, fn = std::move(fn)] { promise->set_value(fn()); }, Qt::QueuedConnection);
    // Waited for in slices: a call queued just before the event loop ended is never run, and its
    // caller (a pool thread the exit path joins) must learn that at once, not after the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + timing_.cross_thread_wait;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (future.wait_for(std::min<std::chrono::steady_clock::duration>(left, kLoopCheck)) ==
            std::future_status::ready)
            break;
        if (loop_gone_.load()) return std::unexpected(std::string("事件循环已结束"));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::string("事件循环无响应"));
    }
    try {
        return future.get();
    } catch (...) {
        return std::unexpected(std::string("事件循环已结束"));
    }
}

app::Result QtShell::on_loop_void(std::function<app::Result()> fn) {
    auto r = on_loop<bool>([fn = std::move(fn)]() -> std::expected<bool, std::string> {
        auto res = fn();
        if (!res) return std::unexpected(res.error());
        return true;
    });
    if (!r) return std::unexpected(r.error());
    return {};
}

bool QtShell::has_window(const std::string& label) {
    // By value: after a timed-out wait the call still runs later, when `label` is long gone.
    return on_loop<bool>([this, label]() -> std::expected<bool, std::string> {
               return find(label) != nullptr;
           })
        .value_or(false);
}

std::vector<std::string> QtShell::window_labels() {
    using V = std::vector<std::string>;
    return on_loop<V>([this]() -> std::expected<V, std::string> {
               V out;
               for (const auto& [label, w] : windows_)
                   if (w) out.push_back(label);
               return out;
           })
        .value_or(V{});
}

app::Result QtShell::create_window(const app::WindowSpec& spec) {
    return on_loop_void([this, spec]() -> app::Result {
        if (exiting_) return std::unexpected(std::string("程序正在退出"));
        if (find(spec.label)) return std::unexpected(fmt::format("窗口 {} 已存在", spec.label));
        auto* w = new WebWindow(*this, spec, profile_);
        windows_[spec.label] = w;
        return {};
    });
}

#define PW_WINDOW_OP(label, body)                         \
    on_loop_void([this, label]() -> app::Result {         \
        WebWindow* w = find(label);                       \
        if (!w) return std::unexpected(no_window(label)); \
        body;                                             \
        return {};                                        \
    })

app::Result QtShell::show_window(const std::string& label) {
    return PW_WINDOW_OP(label, w->reveal());
}
app::Result QtShell::hide_window(const std::string& label) {
    return PW_WINDOW_OP(label, w->conceal());
}
app::Result QtShell::close_window(const std::string& label) {
    return PW_WINDOW_OP(label, w->destroy_now());
}

app::Result QtShell::focus_window(const std::string& label) {
    return PW_WINDOW_OP(label, {
        w->raise();
        w->activateWindow();
        if (w->windowHandle()) w->windowHandle()->requestActivate();
    });
}

app::Result QtShell::unminimize_window(const std::string& label) {
    return PW_WINDOW_OP(label, {
        // Clearing only the minimized bit keeps a maximized window maximized.
        if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    });
}

app::Result QtShell::set_always_on_top(const std::string& label, bool on_top) {
    return on_loop_void([this, label, on_top]() -> app::Result {
        WebWindow* w = find(label);
        if (!w) return std::unexpected(no_window(label));
        // Changing the flag through the QWindow updates the window manager state in place; the
        // QWidget route would unmap and remap the window.
        if (QWindow* h = w->windowHandle())
            h->setFlag(Qt::WindowStaysOnTopHint, on_top);
        else
            w->setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
        return {};
    });
}

app::Result QtShell::center_window(const std::string& label) {
    return PW_WINDOW_OP(label, {
        QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (!s) return std::unexpected(std::string("没有可用的显示器"));
        const QRect area = s->availableGeometry();
        const QSize frame = w->frame_rect().size();
        w->move_frame_to(QPoint(area.x() + (area.width() - frame.width()) / 2,
                                area.y() + (area.height() - frame.height()) / 2));
    });
}

#define PW_WINDOW_QUERY(T, label, expr)                           \
    on_loop<T>([this, label]() -> std::expected<T, std::string> { \
        WebWindow* w = find(label);                               \
        if (!w) return std::unexpected(no_window(label));         \
        return expr;                                              \
    })

std::expected<bool, std::string> QtShell::is_visible(const std::string& label) {
    return PW_WINDOW_QUERY(bool, label, w->user_visible());
}
std::expected<bool, std::string> QtShell::is_focused(const std::string& label) {
    return PW_WINDOW_QUERY(bool, label, w->user_visible() && w->isActiveWindow());
}
std::expected<bool, std::string> QtShell::is_maximized(const std::string& label) {
    return PW_WINDOW_QUERY(bool, label, w->isMaximized());
}
std::expected<bool, std::string> QtShell::is_minimized(const std::string& label) {
    return PW_WINDOW_QUERY(bool, label, w->isMinimized());
}
std::expected<bool, std::string> QtShell::is_fullscreen(const std::string& label) {
    return PW_WINDOW_QUERY(bool, label, w->isFullScreen());
}
std::expected<double, std::string> QtShell::scale_factor(const std::string& label) {
    return PW_WINDOW_QUERY(double, label, w->devicePixelRatioF());
}
std::expected<app::PhysicalSize, std::string> QtShell::inner_size(const std::string& label) {
    return PW_WINDOW_QUERY(app::PhysicalSize, label,
                           (app::PhysicalSize{to_phys_u(w->width(), w->devicePixelRatioF()),
                                              to_phys_u(w->height(), w->devicePixelRatioF())}));
}
std::expected<app::PhysicalSize, std::string> QtShell::outer_size(const std::string& label) {
    return PW_WINDOW_QUERY(
        app::PhysicalSize, label,
        (app::PhysicalSize{to_phys_u(w->frame_rect().width(), w->devicePixelRatioF()),
                           to_phys_u(w->frame_rect().height(), w->devicePixelRatioF())}));
}
std::expected<app::PhysicalPosition, std::string> QtShell::outer_position(
    const std::string& label) {
    return PW_WINDOW_QUERY(
        app::PhysicalPosition, label,
        (app::PhysicalPosition{to_phys(w->frame_rect().x(), w->devicePixelRatioF()),
                               to_phys(w->frame_rect().y(), w->devicePixelRatioF())}));
}

app::Result QtShell::set_inner_size_physical(const std::string& label, app::PhysicalSize size) {
    return on_loop_void([this, label, size]() -> app::Result {
        WebWindow* w = find(label);
        if (!w) return std::unexpected(no_window(label));
        const double dpr = w->devicePixelRatioF();
        w->set_client_size(static_cast<int>(std::lround(size.width / dpr)),
                           static_cast<int>(std::lround(size.height / dpr)));
        return {};
    });
}

app::Result QtShell::set_inner_size_logical(const std::string& label, double width, double height) {
    return on_loop_void([this, label, width, height]() -> app::Result {
        WebWindow* w = find(label);
        if (!w) return std::unexpected(no_window(label));
        w->set_client_size(static_cast<int>(std::lround(width)),
                           static_cast<int>(std::lround(height)));
        return {};
    });
}

app::Result QtShell::set_outer_position(const std::string& label, app::PhysicalPosition pos) {
    return on_loop_void([this, label, pos]() -> app::Result {
        WebWindow* w = find(label);
        if (!w) return std::unexpected(no_window(label));
        w->move_frame_to(pos);
        return {};
    });
}

std::vector<app::Monitor> QtShell::monitors() {
    using V = std::vector<app::Monitor>;
    return on_loop<V>([]() -> std::expected<V, std::string> {
               V out;
               for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
               return out;
           })
        .value_or(V{});
}

std::optional<app::Monitor> QtShell::primary_monitor() {
    auto r = on_loop<app::Monitor>([]() -> std::expected<app::Monitor, std::string> {
        const QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return std::unexpected(std::string("没有主显示器"));
        return monitor_of(s);
    });
    if (!r) return std::nullopt;
    return *r;
}

std::optional<app::Monitor> QtShell::current_monitor(const std::string& label) {
    auto r = on_loop<app::Monitor>([this, label]() -> std::expected<app::Monitor, std::string> {
        WebWindow* w = find(label);
        if (!w) return std::unexpected(no_window(label));
        const QScreen* s = w->screen();
        if (!s) return std::unexpected(std::string("窗口不在任何显示器上"));
        return monitor_of(s);
    });
    if (!r) return std::nullopt;
    return *r;
}

app::Result QtShell::emit_all(const std::string& event, const nlohmann::ordered_json& payload) {
    // Never waits for the event loop: emitters include work the event loop itself may be
    // blocked on (the final exit waits for the local control service, which reports status).
    const QString name = QString::fromStdString(event);
    const QString text = QString::fromStdString(
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    run_on_event_loop([this, name, text] {
        for (const auto& [label, w] : windows_)
            if (w) w->send_event(name, text);
    });
    return {};
}

void QtShell::run_on_event_loop(std::function<void()> fn) {
    if (loop_gone_.load()) return;
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool QtShell::on_event_loop_thread() {
    return std::this_thread::get_id() == loop_thread_;
}

void QtShell::request_exit(int code) {
    run_on_event_loop([this, code] { begin_exit(code); });
}

bool QtShell::tray_available() {
    return on_loop<bool>([]() -> std::expected<bool, std::string> {
               return QSystemTrayIcon::isSystemTrayAvailable();
           })
        .value_or(false);
}

std::expected<std::filesystem::path, std::string> QtShell::data_dir() {
    return user_data_dir();
}

std::expected<std::filesystem::path, std::string> QtShell::pictures_dir() {
    const QString p = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!p.isEmpty()) return std::filesystem::path(p.toStdString());
    auto home = home_dir();
    if (!home) return std::unexpected(home.error());
    return *home / "Pictures";
}

std::expected<std::filesystem::path, std::string> QtShell::home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("无法确定用户主目录（HOME 未设置）"));
    return std::filesystem::path(home);
}

std::string QtShell::app_version() {
    return info_.version;
}

// --- tray ---

app::Result QtShell::set_tray_icon_png(const std::string& id,
                                       const std::vector<std::uint8_t>& png) {
    return on_loop_void([this, id, png]() -> app::Result {
        QPixmap image;
        if (!image.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG"))
            return std::unexpected(std::string("PNG 图像无法解码"));
        auto it = tray_icons_.find(id);
        if (it == tray_icons_.end()) {
            if (!QSystemTrayIcon::isSystemTrayAvailable())
                return std::unexpected(std::string("系统托盘不可用"));
            auto* icon = new QSystemTrayIcon(this);
            icon->setToolTip(QString::fromStdString(info_.product_name));
            connect(icon, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason reason) {
                        if (reason == QSystemTrayIcon::Trigger && handle_ && !exiting_)
                            app::on_tray_icon_clicked(handle_);
                    });
            it = tray_icons_.emplace(id, icon).first;
        }
        it->second->setIcon(QIcon(image));
        it->second->show();
        return {};
    });
}

app::Result QtShell::set_tray_menu(const std::string& id,
                                   const std::vector<app::TrayMenuItem>& items) {
    return on_loop_void([this, id, items]() -> app::Result {
        const auto it = tray_icons_.find(id);
        if (it == tray_icons_.end()) return std::unexpected(fmt::format("没有托盘图标 {}", id));
        auto* menu = new QMenu();
        for (const auto& item : items) {
            QAction* action = menu->addAction(QString::fromStdString(item.text));
            action->setEnabled(item.enabled);
            connect(action, &QAction::triggered, this, [this, item_id = item.id] {
                if (handle_ && !exiting_) app::on_tray_menu(handle_, item_id);
            });
        }
        QMenu* old = it->second->contextMenu();
        it->second->setContextMenu(menu);
        delete old;
        return {};
    });
}

app::Result QtShell::remove_tray_icon(const std::string& id) {
    return on_loop_void([this, id]() -> app::Result {
        const auto it = tray_icons_.find(id);
        if (it == tray_icons_.end()) return std::unexpected(fmt::format("没有托盘图标 {}", id));
        QSystemTrayIcon* icon = it->second;
        tray_icons_.erase(it);
        icon->hide();
        delete icon->contextMenu();
        delete icon;
        return {};
    });
}

// --- window bookkeeping ---

void QtShell::window_event(const std::string& label, int kind) {
    if (!handle_) return;
    app::on_window_event(handle_, label, static_cast<WindowEventKind>(kind));
}

void QtShell::page_loaded(const std::string& label) {
    if (!handle_ || exiting_) return;
    app::on_page_load_finished(handle_, label);
}

bool exits_after_close(std::string_view gone, bool any_left) {
    return gone == "main" || !any_left;
}

void QtShell::window_gone(const std::string& label, const WebWindow* who) {
    const auto it = windows_.find(label);
    // QPointer still points at a window inside its destructor; erase only this window's entry.
    if (it != windows_.end() && (it->second.isNull() || it->second.data() == who))
        windows_.erase(it);
    if (exiting_ || loop_gone_) return;
    if (handle_) app::on_window_event(handle_, label, WindowEventKind::Destroyed);
    // The main or the last window closed: leave through the exit path once control is back in
    // the loop.
    QTimer::singleShot(0, this, [this, gone = label] {
        bool any = false;
        for (const auto& [l, w] : windows_) any = any || !w.isNull();
        if (exits_after_close(gone, any)) begin_exit(0);
    });
}

void QtShell::begin_exit(int code) {
    if (exiting_.exchange(true)) return;
    if (handle_) app::on_exit_requested(handle_);
    for (auto& [label, w] : windows_) {
        if (!w) continue;
        w->hide();
        w->deleteLater();
    }
    QTimer::singleShot(0, this, [this, code] {
        if (handle_) app::on_final_exit(handle_);
        QCoreApplication::exit(code);
    });
}

void QtShell::tear_down() {
    loop_gone_ = true;
    exiting_ = true;
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, w] : windows)
        if (w) delete w.data();
    handle_ = app::AppHandle();
}

}  // namespace shell_qt
