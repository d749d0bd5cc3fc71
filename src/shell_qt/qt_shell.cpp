#include "shell_qt/qt_shell.hpp"

#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "shell_qt/bridge.hpp"
#include "shell_qt/scheme_handler.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWindow>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <future>

namespace shell_qt {

namespace {

using app::WindowEventKind;

std::string no_window(const std::string& label) { return fmt::format("未找到窗口 {}", label); }

std::int32_t to_phys(double v, double dpr) { return static_cast<std::int32_t>(std::lround(v * dpr)); }
std::uint32_t to_phys_u(double v, double dpr) {
    const long r = std::lround(v * dpr);
    return r < 0 ? 0u : static_cast<std::uint32_t>(r);
}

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

std::string dump(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// A page that only ever shows embedded content: every other navigation is refused, links the
// user clicks go to the system opener, new-window requests are refused (their http(s) target is
// handed to the opener) and every permission request is denied.
class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
            // Not adopting the request (openIn) refuses the window; an outside http(s) target
            // goes to the system opener instead.
            open_outside_link(request.requestedUrl());
        });
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
        if (is_embedded_url(url)) return true;
        if (type == NavigationTypeLinkClicked) open_outside_link(url);
        else qWarning("panelwright: refused navigation to %s", qPrintable(url.toDisplayString()));
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// WebWindow

WebWindow::WebWindow(QtShell& shell, const app::WindowSpec& spec, QWebEngineProfile* profile)
    : shell_(shell), label_(spec.label) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(spec.title));
    Qt::WindowFlags flags = Qt::Window;
    if (!spec.decorations) flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (spec.skip_taskbar) flags |= Qt::Tool;
    setWindowFlags(flags);
    if (!spec.focus) setAttribute(Qt::WA_ShowWithoutActivating);

    background_ = QColor(QString::fromStdString(spec.background));
    if (spec.background == "transparent" || !background_.isValid())
        background_ = spec.background == "transparent" ? QColor(Qt::transparent) : QColor(0x0b, 0x0d, 0x11);
    if (background_.alpha() < 255) setAttribute(Qt::WA_TranslucentBackground);
    profile_ = profile;
    url_ = page_url(QString::fromStdString(spec.page));

    channel_ = new QWebChannel(this);
    bridge_ = new Bridge(
        label_,
        [this](const std::string& label, const std::string& command, const std::string& args, Bridge::Reply reply) {
            shell_.route(label, command, args, std::move(reply));
        },
        this);
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    install_page();

    resize(static_cast<int>(std::lround(spec.width)), static_cast<int>(std::lround(spec.height)));
    if (spec.min_width || spec.min_height)
        setMinimumSize(static_cast<int>(std::lround(spec.min_width.value_or(0))),
                       static_cast<int>(std::lround(spec.min_height.value_or(0))));
    if (!spec.resizable) setFixedSize(size());
    if (spec.position) {
        const double dpr = devicePixelRatioF();
        move(static_cast<int>(std::lround(spec.position->x / dpr)), static_cast<int>(std::lround(spec.position->y / dpr)));
    }

    load(url_);
    if (spec.visible) {
        show();
    } else {
        // Shown to Chromium (it paints and runs animation frames), not mapped on screen.
        setAttribute(Qt::WA_DontShowOnScreen);
        off_screen_ = true;
        show();
    }
}

void WebWindow::install_page() {
    auto* page = new Page(profile_, this);
    page->setBackgroundColor(background_);
    page->setWebChannel(channel_);
    connect(page, &QWebEnginePage::loadStarted, this, [this] { bridge_->new_document(); });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) { shell_.page_loaded(label_); });
    // A renderer that crashed or was killed leaves a blank window. The page object cannot be
    // reused (the new renderer would run without the injected bridge): give the window a fresh
    // page and load the document again.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                if (status == QWebEnginePage::NormalTerminationStatus || shell_.exiting()) return;
                qWarning("panelwright: the page of window %s ended (status %d, code %d); loading it again",
                         label_.c_str(), static_cast<int>(status), code);
                QPointer<WebWindow> self(this);
                QPointer<QWebEnginePage> dead(page);
                QTimer::singleShot(0, this, [self, dead] {
                    if (!self || !dead || self->page() != dead) return;
                    self->install_page();
                    dead->deleteLater();  // a child of the window, not owned by the view
                    self->load(self->url_);
                });
            });
    setPage(page);
}

WebWindow::~WebWindow() { shell_.window_gone(label_, this); }

bool WebWindow::user_visible() const { return isVisible() && !off_screen_; }

void WebWindow::reveal() {
    if (off_screen_) {
        // A plain show() after clearing the attribute does nothing: map the native window.
        setAttribute(Qt::WA_DontShowOnScreen, false);
        off_screen_ = false;
        if (QWindow* h = windowHandle()) h->show();
        else show();
        settle_frame_position(0);
    } else if (!isVisible()) {
        show();
    }
    raise();
}

void WebWindow::move_frame_to(app::PhysicalPosition pos) {
    const double dpr = devicePixelRatioF();
    const QPoint p(static_cast<int>(std::lround(pos.x / dpr)), static_cast<int>(std::lround(pos.y / dpr)));
    // Until the window manager has framed the window, Qt does not know the frame and places the
    // client area at `p`; the frame is put there once it is known (settle_frame_position).
    move(p);
    if (!framed_) pending_frame_pos_ = p;
}

void WebWindow::settle_frame_position(int attempt) {
    if (!pending_frame_pos_) return;
    // Qt learns the frame only after the window manager has framed the mapped window; until then
    // a position lands on the client area. Re-apply the frame position once the frame is known.
    if (frameGeometry() != geometry() || attempt >= 20) {
        framed_ = frameGeometry() != geometry();
        const QPoint p = *pending_frame_pos_;
        pending_frame_pos_.reset();
        if (framed_ && frameGeometry().topLeft() != p) move(p);
        return;
    }
    QPointer<WebWindow> self(this);
    QTimer::singleShot(25, this, [self, attempt] {
        if (self) self->settle_frame_position(attempt + 1);
    });
}

void WebWindow::conceal() {
    off_screen_ = false;
    hide();
}

void WebWindow::destroy_now() {
    force_close_ = true;
    close();
}

void WebWindow::request_close() { close(); }

void WebWindow::send_event(const QString& name, const QString& payload_json) {
    if (bridge_) bridge_->send_event(name, payload_json);
}

void WebWindow::closeEvent(QCloseEvent* e) {
    if (!force_close_ && !shell_.exiting()) {
        shell_.window_event(label_, static_cast<int>(WindowEventKind::CloseRequested));
        // A page that listens for the close request decides itself (it may cancel, or destroy).
        if (bridge_ && bridge_->listening(QStringLiteral("window:close-requested"))) {
            e->ignore();
            send_event(QStringLiteral("window:close-requested"), QStringLiteral("null"));
            return;
        }
    }
    e->accept();
}

void WebWindow::moveEvent(QMoveEvent* e) {
    QWebEngineView::moveEvent(e);
    shell_.window_event(label_, static_cast<int>(WindowEventKind::Moved));
}

void WebWindow::resizeEvent(QResizeEvent* e) {
    QWebEngineView::resizeEvent(e);
    shell_.window_event(label_, static_cast<int>(WindowEventKind::Resized));
    if (bridge_ && bridge_->listening(QStringLiteral("window:resized"))) {
        const double dpr = devicePixelRatioF();
        nlohmann::json size{{"width", to_phys_u(width(), dpr)}, {"height", to_phys_u(height(), dpr)}};
        send_event(QStringLiteral("window:resized"), QString::fromStdString(size.dump()));
    }
}

void WebWindow::changeEvent(QEvent* e) {
    QWebEngineView::changeEvent(e);
    if (e->type() == QEvent::ActivationChange)
        shell_.window_event(label_, static_cast<int>(isActiveWindow() ? WindowEventKind::Focused : WindowEventKind::Blurred));
}

// ---------------------------------------------------------------------------------------------
// QtShell

QtShell::QtShell(PackageInfo info, QWebEngineProfile* profile, ShellTiming timing)
    : info_(std::move(info)), profile_(profile), timing_(timing), loop_thread_(std::this_thread::get_id()) {}

QtShell::~QtShell() = default;

WebWindow* QtShell::find(const std::string& label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
}

template <class T>
std::expected<T, std::string> QtShell::on_loop(std::function<std::expected<T, std::string>()> fn) {
    if (on_event_loop_thread()) return fn();
    if (loop_gone_.load()) return std::unexpected(std::string("事件循环已结束"));
    auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(
        this, [promise, fn = std::move(fn)] { promise->set_value(fn()); }, Qt::QueuedConnection);
    if (future.wait_for(timing_.cross_thread_wait) != std::future_status::ready)
        return std::unexpected(std::string("事件循环无响应"));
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
    return on_loop<bool>([this, label]() -> std::expected<bool, std::string> { return find(label) != nullptr; })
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

#define PW_WINDOW_OP(label, body)                                                   \
    on_loop_void([this, label]() -> app::Result {                                   \
        WebWindow* w = find(label);                                                 \
        if (!w) return std::unexpected(no_window(label));                           \
        body;                                                                       \
        return {};                                                                  \
    })

app::Result QtShell::show_window(const std::string& label) { return PW_WINDOW_OP(label, w->reveal()); }
app::Result QtShell::hide_window(const std::string& label) { return PW_WINDOW_OP(label, w->conceal()); }
app::Result QtShell::close_window(const std::string& label) { return PW_WINDOW_OP(label, w->destroy_now()); }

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
        if (QWindow* h = w->windowHandle()) h->setFlag(Qt::WindowStaysOnTopHint, on_top);
        else w->setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
        return {};
    });
}

app::Result QtShell::center_window(const std::string& label) {
    return PW_WINDOW_OP(label, {
        QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
        if (!s) return std::unexpected(std::string("没有可用的显示器"));
        const QRect area = s->availableGeometry();
        const QSize frame = w->frameGeometry().size();
        w->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
    });
}

#define PW_WINDOW_QUERY(T, label, expr)                                             \
    on_loop<T>([this, label]() -> std::expected<T, std::string> {                   \
        WebWindow* w = find(label);                                                 \
        if (!w) return std::unexpected(no_window(label));                           \
        return expr;                                                                \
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
    return PW_WINDOW_QUERY(app::PhysicalSize, label,
                           (app::PhysicalSize{to_phys_u(w->frameGeometry().width(), w->devicePixelRatioF()),
                                              to_phys_u(w->frameGeometry().height(), w->devicePixelRatioF())}));
}
std::expected<app::PhysicalPosition, std::string> QtShell::outer_position(const std::string& label) {
    return PW_WINDOW_QUERY(app::PhysicalPosition, label,
                           (app::PhysicalPosition{to_phys(w->frameGeometry().x(), w->devicePixelRatioF()),
                                                  to_phys(w->frameGeometry().y(), w->devicePixelRatioF())}));
}

app::Result QtShell::set_inner_size_physical(const std::string& label, app::PhysicalSize size) {
    return on_loop_void([this, label, size]() -> app::Result {
        WebWindow* w = find(label);
        if (!w) return std::unexpected(no_window(label));
        const double dpr = w->devicePixelRatioF();
        w->resize(static_cast<int>(std::lround(size.width / dpr)), static_cast<int>(std::lround(size.height / dpr)));
        return {};
    });
}

app::Result QtShell::set_inner_size_logical(const std::string& label, double width, double height) {
    return on_loop_void([this, label, width, height]() -> app::Result {
        WebWindow* w = find(label);
        if (!w) return std::unexpected(no_window(label));
        w->resize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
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
    const QString text = QString::fromStdString(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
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

bool QtShell::on_event_loop_thread() { return std::this_thread::get_id() == loop_thread_; }

void QtShell::request_exit(int code) {
    run_on_event_loop([this, code] { begin_exit(code); });
}

bool QtShell::tray_available() {
    return on_loop<bool>([]() -> std::expected<bool, std::string> { return QSystemTrayIcon::isSystemTrayAvailable(); })
        .value_or(false);
}

std::expected<std::filesystem::path, std::string> QtShell::data_dir() { return user_data_dir(); }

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

std::string QtShell::app_version() { return info_.version; }

// --- tray ---

app::Result QtShell::set_tray_icon_png(const std::string& id, const std::vector<std::uint8_t>& png) {
    return on_loop_void([this, id, png]() -> app::Result {
        QPixmap image;
        if (!image.loadFromData(png.data(), static_cast<uint>(png.size()), "PNG"))
            return std::unexpected(std::string("PNG 图像无法解码"));
        auto it = tray_icons_.find(id);
        if (it == tray_icons_.end()) {
            if (!QSystemTrayIcon::isSystemTrayAvailable()) return std::unexpected(std::string("系统托盘不可用"));
            auto* icon = new QSystemTrayIcon(this);
            icon->setToolTip(QString::fromStdString(info_.product_name));
            connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && handle_ && !exiting_) app::on_tray_icon_clicked(handle_);
            });
            it = tray_icons_.emplace(id, icon).first;
        }
        it->second->setIcon(QIcon(image));
        it->second->show();
        return {};
    });
}

app::Result QtShell::set_tray_menu(const std::string& id, const std::vector<app::TrayMenuItem>& items) {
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

void QtShell::window_gone(const std::string& label, const WebWindow* who) {
    const auto it = windows_.find(label);
    // QPointer still points at a window inside its destructor; erase only this window's entry.
    if (it != windows_.end() && (it->second.isNull() || it->second.data() == who)) windows_.erase(it);
    if (exiting_ || loop_gone_) return;
    if (handle_) app::on_window_event(handle_, label, WindowEventKind::Destroyed);
    // The last window closed: leave through the exit path once control is back in the loop.
    QTimer::singleShot(0, this, [this] {
        bool any = false;
        for (const auto& [l, w] : windows_) any = any || !w.isNull();
        if (!any) begin_exit(0);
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
}

// --- bridge routing ---

void QtShell::route(const std::string& label, const std::string& command, const std::string& args,
                    std::function<void(bool, const std::string&)> reply) {
    auto reject_text = [&](const std::string& text) { reply(false, nlohmann::json(text).dump()); };
    const bool shell_op = is_shell_namespace(command);
    if (shell_op ? !is_shell_operation(command) : !app::is_command(command)) return reject_text(not_found_error(command));
    if (!allowed(label, command)) return reject_text(not_allowed_error(command));

    // The injected script always sends JSON text; anything else did not come from it.
    nlohmann::json parsed = args.empty() ? nlohmann::json::object() : nlohmann::json::parse(args, nullptr, false);
    if (parsed.is_discarded()) return reject_text(fmt::format("Command {} received arguments that are not JSON", command));
    if (parsed.is_null()) parsed = nlohmann::json::object();

    if (shell_op) {
        WebWindow* w = find(label);
        if (!w) return reject_text(no_window(label));
        return shell_operation(*w, command, parsed, std::move(reply));
    }
    auto once = std::make_shared<std::atomic<bool>>(false);
    try {
        app::dispatch(handle_, label, command, parsed, [reply, once](bool ok, nlohmann::ordered_json value) {
            if (once->exchange(true)) return;
            reply(ok, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        });
    } catch (const std::exception& e) {
        if (!once->exchange(true)) reject_text(fmt::format("Command {} failed: {}", command, e.what()));
    } catch (...) {
        if (!once->exchange(true)) reject_text(fmt::format("Command {} failed", command));
    }
}

void QtShell::shell_operation(WebWindow& w, const std::string& op, const nlohmann::json& args,
                              std::function<void(bool, const std::string&)> reply) {
    const auto ok = [&](const nlohmann::json& v = nullptr) { reply(true, dump(v)); };
    if (op == ops::show) {
        w.reveal();
        return ok();
    }
    if (op == ops::hide) {
        w.conceal();
        return ok();
    }
    if (op == ops::close) {
        ok();
        QPointer<WebWindow> p(&w);
        QTimer::singleShot(0, this, [p] {
            if (p) p->request_close();
        });
        return;
    }
    if (op == ops::destroy) {
        ok();
        QPointer<WebWindow> p(&w);
        QTimer::singleShot(0, this, [p] {
            if (p) p->destroy_now();
        });
        return;
    }
    if (op == ops::minimize) {
        w.showMinimized();
        return ok();
    }
    if (op == ops::toggle_maximize) {
        if (w.isMaximized()) w.showNormal();
        else w.showMaximized();
        return ok();
    }
    if (op == ops::is_decorated) return ok(!(w.windowFlags() & Qt::FramelessWindowHint));
    if (op == ops::is_maximized) return ok(w.isMaximized());
    if (op == ops::is_visible) return ok(w.user_visible());
    if (op == ops::start_dragging) {
        if (QWindow* h = w.windowHandle(); h && h->startSystemMove()) return ok();
        return reply(false, nlohmann::json("开始拖动窗口失败").dump());
    }
    if (op == ops::set_zoom) {
        const auto it = args.find("value");
        if (it == args.end() || !it->is_number())
            return reply(false, nlohmann::json(fmt::format("invalid args `{}` for command `{}`: {}", "value", op,
                                                           "expected a number"))
                                    .dump());
        const double factor = it->get<double>();
        if (!std::isfinite(factor) || factor < 0.25 || factor > 5.0)
            return reply(false, nlohmann::json("缩放比例须在 0.25 到 5 之间").dump());
        w.setZoomFactor(factor);
        return ok();
    }
    if (op == ops::app_version) return ok(info_.version);
    if (op == ops::open_dialog) {
        // A non-modal dialog answered through signals: no nested event loop.
        auto* dialog = new QFileDialog(&w);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        if (auto t = args.find("title"); t != args.end() && t->is_string())
            dialog->setWindowTitle(QString::fromStdString(t->get<std::string>()));
        if (auto d = args.find("defaultPath"); d != args.end() && d->is_string())
            dialog->setDirectory(QString::fromStdString(d->get<std::string>()));
        auto answered = std::make_shared<bool>(false);
        connect(dialog, &QFileDialog::fileSelected, this, [reply, answered](const QString& path) {
            if (std::exchange(*answered, true)) return;
            reply(true, dump(path.toStdString()));
        });
        connect(dialog, &QFileDialog::finished, this, [reply, answered](int) {
            if (std::exchange(*answered, true)) return;
            reply(true, "null");
        });
        dialog->open();
        return;
    }
    reply(false, nlohmann::json(not_found_error(op)).dump());
}

// ---------------------------------------------------------------------------------------------

bool open_outside_link(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) {
        qWarning("panelwright: refused to open %s", qPrintable(url.toDisplayString()));
        return false;
    }
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

}  // namespace shell_qt
