#include "support/fake_shell.hpp"

#include <fmt/format.h>

namespace tests {

namespace {
app::Result missing(const std::string& label) {
    return std::unexpected(fmt::format("window {} not found", label));
}
}  // namespace

FakeShell::FakeShell() : loop_thread_(std::this_thread::get_id()) {
    app::Monitor m;
    m.name = "fake-0";
    m.size = {1920, 1080};
    m.work_size = {1920, 1040};
    m.scale_factor = 1.0;
    monitors_.push_back(m);
}

FakeShell::FakeShell(std::filesystem::path data_dir) : FakeShell() {
    data_dir_ = std::move(data_dir);
}

void FakeShell::set_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lk(mu_);
    data_dir_ = std::move(dir);
}

void FakeShell::set_monitors(std::vector<app::Monitor> monitors) {
    std::lock_guard lk(mu_);
    monitors_ = std::move(monitors);
}

void FakeShell::add_window(const app::WindowSpec& spec, bool visible) {
    std::lock_guard lk(mu_);
    FakeWindow w;
    w.spec = spec;
    w.visible = visible;
    w.inner = {static_cast<std::uint32_t>(spec.width), static_cast<std::uint32_t>(spec.height)};
    w.outer = w.inner;
    if (spec.position) w.position = *spec.position;
    windows_[spec.label] = w;
}

FakeWindow* FakeShell::window(const std::string& label) {
    std::lock_guard lk(mu_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

void FakeShell::set_queue_event_loop(bool queue) {
    std::lock_guard lk(mu_);
    queue_event_loop_ = queue;
}

std::size_t FakeShell::pump() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lk(mu_);
            if (queue_.empty()) return ran;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
        ++ran;
    }
}

void FakeShell::set_tray_available(bool available) {
    std::lock_guard lk(mu_);
    tray_ = available;
}

void FakeShell::fail_window_ops(const std::string& label, std::string error) {
    std::lock_guard lk(mu_);
    failing_[label] = std::move(error);
}

void FakeShell::clear_window_failures() {
    std::lock_guard lk(mu_);
    failing_.clear();
}

void FakeShell::set_focus_needs_on_top(bool needs) {
    std::lock_guard lk(mu_);
    focus_needs_on_top_ = needs;
}

std::vector<std::string> FakeShell::calls() {
    std::lock_guard lk(mu_);
    return calls_;
}

std::vector<EmittedEvent> FakeShell::events() {
    std::lock_guard lk(mu_);
    return events_;
}

std::vector<EmittedEvent> FakeShell::events_named(const std::string& name) {
    std::lock_guard lk(mu_);
    std::vector<EmittedEvent> out;
    for (const auto& e : events_)
        if (e.event == name) out.push_back(e);
    return out;
}

bool FakeShell::wait_for_event(const std::string& name, std::size_t count,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] {
        std::size_t n = 0;
        for (const auto& e : events_)
            if (e.event == name) ++n;
        return n >= count;
    });
}

void FakeShell::clear_records() {
    std::lock_guard lk(mu_);
    calls_.clear();
    events_.clear();
}

std::optional<int> FakeShell::exit_code() {
    std::lock_guard lk(mu_);
    return exit_code_;
}

void FakeShell::record(std::string call) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(call));
}

FakeWindow* FakeShell::lookup(const std::string& label, std::string& error) {
    auto f = failing_.find(label);
    if (f != failing_.end()) {
        error = f->second;
        return nullptr;
    }
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        error = fmt::format("window {} not found", label);
        return nullptr;
    }
    return &it->second;
}

bool FakeShell::has_window(const std::string& label) {
    std::lock_guard lk(mu_);
    return windows_.contains(label);
}

std::vector<std::string> FakeShell::window_labels() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
}

app::Result FakeShell::create_window(const app::WindowSpec& spec) {
    std::lock_guard lk(mu_);
    record(fmt::format("create_window {} {}", spec.label, spec.page));
    if (windows_.contains(spec.label))
        return std::unexpected(fmt::format("a window labelled {} already exists", spec.label));
    add_window(spec, spec.visible);
    return {};
}

#define PW_FAKE_WINDOW_OP(name, body)                       \
    app::Result FakeShell::name(const std::string& label) { \
        std::lock_guard lk(mu_);                            \
        record(fmt::format(#name " {}", label));            \
        std::string err;                                    \
        FakeWindow* w = lookup(label, err);                 \
        if (!w) return std::unexpected(err);                \
        body;                                               \
        return {};                                          \
    }

PW_FAKE_WINDOW_OP(show_window, w->visible = true)
PW_FAKE_WINDOW_OP(hide_window, w->visible = false; w->focused = false)
PW_FAKE_WINDOW_OP(focus_window, if (!focus_needs_on_top_ || w->always_on_top) w->focused = true)
PW_FAKE_WINDOW_OP(unminimize_window, w->minimized = false)
PW_FAKE_WINDOW_OP(center_window, (void)w)
#undef PW_FAKE_WINDOW_OP

app::Result FakeShell::close_window(const std::string& label) {
    std::lock_guard lk(mu_);
    record(fmt::format("close_window {}", label));
    if (!windows_.erase(label)) return missing(label);
    return {};
}

app::Result FakeShell::set_always_on_top(const std::string& label, bool on_top) {
    std::lock_guard lk(mu_);
    record(fmt::format("set_always_on_top {} {}", label, on_top));
    std::string err;
    FakeWindow* w = lookup(label, err);
    if (!w) return std::unexpected(err);
    w->always_on_top = on_top;
    return {};
}

#define PW_FAKE_WINDOW_QUERY(name, type, expr)                                   \
    std::expected<type, std::string> FakeShell::name(const std::string& label) { \
        std::lock_guard lk(mu_);                                                 \
        std::string err;                                                         \
        FakeWindow* w = lookup(label, err);                                      \
        if (!w) return std::unexpected(err);                                     \
        return expr;                                                             \
    }

PW_FAKE_WINDOW_QUERY(is_visible, bool, w->visible)
PW_FAKE_WINDOW_QUERY(is_focused, bool, w->focused)
PW_FAKE_WINDOW_QUERY(is_maximized, bool, w->maximized)
PW_FAKE_WINDOW_QUERY(is_minimized, bool, w->minimized)
PW_FAKE_WINDOW_QUERY(is_fullscreen, bool, w->fullscreen)
PW_FAKE_WINDOW_QUERY(scale_factor, double, w->scale)
PW_FAKE_WINDOW_QUERY(inner_size, app::PhysicalSize, w->inner)
PW_FAKE_WINDOW_QUERY(outer_size, app::PhysicalSize, w->outer)
PW_FAKE_WINDOW_QUERY(outer_position, app::PhysicalPosition, w->position)
#undef PW_FAKE_WINDOW_QUERY

app::Result FakeShell::set_inner_size_physical(const std::string& label, app::PhysicalSize size) {
    std::lock_guard lk(mu_);
    record(fmt::format("set_inner_size_physical {} {}x{}", label, size.width, size.height));
    std::string err;
    FakeWindow* w = lookup(label, err);
    if (!w) return std::unexpected(err);
    w->inner = size;
    w->outer = size;
    return {};
}

app::Result FakeShell::set_inner_size_logical(const std::string& label, double width,
                                              double height) {
    std::lock_guard lk(mu_);
    record(fmt::format("set_inner_size_logical {} {}x{}", label, width, height));
    std::string err;
    FakeWindow* w = lookup(label, err);
    if (!w) return std::unexpected(err);
    w->inner = {static_cast<std::uint32_t>(width * w->scale),
                static_cast<std::uint32_t>(height * w->scale)};
    w->outer = w->inner;
    return {};
}

app::Result FakeShell::set_outer_position(const std::string& label, app::PhysicalPosition pos) {
    std::lock_guard lk(mu_);
    record(fmt::format("set_outer_position {} {},{}", label, pos.x, pos.y));
    std::string err;
    FakeWindow* w = lookup(label, err);
    if (!w) return std::unexpected(err);
    w->position = pos;
    return {};
}

std::vector<app::Monitor> FakeShell::monitors() {
    std::lock_guard lk(mu_);
    return monitors_;
}

std::optional<app::Monitor> FakeShell::primary_monitor() {
    std::lock_guard lk(mu_);
    if (monitors_.empty()) return std::nullopt;
    return monitors_.front();
}

std::optional<app::Monitor> FakeShell::current_monitor(const std::string& label) {
    std::lock_guard lk(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    const auto& p = it->second.position;
    for (const auto& m : monitors_) {
        if (p.x >= m.position.x && p.y >= m.position.y &&
            p.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
            p.y < m.position.y + static_cast<std::int64_t>(m.size.height))
            return m;
    }
    return monitors_.empty() ? std::nullopt : std::optional(monitors_.front());
}

app::Result FakeShell::emit_all(const std::string& event, const nlohmann::ordered_json& payload) {
    {
        std::lock_guard lk(mu_);
        events_.push_back({event, nlohmann::json(payload), payload});
    }
    cv_.notify_all();
    return {};
}

void FakeShell::run_on_event_loop(std::function<void()> fn) {
    {
        std::lock_guard lk(mu_);
        if (queue_event_loop_) {
            queue_.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

bool FakeShell::on_event_loop_thread() {
    return std::this_thread::get_id() == loop_thread_;
}

void FakeShell::request_exit(int code) {
    std::lock_guard lk(mu_);
    record(fmt::format("request_exit {}", code));
    exit_code_ = code;
}

bool FakeShell::tray_available() {
    std::lock_guard lk(mu_);
    return tray_;
}

std::expected<std::filesystem::path, std::string> FakeShell::data_dir() {
    std::lock_guard lk(mu_);
    if (!data_dir_) return std::unexpected(std::string("no per-user data directory"));
    return *data_dir_;
}

std::expected<std::filesystem::path, std::string> FakeShell::pictures_dir() {
    std::lock_guard lk(mu_);
    if (!data_dir_) return std::unexpected(std::string("no pictures directory"));
    return *data_dir_ / "Pictures";
}

std::expected<std::filesystem::path, std::string> FakeShell::home_dir() {
    std::lock_guard lk(mu_);
    if (!data_dir_) return std::unexpected(std::string("no home directory"));
    return *data_dir_ / "home";
}

std::string FakeShell::app_version() {
    return "2.9.0";
}

}  // namespace tests
