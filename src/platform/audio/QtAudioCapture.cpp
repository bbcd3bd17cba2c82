#include "platform/audio/QtAudioCapture.h"

#include "platform/audio/PulseSourceWatcher.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QEvent>
#include <QIODevice>
#include <QMediaDevices>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tv {

// Runs jobs on the capture thread for callers on other threads and waits for each. The job and
// its completion pass through a mutex of ours, not only through Qt's event queue, so that the
// hand-over is plain to ThreadSanitizer, which does not see inside Qt.
class QtCaptureRunner final : public QObject {
public:
    void run(std::function<void()> job) {
        if (QThread::currentThread() == thread()) {
            job();
            return;
        }
        auto done = std::make_shared<bool>(false);
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({std::move(job), done});
        }
        QCoreApplication::postEvent(this, new QEvent(kRunEvent));
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return *done; });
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

// QAudioSource writes what it reads into this device, on the capture thread.
class TapDevice final : public QIODevice {
public:
    explicit TapDevice(AudioCaptureStream::DataHandler handler) : handler_(std::move(handler)) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override {
        if (len > 0) handler_(data, static_cast<qsizetype>(len));
        return len;  // all of it, or the source reports an underrun and idles
    }

private:
    AudioCaptureStream::DataHandler handler_;
};

class QtCaptureStream final : public AudioCaptureStream {
public:
    QtCaptureStream(QtCaptureRunner* runner, QAudioDevice device, CaptureFormat format)
        : runner_(runner), device_(std::move(device)), format_(format) {}
    ~QtCaptureStream() override { stop(); }

    CaptureFormat format() const override { return format_; }

    bool start(DataHandler handler, QString* error) override {
        if (source_) return true;
        QString failure;
        runOnCaptureThread([&] {
            auto source = std::make_unique<QAudioSource>(device_, toQt(format_));
            source->setBufferSize(static_cast<qsizetype>(format_.bytesPerFrame()) * format_.sampleRate *
                                  kReadPeriodMs / 1000);
            auto tap = std::make_unique<TapDevice>(std::move(handler));
            source->start(tap.get());
            if (source->error() != QAudio::NoError || source->state() == QAudio::StoppedState) {
                failure = describeError(source->error());
                return;
            }
            source_ = std::move(source);
            tap_ = std::move(tap);
        });
        if (!source_) {
            if (error) *error = failure;
            return false;
        }
        return true;
    }

    void stop() override {
        if (!source_) return;
        runOnCaptureThread([&] {
            source_->stop();
            source_.reset();
            tap_.reset();
        });
    }

private:
    template <typename F>
    void runOnCaptureThread(F&& work) {
        runner_->run(std::function<void()>(std::forward<F>(work)));
    }

    QtCaptureRunner* runner_;
    QAudioDevice device_;
    CaptureFormat format_;
    // Made, used and destroyed on the capture thread only.
    std::unique_ptr<QAudioSource> source_;
    std::unique_ptr<TapDevice> tap_;
};

}  // namespace

QtAudioCapture::QtAudioCapture() {
    // The media backend starts here, on the GUI thread; later queries may come from any thread.
    mediaDevices_ = new QMediaDevices(this);
    lastSnapshot_ = snapshot();
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &QtAudioCapture::watchForListChange);
    watcher_ = new PulseSourceWatcher(this);
    connect(watcher_, &PulseSourceWatcher::sourcesChanged, this, &QtAudioCapture::watchForListChange);
    connect(watcher_, &PulseSourceWatcher::builtInChanged, this, &AudioCapture::inputsChanged);
    listCheck_.setInterval(kListCheckIntervalMs);
    connect(&listCheck_, &QTimer::timeout, this, &QtAudioCapture::checkListChange);

    captureThread_.setObjectName(QStringLiteral("audio-capture"));
    runner_ = new QtCaptureRunner;
    runner_->moveToThread(&captureThread_);
    connect(&captureThread_, &QThread::finished, runner_, &QObject::deleteLater);
    captureThread_.start();
}

QtAudioCapture::~QtAudioCapture() {
    captureThread_.quit();
    captureThread_.wait();
}

QtAudioCapture::Snapshot QtAudioCapture::snapshot() {
    Snapshot list;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        list.append({device.id(), device.description()});
    return list;
}

void QtAudioCapture::watchForListChange() {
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
