#include "shell_qt/bridge.hpp"

#include <QFile>
#include <QMetaObject>
#include <QPointer>

namespace shell_qt {

Bridge::Bridge(std::string label, Handler handler, QObject* parent)
    : QObject(parent), label_(std::move(label)), handler_(std::move(handler)) {}

void Bridge::invoke(int id, const QString& command, const QString& args_json) {
    QPointer<Bridge> self(this);
    // The reply may come from any thread and after the window is gone: hop to this object's
    // thread and drop the answer when the bridge no longer exists.
    // Also dropped when the page has moved on to another document since the call.
    const auto document = document_;
    Reply reply = [self, id, document](bool ok, const std::string& json) {
        const QString text = QString::fromStdString(json);
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, document, ok, text] {
                if (self && self->document_ == document) emit self->replied(id, ok, text);
            },
            Qt::QueuedConnection);
    };
    handler_(label_, command.toStdString(), args_json.toStdString(), std::move(reply));
}

void Bridge::subscribe(const QString& event, bool on) {
    int& n = subscriptions_[event];
    n = on ? n + 1 : (n > 0 ? n - 1 : 0);
}

namespace {
// The page API. `listen` handlers receive {event, payload}; errors thrown by a handler are
// reported to the console and never stop the other handlers.
constexpr const char* k_bootstrap = R"JS(
(function () {
  'use strict';
  if (window.__PANELWRIGHT_IPC__) return;
  var bridge = null;
  var waiting = [];
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  function withBridge(fn) { if (bridge) fn(bridge); else waiting.push(fn); }
  function parse(text) { try { return JSON.parse(text); } catch (e) { return text; } }
  var api = {
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        var text;
        try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { reject(String(e)); return; }
        pending.set(id, { resolve: resolve, reject: reject });
        withBridge(function (b) { b.invoke(id, String(cmd), text); });
      });
    },
    listen: function (event, handler) {
      return new Promise(function (resolve) {
        var name = String(event);
        var entry = function (e) { handler(e); };
        withBridge(function (b) {
          var set = listeners.get(name);
          if (!set) { set = new Set(); listeners.set(name, set); }
          set.add(entry);
          b.subscribe(name, true);
          var done = false;
          resolve(function () {
            if (done) return;
            done = true;
            set.delete(entry);
            b.subscribe(name, false);
          });
        });
      });
    }
  };
  Object.defineProperty(window, '__PANELWRIGHT_IPC__', { value: Object.freeze(api), writable: false, configurable: false });
  function connect(attempt) {
    // The transport is normally there at once; right after a renderer restart it may come late.
    if (typeof qt === 'undefined' || !qt.webChannelTransport) {
      if (attempt < 100) setTimeout(function () { connect(attempt + 1); }, 20);
      else console.error('panelwright: IPC transport unavailable');
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.bridge;
      bridge.replied.connect(function (id, ok, json) {
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        var value = parse(json);
        if (ok) p.resolve(value); else p.reject(value);
      });
      bridge.event.connect(function (name, json) {
        var set = listeners.get(name);
        if (!set) return;
        var payload = json === '' ? null : parse(json);
        Array.from(set).forEach(function (h) {
          try { h({ event: name, payload: payload }); } catch (e) { console.error(e); }
        });
      });
      waiting.splice(0).forEach(function (fn) { fn(bridge); });
    });
  }
  connect(0);
})();
)JS";
}  // namespace

QString bridge_bootstrap_script() {
    QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (channel_js.open(QIODevice::ReadOnly)) script = QString::fromUtf8(channel_js.readAll());
    script += QString::fromUtf8(k_bootstrap);
    return script;
}

}  // namespace shell_qt
