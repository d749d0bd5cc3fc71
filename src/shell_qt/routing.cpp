#include "shell_qt/routing.hpp"

#include "app/dispatcher.hpp"
#include "context/args.hpp"
#include "shell_qt/qt_shell.hpp"
#include "shell_qt/web_window.hpp"

#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

namespace shell_qt {

namespace {
constexpr std::string_view k_controller_prefix = "controller-";

constexpr std::array k_all_ops{ops::show,           ops::hide,         ops::close,
                               ops::destroy,        ops::minimize,     ops::toggle_maximize,
                               ops::is_decorated,   ops::is_maximized, ops::is_visible,
                               ops::start_dragging, ops::set_zoom,     ops::app_version,
                               ops::open_dialog};

// Operations a controller window may not perform on itself: the back end closes and hides them.
constexpr std::array k_main_only_ops{ops::hide,     ops::close,           ops::destroy,
                                     ops::minimize, ops::toggle_maximize, ops::open_dialog};

std::string dump(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

WindowKind window_kind(std::string_view label) {
    if (label == "main") return WindowKind::Main;
    // The pattern "controller-*": the prefix followed by anything, the empty rest included.
    if (label.starts_with(k_controller_prefix)) return WindowKind::Controller;
    return WindowKind::Unknown;
}

bool is_shell_namespace(std::string_view name) {
    return name.starts_with("plugin:");
}

bool is_shell_operation(std::string_view name) {
    for (auto op : k_all_ops)
        if (op == name) return true;
    return false;
}

bool allowed(std::string_view label, std::string_view command) {
    const auto kind = window_kind(label);
    if (kind == WindowKind::Unknown) return false;
    if (!is_shell_namespace(command)) return true;
    if (!is_shell_operation(command)) return false;
    if (kind == WindowKind::Main) return true;
    for (auto op : k_main_only_ops)
        if (op == command) return false;
    return true;
}

std::string not_found_error(std::string_view command) {
    return fmt::format("Command {} not found", command);
}
std::string not_allowed_error(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

void QtShell::route(const std::string& label, const std::string& command, const std::string& args,
                    std::function<void(bool, const std::string&)> reply) {
    auto reject_text = [&](const std::string& text) { reply(false, nlohmann::json(text).dump()); };
    const bool shell_op = is_shell_namespace(command);
    if (shell_op ? !is_shell_operation(command) : !app::is_command(command))
        return reject_text(not_found_error(command));
    if (!allowed(label, command)) return reject_text(not_allowed_error(command));

    // The injected script always sends JSON text; anything else did not come from it.
    nlohmann::json parsed =
        args.empty() ? nlohmann::json::object() : nlohmann::json::parse(args, nullptr, false);
    if (parsed.is_discarded())
        return reject_text(fmt::format("Command {} received arguments that are not JSON", command));
    if (parsed.is_null()) parsed = nlohmann::json::object();

    if (shell_op) {
        WebWindow* w = find(label);
        if (!w) return reject_text(no_window(label));
        return shell_operation(*w, command, parsed, std::move(reply));
    }
    auto once = std::make_shared<std::atomic<bool>>(false);
    try {
        app::dispatch(
            handle_, label, command, parsed, [reply, once](bool ok, nlohmann::ordered_json value) {
                if (once->exchange(true)) return;
                reply(ok,
                      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
            });
    } catch (const std::exception& e) {
        if (!once->exchange(true))
            reject_text(fmt::format("Command {} failed: {}", command, e.what()));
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
        if (w.isMaximized())
            w.showNormal();
        else
            w.showMaximized();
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
            return reply(
                false,
                nlohmann::json(app::args::invalid_args("value", op, "expected a number")).dump());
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

}  // namespace shell_qt
