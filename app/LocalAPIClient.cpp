#include "LocalAPIClient.h"

#include "lumivane/ApiModels.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <cmath>
#include <memory>
#include <string_view>

namespace lumivane {

namespace {

struct ManagerDeleter {
    void operator()(QNetworkAccessManager* manager) const { manager->deleteLater(); }
};

// One manager for all the probes that run at the same time, as the platform's shared session
// would be, made on the main thread for the first of them and let go after the last: the probes
// run only while the settings window is open, and between windows the application keeps no
// network thread, no cached connection and none of their timers.
std::shared_ptr<QNetworkAccessManager> probeNetworkAccessManager() {
    static std::weak_ptr<QNetworkAccessManager> current;
    if (std::shared_ptr<QNetworkAccessManager> manager = current.lock()) {
        return manager;
    }
    std::shared_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager, ManagerDeleter{});
    // The daemon is on 127.0.0.1: a proxy configured for the outside world must not carry the
    // probe away from this machine.
    manager->setProxy(QNetworkProxy::NoProxy);
    current = manager;
    return manager;
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// What came back for one request: either a transport failure with its own description,
// or an HTTP answer with its status code and body.
struct HttpOutcome {
    std::optional<QString> transportError;
    int statusCode = 0;
    QByteArray body;
};

// Qt reports some HTTP answers (401, 404, 500 …) as errors of the reply; those are answers,
// not transport failures. Errors below 200 are the network and proxy layers'.
bool isTransportFailure(const QNetworkReply& reply) {
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) {
        return false;
    }
    const bool answered = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    return !answered || static_cast<int>(error) < 200;
}

QCoro::Task<HttpOutcome> get(std::shared_ptr<QNetworkAccessManager> manager, QUrl url,
                             int timeoutMilliseconds) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(manager->get(request));
    QNetworkReply* pending = reply.get();
    co_await pending;

    HttpOutcome outcome;
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Qt ends a request whose transfer timeout passed by cancelling it, and says
        // "Operation canceled". Nothing else cancels these requests, so say what happened.
        outcome.transportError = LocalAPIClient::tr("The request timed out.");
        co_return outcome;
    }
    if (isTransportFailure(*reply)) {
        outcome.transportError = reply->errorString();
        co_return outcome;
    }
    outcome.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome.body = reply->readAll();
    co_return outcome;
}

std::string_view bytesOf(const QByteArray& body) {
    return {body.constData(), static_cast<std::size_t>(body.size())};
}

bool isHealthyStatus(const QByteArray& body) {
    const auto status = APIJSON::decoder().decode<StatusResponse>(bytesOf(body));
    return status && status->status;
}

std::optional<QString> versionIn(const HttpOutcome& answer) {
    if (answer.statusCode != 200) {
        return std::nullopt;
    }
    const auto version = APIJSON::decoder().decode<VersionResponse>(bytesOf(answer.body));
    if (!version) {
        return std::nullopt;
    }
    return QString::fromStdString(version->version);
}

APIHealth unreachable(QString why) {
    return APIHealth{.isReachable = false, .version = std::nullopt, .errorMessage = std::move(why)};
}

} // namespace

LocalAPIClient::LocalAPIClient(int port, std::chrono::duration<double> timeout)
    : port_(port), timeout_(timeout) {}

QCoro::Task<APIHealth> LocalAPIClient::health() const {
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(port_);
    const QUrl statusUrl(base + QStringLiteral("/info/status"));
    const QUrl versionUrl(base + QStringLiteral("/info/version"));
    // Qt takes whole milliseconds and reads 0 as "no timeout", so round up and keep at least 1.
    const double milliseconds = std::ceil(timeout_.count() * 1000.0);
    const int timeoutMilliseconds =
        milliseconds < 1.0
            ? 1
            : (milliseconds > 2'000'000'000.0 ? 2'000'000'000 : static_cast<int>(milliseconds));

    const std::shared_ptr<QNetworkAccessManager> manager = probeNetworkAccessManager();
    const HttpOutcome status = co_await get(manager, statusUrl, timeoutMilliseconds);
    if (status.transportError) {
        co_return unreachable(*status.transportError);
    }
    if (status.statusCode != 200) {
        co_return unreachable(tr("HTTP error"));
    }
    if (!isHealthyStatus(status.body)) {
        co_return unreachable(tr("Invalid status response"));
    }

    const HttpOutcome version = co_await get(manager, versionUrl, timeoutMilliseconds);
    if (version.transportError) {
        co_return unreachable(*version.transportError);
    }
    co_return APIHealth{.isReachable = true, .version = versionIn(version), .errorMessage = std::nullopt};
}

} // namespace lumivane
