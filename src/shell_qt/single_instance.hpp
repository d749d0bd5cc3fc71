#pragma once
// One instance per user and data folder. The first launch listens on a local socket; a second
// launch connects, hands over its argument list and working directory, waits for the
// acknowledgement and exits. The socket lives in a folder only the user can enter
// ($XDG_RUNTIME_DIR, else a private folder in /tmp), so no other user can listen in its place
// and receive, or swallow, a launch.
#include <QObject>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;

namespace shell_qt {

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
};

// The wire form: one line of JSON {"args":[...],"cwd":"..."}; parsing rejects anything else.
std::string encode_handover(const Handover& h);
std::optional<Handover> decode_handover(const std::string& line);

// The socket file name for a data folder (stable per user and folder).
std::string instance_name(const std::string& data_folder);

// The folder the socket goes in: `runtime_dir` when given, else /tmp/panelwright-<uid>, created
// 0700 when missing. Refused unless it is a real folder (not a link) owned by this user that
// nobody else may enter.
std::expected<std::string, std::string> private_socket_dir(const char* runtime_dir);

// The full socket path for a data folder, or why there is none.
std::expected<std::string, std::string> instance_socket_path(const std::string& data_folder);

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(std::string name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries to hand `h` to a running instance. True when it took it (this process should exit).
    bool hand_over(const Handover& h, int timeout_ms = 3000);
    // Starts listening; a stale socket of a crashed instance is removed first. `on_launch` runs
    // on the event-loop thread for every hand-over received. False when it cannot listen, among
    // others because a live instance holds the socket (see `held_by_live_instance`).
    bool listen(std::function<void(Handover)> on_launch);
    // After a failed listen: whether a running instance holds the instance lock (it did not
    // acknowledge in time, or it started just after our own hand-over attempt).
    bool held_by_live_instance() const { return held_by_live_; }

    // The launch sequence of a new process: hand over to a running instance, else listen. A live
    // instance that holds the socket without answering (busy, or started at the same moment) is
    // asked again, at most `attempts` times, and is never displaced.
    enum class Claim { HandedOver, Listening, HeldByOther, Failed };
    Claim claim(const Handover& h, std::function<void(Handover)> on_launch, int attempts = 3,
                int timeout_ms = 3000);

  private:
    std::string name_;
    QLocalServer* server_ = nullptr;
    std::function<void(Handover)> on_launch_;
    bool held_by_live_ = false;
    int lock_fd_ = -1;  // the instance lock, held while this object lives
};

}  // namespace shell_qt
