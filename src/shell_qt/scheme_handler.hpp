#pragma once
// Serves the embedded front end to the webviews under panelwright://localhost/<path>.
#include <QWebEngineUrlSchemeHandler>

namespace shell_qt {

inline constexpr const char* k_scheme = "panelwright";
inline constexpr const char* k_host = "localhost";

// Registers the scheme with Qt WebEngine; must run before the QApplication is created.
void register_url_scheme();

// The URL of an embedded page, for example "index.html".
QUrl page_url(const QString& page);

// True for URLs the webviews may load: our scheme and host only.
bool is_embedded_url(const QUrl& url);

class SchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace shell_qt
