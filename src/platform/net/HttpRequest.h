#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace tv {

using HttpHeader = QPair<QByteArray, QByteArray>;

struct HttpRequestOptions {
    QByteArray method = "GET";
    QUrl url;
    QList<HttpHeader> headers;
    QByteArray body;
    // The longest the transfer may stay idle before it is given up; 0 waits for ever.
    int idleTimeoutMs = 0;
    // The longest the whole request may take, however steadily bytes arrive; 0 sets no bound.
    int timeoutMs = 0;
    // Set when a header carries a credential: redirects are followed within the same scheme,
    // host and port only, so the key never reaches another server.
    bool carriesCredential = false;
    // The largest body read; a longer reply is cut off as a failure. Every JSON answer we ask
    // for is a few kilobytes.
    qint64 maxBodyBytes = kMaxReplyBodyBytes;
    static constexpr qint64 kMaxReplyBodyBytes = 16 * 1024 * 1024;
};

// What came back. An HTTP response of any status is a reply with `status` set; `failure` is
// about the transport only (nothing or no complete answer arrived).
struct HttpReply {
    enum class Failure { None, Network, TimedOut, Cancelled };  // a body over the bound is Network

    int status = 0;  // 0 when no HTTP response arrived
    QByteArray body;
    QList<HttpHeader> headers;
    Failure failure = Failure::None;
    QString errorMessage;  // a sentence, set with `failure`; never carries request headers

    bool isHttpResponse() const { return failure == Failure::None && status > 0; }
    // Case-insensitive; empty when missing.
    QByteArray header(const QByteArray& name) const;
};

// One HTTP request on the process-wide network access manager of the GUI thread. Lives on the
// GUI thread. Destroying a running request aborts its transfer without calling the completion.
class HttpRequest : public QObject {
public:
    using Completion = std::function<void(const HttpReply&)>;

    explicit HttpRequest(HttpRequestOptions options, QObject* parent = nullptr);
    ~HttpRequest() override;

    // Sends the request; `done` runs once on the GUI thread when it ends, unless this object is
    // destroyed first. A second start while one runs is ignored.
    void start(Completion done);
    // Ends a running request with a Cancelled failure (the completion runs).
    void abort();
    bool isRunning() const { return reply_ != nullptr; }

    const HttpRequestOptions& options() const { return options_; }

    // The shared manager, made on first use; GUI thread only.
    static QNetworkAccessManager& sharedManager();

private:
    void onFinished();
    void release();

    HttpRequestOptions options_;
    QPointer<QNetworkReply> reply_;
    QTimer deadline_;
    Completion done_;
    bool aborting_ = false;
    bool pastDeadline_ = false;
    bool tooLarge_ = false;
};

}  // namespace tv
