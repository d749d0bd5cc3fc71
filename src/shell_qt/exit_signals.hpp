#pragma once
// SIGTERM and SIGINT (a desktop log-out, Ctrl+C in a terminal) as an exit request: the signal
// handler only writes a byte to a pipe; the event loop reads it and leaves through the normal
// exit path.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace shell_qt {

class ExitSignals : public QObject {
    Q_OBJECT
  public:
    explicit ExitSignals(std::function<void(int signal)> on_signal, QObject* parent = nullptr);
    ~ExitSignals() override;
    bool ok() const { return notifier_ != nullptr; }

  private:
    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace shell_qt
