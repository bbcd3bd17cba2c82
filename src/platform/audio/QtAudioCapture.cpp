#include "platform/audio/QtAudioCapture.h"

#include "base/Logger.h"
#include "platform/audio/PulseSourceWatcher.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QIODevice>
#include <QMediaDevices>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tv {

// Runs jobs on the capture thread for callers on other threads and waits for each, at most a
// bound: a server that hangs must not hold the caller for good. A job the caller stopped waiting
// for still runs to its end, so it keeps what it needs by value. The job and its completion pass
// through a mutex of ours, not only through Qt's event queue, so that the hand-over is plain to
// ThreadSanitizer, which does not see inside Qt.
class QtCaptureRunner final : public QObject {
public:
    // True when the job ended within `bound`.
    bool run(std::function<void()> job, std::chrono::milliseconds bound) {
        if (QThread::currentThread() == thread()) {
            job();
            return true;
        }
        auto done = std::make_shared<bool>(false);
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({std::move(job), done});
        }
        QCoreApplication::postEvent(this, new QEvent(kRunEvent));
        std::unique_lock lock(mutex_);
        return finished_.wait_for(lock, bound, [&] { return *done; });
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != kRunEvent) return QObject::event(event);
        for (;;) {
            Job job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job.work();
            job.work = nullptr;  // what it holds goes here, on the capture thread
            std::lock_guard lock(mutex_);
            *job.done = true;
            finished_.notify_all();
        }
        return true;
    }

private:
    static constexpr QEvent::Type kRunEvent = QEvent::Type(QEvent::User + 1);
    struct Job {
        std::function<void()> work;
        std::shared_ptr<bool> done;
    };
    std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<Job> jobs_;
};

namespace {

// Short reads keep the time from start to the first samples low; the server's fragments are
// this long.
constexpr int kReadPeriodMs = 20;
// After a server event, how often and how long to look for the change in Qt's list.
constexpr int kListCheckIntervalMs = 50;
constexpr int kListChecks = 20;
// How long a caller waits for the capture thread to open or close a source.
constexpr std::chrono::milliseconds kCaptureAnswerBound{3000};

std::optional<CaptureFormat> fromQt(const QAudioFormat& format) {
    CaptureFormat out;
    out.sampleRate = format.sampleRate();
    out.channelCount = format.channelCount();
    switch (format.sampleFormat()) {
        case QAudioFormat::UInt8:
            out.sampleFormat = SampleFormat::UInt8;
            break;
        case QAudioFormat::Int16:
            out.sampleFormat = SampleFormat::Int16;
            break;
        case QAudioFormat::Int32:
            out.sampleFormat = SampleFormat::Int32;
            break;
        case QAudioFormat::Float:
            out.sampleFormat = SampleFormat::Float32;
            break;
        default:
            return std::nullopt;
    }
    if (!out.isValid()) return std::nullopt;
    return out;
}

QAudioFormat toQt(const CaptureFormat& format) {
    QAudioFormat out;
    out.setSampleRate(format.sampleRate);
    out.setChannelCount(format.channelCount);
    switch (format.sampleFormat) {
        case SampleFormat::UInt8:
            out.setSampleFormat(QAudioFormat::UInt8);
            break;
        case SampleFormat::Int16:
            out.setSampleFormat(QAudioFormat::Int16);
            break;
        case SampleFormat::Int32:
            out.setSampleFormat(QAudioFormat::Int32);
            break;
        case SampleFormat::Float32:
            out.setSampleFormat(QAudioFormat::Float);
            break;
    }
    return out;
}

QString describeError(QAudio::Error error) {
    switch (error) {
        case QAudio::NoError:
            return QStringLiteral("no error");
        case QAudio::OpenError:
            return QStringLiteral("the input could not be opened");
        case QAudio::IOError:
            return QStringLiteral("reading from the input failed");
        case QAudio::UnderrunError:
            return QStringLiteral("the input ran dry");
        case QAudio::FatalError:
            return QStringLiteral("the audio server is not available");
    }
    return QStringLiteral("unknown error");
}

// What a stream shares with its jobs on the capture thread, which may outlive the wait for them.
struct CaptureLive {
    std::mutex mutex;
    bool finished = false;   // the start job ended
    bool abandoned = false;  // its caller stopped waiting for it
    QString failure;
    std::unique_ptr<QAudioSource> source;  // made, used and destroyed on the capture thread
    // Held while the handler runs; closed by stop() before the source is let go, so that the
    // handler is never called after stop() returns, even when the capture thread is stuck.
    std::mutex gate;
    bool delivering = false;
};

// QAudioSource writes what it reads into this device, on the capture thread.
class TapDevice final : public QIODevice {
public:
    TapDevice(AudioCaptureStream::DataHandler handler, std::shared_ptr<CaptureLive> live)
        : handler_(std::move(handler)), live_(std::move(live)) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        std::lock_guard lock(live_->gate);
        if (len > 0 && live_->delivering) handler_(data, static_cast<qsizetype>(len));
        return len;  // all of it, or the source reports an underrun and idles
    }

private:
    AudioCaptureStream::DataHandler handler_;
    std::shared_ptr<CaptureLive> live_;
};

class QtCaptureStream final : public AudioCaptureStream {
public:
    QtCaptureStream(QtCaptureRunner* runner, QAudioDevice device, CaptureFormat format)
        : runner_(runner), device_(std::move(device)), format_(format) {}
    ~QtCaptureStream() override { stop(); }

    CaptureFormat format() const override { return format_; }

    bool start(DataHandler handler, QString* error) override {
        if (live_) return true;
        auto live = std::make_shared<CaptureLive>();
        {
            std::lock_guard lock(live->gate);
            live->delivering = true;
        }
        runner_->run(
            [live, device = device_, format = format_, handler = std::move(handler)]() mutable {
                auto source = std::make_unique<QAudioSource>(device, toQt(format));
                source->setBufferSize(static_cast<qsizetype>(format.bytesPerFrame()) * format.sampleRate *
                                      kReadPeriodMs / 1000);
                auto tap = std::make_unique<TapDevice>(std::move(handler), live);
                source->start(tap.get());
                const bool running = source->error() == QAudio::NoError && source->state() != QAudio::StoppedState;
                bool keep = false;
                {
                    std::lock_guard lock(live->mutex);
                    live->finished = true;
                    if (!running) live->failure = describeError(source->error());
                    keep = running && !live->abandoned;
                    if (keep) {
                        tap->setParent(source.get());
                        tap.release();
                        live->source = std::move(source);
                    }
                }
                if (running && !keep) source->stop();  // started after its caller gave up
            },
            kCaptureAnswerBound);
        std::lock_guard lock(live->mutex);
        if (!live->finished) {
            live->abandoned = true;
            if (error) *error = QStringLiteral("the audio server did not answer");
            return false;
        }
        if (!live->source) {
            if (error) *error = live->failure;
            return false;
        }
        live_ = std::move(live);
        return true;
    }

    void stop() override {
        if (!live_) return;
        {
            std::lock_guard lock(live_->gate);
            live_->delivering = false;
        }
        runner_->run(
            [live = live_] {
                std::unique_ptr<QAudioSource> source;
                {
                    std::lock_guard lock(live->mutex);
                    source = std::move(live->source);
                }
                if (source) source->stop();
            },
            kCaptureAnswerBound);
        live_.reset();
    }

private:
    QtCaptureRunner* runner_;
    QAudioDevice device_;
    CaptureFormat format_;
    std::shared_ptr<CaptureLive> live_;  // while started
};

}  // namespace

QtAudioCapture::QtAudioCapture() : captureThread_(new QThread) {
    captureThread_->setObjectName(QStringLiteral("audio-capture"));
    runner_ = new QtCaptureRunner;
    runner_->moveToThread(captureThread_);
    connect(captureThread_, &QThread::finished, runner_, &QObject::deleteLater);
    captureThread_->start();
    listCheck_.setInterval(kListCheckIntervalMs);
    connect(&listCheck_, &QTimer::timeout, this, &QtAudioCapture::checkListChange);

    watcher_ = new PulseSourceWatcher(this);
    connect(watcher_, &PulseSourceWatcher::sourcesChanged, this, &QtAudioCapture::watchForListChange);
    connect(watcher_, &PulseSourceWatcher::builtInChanged, this, &AudioCapture::inputsChanged);
    // Qt's media backend waits for the server on this thread, up to half a minute when the
    // server takes the connection and never answers: it starts only once our own connection
    // has seen the server answer, or fail at once (Qt then retries on its own).
    if (watcher_->waitForFirstAnswer(kServerAnswerBound) != PulseSourceWatcher::Connection::Connecting) {
        startMediaBackend();
        return;
    }
    Logger::error(QStringLiteral("The audio server did not answer within %1 ms; audio inputs come when it does")
                      .arg(kServerAnswerBound.count()));
    connect(watcher_, &PulseSourceWatcher::connected, this, [this] {
        if (mediaStarted_.load(std::memory_order_acquire)) return;
        startMediaBackend();
        emit inputsChanged();
    });
}

QtAudioCapture::~QtAudioCapture() {
    captureThread_->quit();
    if (captureThread_->wait(QDeadlineTimer(kCaptureAnswerBound))) {
        delete captureThread_;
        return;
    }
    // Qt's source waits for a stream that failed without a bound; a running QThread cannot be
    // destroyed, so the thread is left behind rather than waited for.
    Logger::error(QStringLiteral("The audio capture thread is still waiting in the audio library; left behind"));
}

void QtAudioCapture::startMediaBackend() {
    // The media backend starts here, on the GUI thread; later queries may come from any thread.
    mediaDevices_ = new QMediaDevices(this);
    lastSnapshot_ = snapshot();
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &QtAudioCapture::watchForListChange);
    mediaStarted_.store(true, std::memory_order_release);
}

std::optional<int> QtAudioCapture::serverInputCount() { return watcher_->inputCount(); }

QtAudioCapture::Snapshot QtAudioCapture::snapshot() {
    Snapshot list;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        list.append({device.id(), device.description()});
    return list;
}

void QtAudioCapture::watchForListChange() {
    if (!mediaStarted_.load(std::memory_order_acquire)) return;
    checksLeft_ = kListChecks;
    checkListChange();
    if (checksLeft_ > 0) listCheck_.start();
}

void QtAudioCapture::checkListChange() {
    Snapshot now = snapshot();
    if (now != lastSnapshot_) {
        lastSnapshot_ = std::move(now);
        checksLeft_ = 0;
        listCheck_.stop();
        emit inputsChanged();
        return;
    }
    if (--checksLeft_ <= 0) listCheck_.stop();
}

std::vector<AudioInputInfo> QtAudioCapture::inputDevices() {
    if (!mediaStarted_.load(std::memory_order_acquire)) return {};
    // Kept by the watcher's connection: listing costs no round trip to the server.
    const QHash<QString, bool> builtIn = watcher_->builtInByName();
    std::vector<AudioInputInfo> list;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        AudioInputInfo info;
        info.id = QString::fromUtf8(device.id());
        if (info.id.isEmpty()) continue;
        info.name = device.description().isEmpty() ? QStringLiteral("Unknown") : device.description();
        info.isBuiltIn = builtIn.value(info.id, false);
        list.push_back(std::move(info));
    }
    return list;
}

std::unique_ptr<AudioCaptureStream> QtAudioCapture::open(const QString& deviceId, const CaptureFormat& wanted,
                                                         QString* error) {
    auto fail = [error](const QString& reason) -> std::unique_ptr<AudioCaptureStream> {
        if (error) *error = reason;
        return nullptr;
    };

    // While the server is away Qt's source can wait for its stream without end on the capture
    // thread, which then never records again: no start is tried until the server is back.
    if (!mediaStarted_.load(std::memory_order_acquire) || watcher_->serverAway())
        return fail(QStringLiteral("the audio server is not answering"));
    QAudioDevice device;
    if (deviceId.isEmpty()) {
        device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) return fail(QStringLiteral("no input device available"));
    } else {
        const QByteArray id = deviceId.toUtf8();
        for (const QAudioDevice& candidate : QMediaDevices::audioInputs()) {
            if (candidate.id() == id) {
                device = candidate;
                break;
            }
        }
        if (device.isNull()) return fail(QStringLiteral("no such input device"));
    }

    // The server converts for us when the source takes the format we want.
    QAudioFormat format = toQt(wanted);
    if (!device.isFormatSupported(format)) format = device.preferredFormat();
    const std::optional<CaptureFormat> granted = fromQt(format);
    if (!granted) return fail(QStringLiteral("the input offers no usable sample format"));

    return std::make_unique<QtCaptureStream>(runner_, device, *granted);
}

}  // namespace tv
