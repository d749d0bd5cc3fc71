#pragma once
// One instance per user and data folder. The first launch listens on a local socket; a second
// launch connects, hands over its argument list and working directory, waits for the
// acknowledgement and exits. The socket lives in the temporary folder under a name derived from
// the user id and the data folder, and only the owning user may connect to it.
#include <QObject>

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

// The server name for a data folder (stable per user and folder).
std::string instance_name(const std::string& data_folder);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(std::string name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tries to hand `h` to a running instance. True when it took it (this process should exit).
    bool hand_over(const Handover& h, int timeout_ms = 3000);
    // Starts listening; a stale socket of a crashed instance is removed first. `on_launch` runs
    // on the event-loop thread for every hand-over received.
    bool listen(std::function<void(Handover)> on_launch);

private:
    std::string name_;
    QLocalServer* server_ = nullptr;
    std::function<void(Handover)> on_launch_;
};

}  // namespace shell_qt
