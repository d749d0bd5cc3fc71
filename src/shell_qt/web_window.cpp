#include "shell_qt/web_window.hpp"

#include "context/opener.hpp"
#include "foundation/logger.hpp"
#include "runtime/executor.hpp"

#include "app/lifecycle.hpp"
#include "shell_qt/bridge.hpp"
#include "shell_qt/qt_shell.hpp"
#include "shell_qt/scheme_handler.hpp"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWindow>

#include <nlohmann/json.hpp>

namespace shell_qt {

namespace {

using app::WindowEventKind;

// A page that only ever shows embedded content: every other navigation is refused, links the
// user clicks go to the system opener, new-window requests are refused (their http(s) target is
// handed to the opener) and every permission request is denied.
class Page : public QWebEnginePage {
  public:
    Page(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [](QWebEngineNewWindowRequest& request) {
                    // Not adopting the request (openIn) refuses the window; an outside http(s)
                    // target goes to the system opener instead.
                    open_outside_link(request.requestedUrl());
                });
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
    }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type,
                                 bool is_main_frame) override {
        if (is_embedded_url(url)) return true;
        if (type == NavigationTypeLinkClicked)
            open_outside_link(url);
        else
            qWarning("panelwright: refused navigation to %s", qPrintable(url.toDisplayString()));
        return false;
    }
};

}  // namespace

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
        background_ =
            spec.background == "transparent" ? QColor(Qt::transparent) : QColor(0x0b, 0x0d, 0x11);
    if (background_.alpha() < 255) setAttribute(Qt::WA_TranslucentBackground);
    profile_ = profile;
    url_ = page_url(QString::fromStdString(spec.page));

    channel_ = new QWebChannel(this);
    bridge_ = new Bridge(
        label_,
        [this](const std::string& label, const std::string& command, const std::string& args,
               Bridge::Reply reply) { shell_.route(label, command, args, std::move(reply)); },
        this);
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    install_page();

    resize(static_cast<int>(std::lround(spec.width)), static_cast<int>(std::lround(spec.height)));
    if (spec.min_width || spec.min_height)
        setMinimumSize(static_cast<int>(std::lround(spec.min_width.value_or(0))),
                       static_cast<int>(std::lround(spec.min_height.value_or(0))));
    fixed_size_ = !spec.resizable;
    if (fixed_size_) setFixedSize(size());
    if (spec.position) {
        const double dpr = devicePixelRatioF();
        move(static_cast<int>(std::lround(spec.position->x / dpr)),
             static_cast<int>(std::lround(spec.position->y / dpr)));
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
    connect(page, &QWebEnginePage::loadFinished, this,
            [this](bool) { shell_.page_loaded(label_); });
    // A renderer that crashed or was killed leaves a blank window. The page object cannot be
    // reused (the new renderer would run without the injected bridge): give the window a fresh
    // page and load the document again.
    connect(
        page, &QWebEnginePage::renderProcessTerminated, this,
        [this, page](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            if (status == QWebEnginePage::NormalTerminationStatus || shell_.exiting()) return;
            qWarning(
                "panelwright: the page of window %s ended (status %d, code %d); loading it again",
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

WebWindow::~WebWindow() {
    shell_.window_gone(label_, this);
}

bool WebWindow::user_visible() const {
    return isVisible() && !off_screen_;
}

void WebWindow::reveal() {
    if (off_screen_) {
        // A plain show() after clearing the attribute does nothing: map the native window.
        setAttribute(Qt::WA_DontShowOnScreen, false);
        off_screen_ = false;
        if (QWindow* h = windowHandle())
            h->show();
        else
            show();
    } else if (!isVisible()) {
        show();
    }
    if (pending_frame_pos_) settle_frame_position();
    raise();
}

QMargins WebWindow::frame_margins() const {
    const QWindow* h = windowHandle();
    return h ? h->frameMargins() : QMargins();
}

QRect WebWindow::frame_rect() const {
    return geometry().marginsAdded(frame_margins());
}

void WebWindow::move_client_to(QPoint client) {
    // QWidget::move places the client area by the widget's own idea of the frame, which may be
    // stale; compensating for it puts the client area exactly at `client`.
    move(client + pos() - geometry().topLeft());
}

void WebWindow::move_frame_to(app::PhysicalPosition pos) {
    const double dpr = devicePixelRatioF();
    move_frame_to(QPoint(static_cast<int>(std::lround(pos.x / dpr)),
                         static_cast<int>(std::lround(pos.y / dpr))));
}

void WebWindow::move_frame_to(QPoint p) {
    const QMargins m = frame_margins();
    move_client_to(p + QPoint(m.left(), m.top()));
    // A frameless window is its own frame. For any other, until the window manager has framed the
    // window there is no frame to allow for and the client area went to `p`: the frame is put
    // there once it exists (settle_frame_position).
    if (!m.isNull() || (windowFlags() & Qt::FramelessWindowHint)) {
        pending_frame_pos_.reset();
        return;
    }
    pending_frame_pos_ = p;
    if (user_visible()) settle_frame_position();
}

void WebWindow::settle_frame_position() {
    if (settle_deadline_) return;  // already waiting; it takes the newest pending position
    settle_deadline_ = std::chrono::steady_clock::now() + k_frame_wait;
    poll_frame();
}

void WebWindow::poll_frame() {
    // The window manager frames a mapped window when it gets to it, which on a loaded machine can
    // take seconds. The client area stays where it was (Qt asks for static gravity) and no Qt
    // event tells when the frame arrives, so look until it does.
    const QMargins m = frame_margins();
    if (pending_frame_pos_ && !m.isNull()) {
        const QPoint p = *pending_frame_pos_;
        pending_frame_pos_.reset();
        settle_deadline_.reset();
        if (frame_rect().topLeft() != p) move_client_to(p + QPoint(m.left(), m.top()));
        return;
    }
    if (!pending_frame_pos_ || std::chrono::steady_clock::now() >= *settle_deadline_) {
        // No window manager framed it: the client area is the frame, and it is in place.
        pending_frame_pos_.reset();
        settle_deadline_.reset();
        return;
    }
    QPointer<WebWindow> self(this);
    QTimer::singleShot(k_frame_poll, this, [self] {
        if (self) self->poll_frame();
    });
}

void WebWindow::set_client_size(int width, int height) {
    if (fixed_size_)
        setFixedSize(width, height);
    else
        resize(width, height);
}

void WebWindow::conceal() {
    off_screen_ = false;
    hide();
}

void WebWindow::destroy_now() {
    force_close_ = true;
    close();
}

void WebWindow::request_close() {
    close();
}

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
        nlohmann::json size{{"width", to_phys_u(width(), dpr)},
                            {"height", to_phys_u(height(), dpr)}};
        send_event(QStringLiteral("window:resized"), QString::fromStdString(size.dump()));
    }
}

void WebWindow::changeEvent(QEvent* e) {
    QWebEngineView::changeEvent(e);
    if (e->type() == QEvent::ActivationChange)
        shell_.window_event(label_, static_cast<int>(isActiveWindow() ? WindowEventKind::Focused
                                                                      : WindowEventKind::Blurred));
}

bool open_outside_link(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto")) {
        qWarning("panelwright: refused to open %s", qPrintable(url.toDisplayString()));
        return false;
    }
    // The one launcher of the program, off the event loop: the opener is waited for.
    runtime::instance().spawn_blocking([target = url.toString(QUrl::FullyEncoded).toStdString()] {
        if (auto r = shell::open_url(target); !r) logger::warn("window", r.error());
    });
    return true;
}

}  // namespace shell_qt
