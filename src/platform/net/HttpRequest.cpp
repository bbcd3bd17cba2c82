#include "platform/net/HttpRequest.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

namespace tv {

QByteArray HttpReply::header(const QByteArray& name) const {
    for (const HttpHeader& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

QNetworkAccessManager& HttpRequest::sharedManager() {
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
    // Alive until the process ends (the application and the tests skip library teardown there,
    // tv::exitWithoutLibraryTeardown). Destroyed with the application object, Qt 6.4 stops its
    // HTTP thread before that thread has taken a just-sent abort, and the aborted request's
    // worker is never freed: the leak check failed a run that ended that way.
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}

HttpRequest::HttpRequest(HttpRequestOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (!reply_) return;
        pastDeadline_ = true;
        reply_->abort();  // finishes synchronously
    });
}

HttpRequest::~HttpRequest() { release(); }

void HttpRequest::start(Completion done) {
    if (reply_) return;
    done_ = std::move(done);
    QNetworkRequest request(options_.url);
    for (const HttpHeader& h : options_.headers) request.setRawHeader(h.first, h.second);
    if (options_.idleTimeoutMs > 0) request.setTransferTimeout(options_.idleTimeoutMs);
    if (options_.carriesCredential)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkAccessManager& manager = sharedManager();
    if (options_.body.isEmpty() && options_.method == "GET")
        reply_ = manager.get(request);
    else
        reply_ = manager.sendCustomRequest(request, options_.method, options_.body);
    connect(reply_, &QNetworkReply::finished, this, &HttpRequest::onFinished);
    // Qt keeps the whole body in memory until it is read: stop a reply that announces or sends
    // more than we would ever read.
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (!reply_ || (received <= options_.maxBodyBytes && total <= options_.maxBodyBytes)) return;
        tooLarge_ = true;
        reply_->abort();  // finishes synchronously
    });
    pastDeadline_ = false;
    tooLarge_ = false;
    if (options_.timeoutMs > 0) deadline_.start(options_.timeoutMs);
}

void HttpRequest::abort() {
    if (!reply_) return;
    aborting_ = true;
    reply_->abort();  // finishes synchronously
}

void HttpRequest::onFinished() {
    QNetworkReply* reply = reply_;
    if (!reply) return;
    HttpReply out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (aborting_) {
        out.failure = HttpReply::Failure::Cancelled;
        out.errorMessage = QStringLiteral("The request was cancelled.");
    } else if (tooLarge_) {
        out.failure = HttpReply::Failure::Network;
        out.errorMessage =
            QStringLiteral("%1 sent a reply larger than %2; it was not read.")
                .arg(options_.url.host(QUrl::FullyDecoded),
                     QLocale::c().formattedDataSize(options_.maxBodyBytes, 0, QLocale::DataSizeTraditionalFormat));
    } else if (pastDeadline_ || error == QNetworkReply::OperationCanceledError ||
               error == QNetworkReply::TimeoutError) {
        // Not our abort(), so our deadline or the idle time-out.
        out.failure = HttpReply::Failure::TimedOut;
        const int bound = pastDeadline_ ? options_.timeoutMs : options_.idleTimeoutMs;
        out.errorMessage = QStringLiteral("The server did not answer within %1 seconds.")
                               .arg(QString::number(bound / 1000.0, 'g', 3));
    } else if (error == QNetworkReply::InsecureRedirectError) {
        out.failure = HttpReply::Failure::Network;
        out.errorMessage = QStringLiteral("%1 redirected the request to another address; it was not followed.")
                               .arg(options_.url.host(QUrl::FullyDecoded));
    } else if (status.isValid() && (error == QNetworkReply::NoError || error >= QNetworkReply::ContentAccessDenied)) {
        // Any HTTP status is an answer; Qt also flags 4xx/5xx as errors.
        out.status = status.toInt();
        out.body = reply->readAll();
        out.headers = reply->rawHeaderPairs();
    } else {
        out.failure = HttpReply::Failure::Network;
        out.errorMessage = QStringLiteral("Could not reach %1: %2.")
                               .arg(options_.url.host(QUrl::FullyDecoded), reply->errorString());
    }
    aborting_ = false;
    pastDeadline_ = false;
    tooLarge_ = false;
    release();
    Completion done = std::move(done_);
    done_ = nullptr;
    if (done) done(out);
}

void HttpRequest::release() {
    if (!reply_) return;
    deadline_.stop();
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning()) reply->abort();
    reply->deleteLater();
}

}  // namespace tv
