// Process entry of the Panelwright program: the relaunch wait, the application context, the
// single-instance hand-over, the web profile, the hidden main window, and the event loop with
// the set-up hook and the exit path.
#include "app/lifecycle.hpp"
#include "app/wiring.hpp"
#include "context/handle.hpp"
#include "shell_qt/app_context.hpp"
#include "shell_qt/asset_table.hpp"
#include "shell_qt/bridge.hpp"
#include "shell_qt/exit_signals.hpp"
#include "shell_qt/qt_shell.hpp"
#include "shell_qt/scheme_handler.hpp"
#include "shell_qt/single_instance.hpp"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

struct Context {
    shell_qt::PackageInfo package;
    app::WindowSpec main_window;
};

// The context is built on a thread of its own with a large stack, as the embedded tables it
// describes may be; a failure to build it ends the process with status 101.
std::optional<Context> build_context() {
    struct Job {
        std::optional<Context> out;
    } job;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::nullopt;
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            pthread_setname_np(pthread_self(), "pw-context");
            auto* j = static_cast<Job*>(p);
            Context c;
            c.package = shell_qt::package_info();
            c.main_window = shell_qt::main_window_spec(c.package);
            j->out = std::move(c);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    pthread_join(thread, nullptr);
    return job.out;
}

bool same_folder(const QString& a, const std::filesystem::path& b) {
    return std::filesystem::path(a.toStdString()).lexically_normal() == b.lexically_normal();
}

// Qt WebEngine 6.4 writes a new named profile's preferences into <AppDataLocation>/QtWebEngine/
// <name> while it constructs the profile, before setPersistentStoragePath can point it elsewhere;
// under the application name that is ~/.local/share/Panelwright, outside the data folder. So the
// profile is constructed while the organization and application names make AppDataLocation the
// profile's own store (<data>/Panelwright2/webview), and the names are put back at once: that
// first write lands in <store>/QtWebEngine/<name>. Chromium itself starts with the first profile
// and takes the application name then (its "application-name"): the default profile, off the
// record and writing nothing, starts it before the names change. Qt takes a relative
// XDG_DATA_HOME as it is, where the data folder ignores it: the locations then differ and
// cannot be steered.
QWebEngineProfile* construct_profile(const QString& name, const std::filesystem::path& store,
                                     QObject* parent) {
    (void)QWebEngineProfile::defaultProfile();
    const QString org = QCoreApplication::organizationName();
    const QString app = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(
        QString::fromStdString(store.parent_path().filename().string()));
    QCoreApplication::setApplicationName(QString::fromStdString(store.filename().string()));
    if (!same_folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), store))
        std::fprintf(
            stderr,
            "panelwright: Qt WebEngine's data location %s is not the web profile folder %s\n",
            qPrintable(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
            store.c_str());
    auto* profile = new QWebEngineProfile(name, parent);
    QCoreApplication::setOrganizationName(org);
    QCoreApplication::setApplicationName(app);
    return profile;
}

QWebEngineProfile* make_profile(const std::optional<std::filesystem::path>& data_folder,
                                QObject* parent) {
    // One named, persistent profile shared by every window: local storage survives restarts.
    const QString name = QStringLiteral("Panelwright");
    QWebEngineProfile* profile = nullptr;
    if (data_folder) {
        const auto store = *data_folder / "webview";
        profile = construct_profile(name, store, parent);
        profile->setPersistentStoragePath(QString::fromStdString(store.string()));
        profile->setCachePath(QString::fromStdString((store / "cache").string()));
    } else {
        profile = new QWebEngineProfile(name, parent);
    }
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setUrlRequestInterceptor(nullptr);
    profile->installUrlSchemeHandler(shell_qt::k_scheme, new shell_qt::SchemeHandler(profile));
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("panelwright-ipc"));
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    bridge.setSourceCode(shell_qt::bridge_bootstrap_script());
    profile->scripts()->insert(bridge);

    auto* s = profile->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    return profile;
}

// The window icon: the embedded 128 x 128 application icon, when the front end carries one.
void set_window_icon() {
    for (const auto& asset : shell_qt::embedded_assets()) {
        const std::string_view key = asset.key;
        if (key.find("128x128") == std::string_view::npos || !key.ends_with(".png")) continue;
        const auto bytes = shell_qt::unpack_asset(asset);
        QPixmap image;
        if (bytes && image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                        static_cast<uint>(bytes->size()), "PNG"))
            QApplication::setWindowIcon(QIcon(image));
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a pipe whose reader is gone (a session's or an adb shell's child that ended) must
    // fail with EPIPE where it happens, not end the whole program.
    std::signal(SIGPIPE, SIG_IGN);
    // The core's threads (a reader per session output and adb shell, the status thread, the
    // pools) allocate little and seldom; an allocator arena each only holds touched pages.
    ::mallopt(M_ARENA_MAX, 2);
    std::vector<std::string> args_after_program;
    for (int i = 1; i < argc; ++i) args_after_program.emplace_back(argv[i]);
    if (auto code = app::wait_for_previous_instance(args_after_program)) return *code;

    // Chromium refuses to start its sandbox as root (CI containers): run unsandboxed only then.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);

    auto context = build_context();
    if (!context) {
        std::fprintf(stderr, "panelwright: cannot build the application context\n");
        return 101;
    }

    shell_qt::register_url_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Qt and Chromium read switches from the command line (--remote-debugging-port,
    // --disable-web-security, ...). The program has no such options: hand them only the program
    // path, so no argument can open the DevTools port or weaken the web content rules.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication qapp(qt_argc, qt_argv);
    QApplication::setApplicationName(QString::fromStdString(context->package.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(context->package.version));
    QApplication::setQuitOnLastWindowClosed(false);
    set_window_icon();

    const auto data_dir = shell_qt::user_data_dir();
    std::optional<std::filesystem::path> data_folder;
    if (data_dir) data_folder = *data_dir / "Panelwright2";
    // Qt's own settings (the folder picker records its last folder and layout as "QtProject")
    // would go to ~/.config: keep them in the data folder too. Before any QSettings exists.
    if (data_folder) {
        const QString qt_settings = QString::fromStdString((*data_folder / "qt-settings").string());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qt_settings);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qt_settings);
    }

    // Single instance: a second launch hands over its arguments and working directory and exits.
    shell_qt::Handover launch;
    for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
    std::error_code ec;
    launch.cwd = std::filesystem::current_path(ec).string();
    const auto socket_path = shell_qt::instance_socket_path(
        data_folder ? data_folder->string() : std::string("(no data folder)"));
    if (!socket_path)
        std::fprintf(stderr, "panelwright: running without the single-instance check: %s\n",
                     socket_path.error().c_str());
    shell_qt::SingleInstance instance(socket_path.value_or(std::string()));
    // Hand-overs are delivered only once the event loop runs, by then the handle is set.
    app::AppHandle handle;
    if (socket_path) {
        const auto claim = instance.claim(launch, [&handle](shell_qt::Handover h) {
            if (handle) app::on_second_launch(handle, std::move(h.args), std::move(h.cwd));
        });
        if (claim == shell_qt::SingleInstance::Claim::HandedOver) return 0;
        if (claim == shell_qt::SingleInstance::Claim::HeldByOther) {
            // A running instance holds the hand-over socket but does not answer: starting a
            // second instance on the same data folder would be worse than not starting.
            std::fprintf(stderr,
                         "panelwright: another instance is running but does not answer; not "
                         "starting a second one\n");
            return 1;
        }
    }

    QWebEngineProfile* profile = make_profile(data_folder, nullptr);
    auto shell = std::make_shared<shell_qt::QtShell>(context->package, profile);
    handle = app::make_handle(shell);
    shell->set_handle(handle);
    shell_qt::ExitSignals exit_signals([shell](int) { shell->begin_exit(0); });

    if (auto r = shell->create_window(context->main_window); !r) {
        std::fprintf(stderr, "panelwright: cannot create the main window: %s\n", r.error().c_str());
        return 101;
    }

    // A test seam: end-to-end tests (which alone enable the DevTools port) may ask for one extra
    // window with a given label on the controller page, to check the permission table.
    if (std::getenv("QTWEBENGINE_REMOTE_DEBUGGING")) {
        if (const char* label = std::getenv("PANELWRIGHT_TEST_EXTRA_WINDOW"); label && *label) {
            app::WindowSpec spec;
            spec.label = label;
            spec.page = "controller.html";
            spec.title = context->package.product_name;
            spec.width = 240;
            spec.height = 480;
            spec.visible = false;
            (void)shell->create_window(spec);
        }
    }

    QTimer::singleShot(0, shell.get(), [handle] { app::setup(handle); });
    const int rc = qapp.exec();
    shell->tear_down();
    delete profile;
    return rc;
}
