#pragma once
// The page's side of IPC for one window: a QObject published on the window's QWebChannel. It
// knows the label of the window it serves, so every call is checked and dispatched as coming from
// that window. All JSON crosses the channel as text, so large integers and key order survive.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <string>

namespace shell_qt {

class WebWindow;

class Bridge : public QObject {
    Q_OBJECT
  public:
    // `handler` answers one call: (command, args as JSON text, reply). It is the shell's router.
    using Reply = std::function<void(bool ok, const std::string& json)>;
    using Handler = std::function<void(const std::string& label, const std::string& command,
                                       const std::string& args, Reply reply)>;

    Bridge(std::string label, Handler handler, QObject* parent);

    const std::string& label() const { return label_; }

    // Whether the page currently listens for `event` (it subscribed more often than it
    // unsubscribed).
    bool listening(const QString& event) const { return subscriptions_.value(event, 0) > 0; }
    // Forgets every subscription; called when the page starts loading a new document.
    void reset_subscriptions() { subscriptions_.clear(); }
    // A new document starts: its subscriptions start empty, and answers to calls of the old
    // document are dropped. The new document numbers its calls from 1 again, so a late answer
    // would otherwise settle one of its own calls with another call's value.
    void new_document() {
        reset_subscriptions();
        ++document_;
    }

    // Sends an event to the page. Safe only on the event-loop thread.
    void send_event(const QString& name, const QString& payload_json) {
        emit event(name, payload_json);
    }

  public slots:
    // Called by the injected script; `id` ties the answer to the page's pending promise.
    void invoke(int id, const QString& command, const QString& args_json);
    void subscribe(const QString& event, bool on);

  signals:
    void replied(int id, bool ok, const QString& json);
    void event(const QString& name, const QString& payload_json);

  private:
    std::string label_;
    Handler handler_;
    QHash<QString, int> subscriptions_;
    unsigned long long document_ = 0;  // event-loop thread only
};

// The script injected into every page before its own scripts run: it defines
// window.__PANELWRIGHT_IPC__ with invoke(cmd, args) -> Promise and listen(event, handler) ->
// Promise<unlisten>. Built from Qt's qwebchannel.js and our own bootstrap.
QString bridge_bootstrap_script();

}  // namespace shell_qt
