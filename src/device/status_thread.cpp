// The device status thread and the session housekeeping it runs.
#include "device/status_thread.hpp"
#include "foundation/text.hpp"

#include "context/config_update.hpp"
#include "device/status.hpp"
#include "device/timing.hpp"
#include "foundation/config_records.hpp"
#include "foundation/logger.hpp"
#include "runtime/child_process.hpp"

#include <fmt/format.h>

#include <pthread.h>
#include <charconv>
#include <limits>
#include <memory>

namespace device {

namespace {

constexpr std::string_view kScope = "device";
constexpr std::uint32_t kMinProtocol = 31;

}  // namespace

bool install_in_flight(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return false;
    return state->install_ctl.lock()->operator bool();
}

bool housekeeping(const app::AppHandle& handle) {
    auto state = handle.state();
    if (!state) return false;
    auto up = handle.upcalls();
    bool changed = false;
    for (const auto& record : up->session_records(*state)) {
        if (!record.running()) continue;
        std::optional<int> code;
        {
            std::lock_guard lk(record.child->mu);
            if (record.child->process) code = record.child->process->try_wait();
        }
        if (!code) continue;
        up->record_exit(record, *code);
        changed = true;
    }
    if (changed) {
        up->request_reconcile(handle);
        up->publish_sessions(handle);
        publish_status(handle);
    }
    return changed;
}

bool track_session(const app::AppHandle& handle) {
    housekeeping(handle);
    return !install_in_flight(handle);
}

std::vector<std::pair<std::string, std::string>> repair_usb_serials(
    std::vector<config::Device>& devices) {
    std::vector<std::pair<std::string, std::string>> repaired;
    for (auto& d : devices) {
        if (d.kind == "usb" && is_network_transport_id(d.serial)) {
            repaired.emplace_back(d.alias, d.serial);
            d.serial.clear();
        }
    }
    return repaired;
}

std::optional<std::string> adopt_unknown_serial(std::vector<config::Device>& devices,
                                                const std::set<std::string>& ready,
                                                std::size_t pending_count) {
    if (pending_count != 0) return std::nullopt;
    std::set<std::string> known;
    for (const auto& d : devices) {
        auto cid = d.connection_id();
        if (!cid.empty()) known.insert(std::move(cid));
    }
    std::vector<std::string> candidates;
    for (const auto& serial : ready) {
        if (!known.contains(serial) && !is_network_transport_id(serial))
            candidates.push_back(serial);
    }
    config::Device* target = nullptr;
    std::size_t bare_usb = 0;
    for (auto& d : devices) {
        if (d.kind == "usb" && d.connection_id().empty()) {
            ++bare_usb;
            target = &d;
        }
    }
    if (candidates.size() != 1 || bare_usb != 1) return std::nullopt;
    target->serial = candidates.front();
    return candidates.front();
}

void process_device_list(const app::AppHandle& handle, const std::string& frame) {
    auto state = handle.state();
    if (!state) return;
    store_probe(handle, parse_device_list(frame));
    auto probe = probe_snapshot(*state);
    const std::set<std::string> ready = probe.ready.value_or(std::set<std::string>{});

    bool needed;
    {
        auto trial = state->config.lock()->devices;
        bool repaired = !repair_usb_serials(trial).empty();
        bool adopted = adopt_unknown_serial(trial, ready, probe.pending.size()).has_value();
        needed = repaired || adopted;
    }
    if (needed) {
        // A failed write keeps the configuration in memory as it was; the next list tries again.
        (void)config::mutate_and_persist(
            handle, [&](config::AppConfig& copy) -> std::expected<void, ui_message::UserError> {
                for (const auto& [alias, serial] : repair_usb_serials(copy.devices))
                    logger::info(kScope, fmt::format("清除 USB 设备「{}」上的无线连接标识：{}",
                                                     alias, serial));
                if (auto serial = adopt_unknown_serial(copy.devices, ready, probe.pending.size())) {
                    std::string alias;
                    for (const auto& d : copy.devices)
                        if (d.kind == "usb" && d.serial == *serial) alias = d.alias;
                    logger::info(kScope,
                                 fmt::format("探测补全连接标识：「{}」→ {}", alias, *serial));
                }
                return {};
            });
    }
    publish_status(handle);
}

std::expected<void, std::string> check_server_version(
    const app::AppHandle& handle, const std::function<void(AdbStream*)>& watch) {
    auto stream = connect_server(handle);
    if (!stream) return std::unexpected(stream.error());
    struct Watch {
        const std::function<void(AdbStream*)>& fn;
        ~Watch() {
            if (fn) fn(nullptr);
        }
    } unwatch{watch};
    if (watch) watch(&*stream);
    if (auto r = stream->set_read_timeout(timing().read_timeout); !r)
        return std::unexpected(fmt::format("设置读超时失败：{}", r.error()));
    if (auto r = stream->write_all(encode_frame("host:version")); !r)
        return std::unexpected(fmt::format("向 adb 服务端发送请求失败：{}", r.error()));
    if (auto r = read_status(*stream); !r) return std::unexpected(r.error());
    auto frame = read_one_frame(*stream);
    if (!frame) return std::unexpected(frame.error());
    std::string text = text::trimmed(*frame);
    std::uint32_t version = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version, 16);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::unexpected(
            fmt::format("adb 服务端返回的协议版本无法解析：{}", text::debug_quote(text)));
    if (version < kMinProtocol)
        return std::unexpected(fmt::format("adb 服务端协议版本过旧（{:04x}）", version));
    return {};
}

// ---- the thread ----

StatusThread::StatusThread(app::AppHandle handle) : handle_(std::move(handle)) {
    next_attempt_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pw-device-status");
        run();
    });
}

StatusThread::~StatusThread() {
    stop();
}

void StatusThread::stop() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
        if (current_) current_->shutdown();
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool StatusThread::sleep_for(std::chrono::milliseconds d) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, d, [this] { return stopping_.load(); });
    return !stopping_;
}

void StatusThread::fail(const std::string& error) {
    store_probe(handle_, std::unexpected(error));
    publish_status(handle_);
    const auto t = timing();
    next_attempt_ = std::chrono::steady_clock::now() + t.backoff[delay_index_];
    delay_index_ = std::min<std::size_t>(delay_index_ + 1, t.backoff.size() - 1);
}

void StatusThread::run() {
    while (!stopping_) {
        // Wait for the next attempt; housekeeping on every tick, none during an install.
        for (;;) {
            if (stopping_) return;
            const auto tick = timing().tick;
            if (install_in_flight(handle_)) {
                if (!sleep_for(tick)) return;
                paused_ticks_.fetch_add(1);
                next_attempt_ = std::chrono::steady_clock::now();
                delay_index_ = 0;
                continue;
            }
            if (std::chrono::steady_clock::now() >= next_attempt_) break;
            housekeeping(handle_);
            if (!sleep_for(tick)) return;
        }

        auto watch = [this](AdbStream* s) {
            std::lock_guard lk(mu_);
            current_ = s;
            if (s && stopping_) s->shutdown();
        };
        if (auto v = check_server_version(handle_, watch); !v) {
            if (stopping_) return;
            if (install_in_flight(handle_)) {
                delay_index_ = 0;
            } else {
                fail(v.error());
            }
            continue;
        }
        if (stopping_) return;

        std::string error;
        switch (track(error)) {
            case TrackEnd::Stopped:
                return;
            case TrackEnd::Clean:
                delay_index_ = 0;
                break;
            case TrackEnd::Failure:
                fail(error);
                break;
        }
    }
}

StatusThread::TrackEnd StatusThread::track(std::string& error) {
    auto connected = connect_server(handle_);
    if (!connected) {
        error = connected.error();
        return TrackEnd::Failure;
    }
    AdbStream stream = std::move(*connected);
    {
        std::lock_guard lk(mu_);
        if (stopping_) return TrackEnd::Stopped;
        current_ = &stream;
    }
    struct Unregister {
        StatusThread* self;
        ~Unregister() {
            std::lock_guard lk(self->mu_);
            self->current_ = nullptr;
        }
    } unregister{this};

    if (auto r = stream.set_read_timeout(timing().read_timeout); !r) {
        error = fmt::format("设置读超时失败：{}", r.error());
        return TrackEnd::Failure;
    }
    if (auto r = stream.write_all(encode_frame("host:track-devices")); !r) {
        error = fmt::format("订阅设备变化失败：{}", r.error());
        return TrackEnd::Failure;
    }
    if (auto r = read_status(stream); !r) {
        if (stopping_) return TrackEnd::Stopped;
        if (install_in_flight(handle_)) return TrackEnd::Clean;
        error = r.error();
        return TrackEnd::Failure;
    }
    FrameReader reader;
    char buf[4096];
    for (;;) {
        if (stopping_) return TrackEnd::Stopped;
        auto r = stream.read_some(buf, sizeof buf);
        if (stopping_) return TrackEnd::Stopped;
        if (!r) {
            if (is_read_timeout(r.error())) {
                if (!track_session(handle_)) return TrackEnd::Clean;
                continue;
            }
            error = fmt::format("读取设备变化通知失败：{}", r.error().text);
            return TrackEnd::Failure;
        }
        if (*r == 0) {
            if (!track_session(handle_)) return TrackEnd::Clean;
            auto tail = reader.broken_tail();
            error = tail ? *tail : std::string("adb 服务端关闭了订阅连接");
            return TrackEnd::Failure;
        }
        reader.append(std::string_view(buf, *r));
        for (;;) {
            auto next = reader.next_frame();
            if (!next) {
                error = next.error();
                return TrackEnd::Failure;
            }
            if (!*next) break;
            process_device_list(handle_, **next);
        }
    }
}

}  // namespace device
