#include "app_test_env.hpp"

#include "app/instance.hpp"
#include "app/lifecycle.hpp"
#include "app/timing.hpp"
#include "app/tray.hpp"
#include "foundation/logger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

namespace app_tests {

namespace {

std::filesystem::path make_temp(const std::string& prefix) {
    static std::atomic<int> n{0};
    std::random_device rd;
    auto p = std::filesystem::temp_directory_path() /
             (prefix + std::to_string(::getpid()) + "-" + std::to_string(rd()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(p);
    return p;
}

class Env : public ::testing::Environment {
public:
    void SetUp() override {
        folder = make_temp("pw-app-logs-");
        logger::SINK.set(std::make_unique<logger::LogSink>(folder, std::nullopt));
        app::Timing t;
        t.relaunch_poll = std::chrono::milliseconds(5);
        t.relaunch_timeout = std::chrono::milliseconds(300);
        t.presenter_window_interval = std::chrono::milliseconds(2);
        t.presenter_log_interval = std::chrono::milliseconds(2);
        t.presenter_visible_interval = std::chrono::milliseconds(2);
        t.reveal_after_setup = std::chrono::milliseconds(20);
        t.reveal_after_page_load = std::chrono::milliseconds(5);
        t.geometry_debounce = std::chrono::milliseconds(40);
        t.final_exit_local_control = std::chrono::milliseconds(500);
        t.session_grace_at_exit = std::chrono::milliseconds(200);
        app::set_timing(t);
        app::set_status_thread_starter([](const app::AppHandle&) {});
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
};

Env* g_env = static_cast<Env*>(::testing::AddGlobalTestEnvironment(new Env));

// "2026-12-18 20:10:55.123 [INFO] [app] text" -> "[INFO] [app] text".
std::string strip_time(const std::string& line) {
    auto pos = line.find(" [");
    return pos == std::string::npos ? line : line.substr(pos + 1);
}

}  // namespace

std::filesystem::path log_folder() { return g_env->folder; }

std::vector<std::string> all_log_lines() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(log_folder(), ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& f : files) {
        std::ifstream in(f);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    return lines;
}

LogMark::LogMark() : count_(all_log_lines().size()) {}

std::vector<std::string> LogMark::since() const {
    auto all = all_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = count_; i < all.size(); ++i) out.push_back(strip_time(all[i]));
    return out;
}

TempDir::TempDir() : path_(make_temp("pw-app-test-")) {}
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Fixture make_fixture(const std::filesystem::path& data_dir, bool with_state) {
    Fixture f;
    f.shell = std::make_shared<tests::FakeShell>(data_dir);
    app::WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.width = 1100;
    main.height = 720;
    main.visible = false;
    f.shell->add_window(main, false);
    f.handle = app::AppHandle(f.shell);
    if (with_state) {
        f.handle.register_state(std::make_shared<app::AppState>(config::AppConfig::fresh()));
        f.handle.register_tray(std::make_shared<app::TrayState>());
    }
    return f;
}

void reset_flags() {
    instance::EXITING.store(false);
    tray::USER_HIDDEN.store(false);
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

}  // namespace app_tests
