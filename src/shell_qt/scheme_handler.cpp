#include "shell_qt/scheme_handler.hpp"

#include "shell_qt/asset_table.hpp"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace shell_qt {

void register_url_scheme() {
    QWebEngineUrlScheme scheme(k_scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure and CORS-enabled so module scripts and local storage work with a stable origin
    // (panelwright://localhost).
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl page_url(const QString& page) {
    QUrl url;
    url.setScheme(QString::fromLatin1(k_scheme));
    url.setHost(QString::fromLatin1(k_host));
    url.setPath(page.startsWith('/') ? page : QLatin1Char('/') + page);
    return url;
}

bool is_embedded_url(const QUrl& url) {
    return url.scheme() == QLatin1String(k_scheme) && url.host() == QLatin1String(k_host) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!is_embedded_url(url)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const auto asset = find_asset(url.path(QUrl::FullyDecoded).toStdString());
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto bytes = unpack_asset(*asset);
    if (!bytes) {
        qWarning("panelwright: %s", bytes.error().c_str());
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray(content_type_for(asset->key).data()), buffer);
}

}  // namespace shell_qt
