/*
 * Splits a recording between two threads. Public calls post jobs to a serial worker, which opens
 * the stream, the converter and the WAV file and later closes them; in between, the capture thread
 * sends each chunk through process(), which converts it, writes it and then calls the listeners.
 * Only worker jobs touch session_, so it needs no lock. A failed start leaves session_ empty,
 * which is why the stop after it yields none.
 */
#include "app/AudioRecorder.h"

#include "base/Logger.h"
#include "history/AudioArchive.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/WavWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

namespace tv {

// A serial queue on one thread: jobs run in the order they were given.
class AudioRecorder::Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "recorder");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                // The predicate also covers a job or quit flag set before this wait began, when
                // the notification found nobody waiting.
                wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
                // Quitting counts only once the queue is empty, so jobs posted before the
                // destructor still run; ~AudioRecorder relies on this for its final stop.
                if (jobs_.empty()) return;  // quit, with nothing left to do
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so post() does not block while a job opens a device.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    // Declared last because the thread starts during construction and run() uses every member
    // above.
    std::thread thread_;
};

// One recording. The worker makes it complete before the capture starts and takes it apart
// only after the capture stopped; in between only the capture thread touches the converter,
// the file and the buffer.
struct AudioRecorder::Session {
    std::unique_ptr<AudioCaptureStream> stream;
    std::unique_ptr<AudioConverter> converter;
    WavWriter file;
    QString path;
    std::vector<float> converted;
};

AudioRecorder::AudioRecorder(const AudioArchive& archive, std::shared_ptr<AudioCapture> capture)
    : archive_(archive), capture_(std::move(capture)), worker_(std::make_unique<Worker>()) {}

AudioRecorder::~AudioRecorder() {
    // Posted rather than called, since session_ belongs to the worker; reset() then drains the
    // queue and joins while the other members still exist.
    worker_->post([this] { stopInternal(); });
    worker_.reset();
}

CaptureFormat AudioRecorder::targetFormat() { return AudioConverter::targetFormat(); }

float AudioRecorder::levelOf(const float* samples, qsizetype count) {
    if (count <= 0) return 0.0f;
    double sum = 0.0;
    for (qsizetype i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    // A constant amplitude of 0.1 has an RMS of 0.1 and gives 0.4; from 0.25 upwards the result
    // stays at 1.0.
    const double level = std::sqrt(sum / double(count)) * 4.0;
    if (!(level >= 0.0)) return 0.0f;  // NaN in the input: no meter rather than a full one
    return static_cast<float>(std::min(level, 1.0));
}

void AudioRecorder::setOnLevel(LevelCallback callback) { onLevel_.set(std::move(callback)); }

void AudioRecorder::setOnSamples(SamplesCallback callback) { onSamples_.set(std::move(callback)); }

void AudioRecorder::start() {
    // Both settings are copied on the calling thread, so changing them later affects the next
    // start and does not race with the worker.
    worker_->post([this, preferred = preferredDeviceID_, onFailed = onStartFailed_] {
        startInternal(preferred, onFailed);
    });
}

QFuture<std::optional<QString>> AudioRecorder::stop() {
    // Shared because std::function needs a copyable callable and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QFuture<std::optional<QString>> future = promise->future();
    worker_->post([this, promise] {
        promise->addResult(stopInternal());
        promise->finish();
    });
    return future;
}

void AudioRecorder::startInternal(const std::optional<QString>& preferred,
                                  const StartFailedCallback& onFailed) {
    // Starting while a recording runs ends that one first, so its capture has stopped before its
    // session is replaced.
    if (session_) stopInternal();

    auto fail = [&onFailed](const QString& reason) {
        Logger::error(reason);
        if (onFailed) onFailed(reason);
    };

    QString error;
    std::unique_ptr<AudioCaptureStream> stream;
    // Failure to open the preferred input is only logged; the default input is tried next, and
    // onFailed hears of it only if that fails too.
    if (preferred) {
        stream = capture_->open(*preferred, targetFormat(), &error);
        if (!stream)
            Logger::error(QStringLiteral("Failed to set input device %1: %2").arg(*preferred, error));
    }
    if (!stream) {
        stream = capture_->open(QString(), targetFormat(), &error);
        if (!stream) return fail(QStringLiteral("Failed to open input device: ") + error);
    }

    auto session = std::make_unique<Session>();
    // Built from the format the stream reports, which need not be the one requested.
    session->converter = AudioConverter::create(stream->format(), &error);
    if (!session->converter) return fail(QStringLiteral("Failed to build audio converter: ") + error);

    session->path = archive_.newAudioFileURL();
    const CaptureFormat target = targetFormat();
    if (!session->file.open(session->path, target.sampleRate, target.channelCount, &error))
        return fail(QStringLiteral("Failed to open output file: ") + error);

    // Chunks may arrive before session_ is assigned below, so the callback holds the session
    // itself. The pointer stays good because moving the unique_ptr does not move the object.
    Session* live = session.get();
    const bool started = stream->start(
        [this, live](const char* data, qsizetype byteCount) { process(*live, data, byteCount); }, &error);
    if (!started) {
        session->file.close();
        QFile::remove(session->path);
        return fail(QStringLiteral("Engine start failed: ") + error);
    }
    session->stream = std::move(stream);
    session_ = std::move(session);
    Logger::info(QStringLiteral("Recording started: ") + QFileInfo(session_->path).fileName());
}

std::optional<QString> AudioRecorder::stopInternal() {
    if (!session_) return std::nullopt;
    std::unique_ptr<Session> session = std::move(session_);
    // The capture stops before the file closes, as process() may be writing until then.
    session->stream->stop();
    QString error;
    // A failed close is logged, yet the path is still returned.
    if (!session->file.close(&error)) Logger::error(QStringLiteral("Write failed: ") + error);
    Logger::info(QStringLiteral("Recording stopped: ") + QFileInfo(session->path).fileName());
    return session->path;
}

void AudioRecorder::process(Session& session, const char* data, qsizetype byteCount) {
    QString error;
    std::vector<float>& samples = session.converted;
    if (!session.converter->convert(data, byteCount, samples, &error)) {
        Logger::error(QStringLiteral("Convert error: ") +
                      (error.isEmpty() ? QStringLiteral("unknown") : error));
        return;
    }
    // A chunk that yields no output is skipped, so listeners never get an empty span.
    if (samples.empty()) return;
    const auto count = static_cast<qsizetype>(samples.size());
    // A write error does not end the chunk: the level and the samples still reach their listeners.
    if (!session.file.write(samples.data(), count, &error))
        Logger::error(QStringLiteral("Write failed: ") + error);

    // The copied pointer keeps the callback alive through the call even if it is replaced
    // meanwhile; it is null when none is set.
    if (const auto onLevel = onLevel_.get()) (*onLevel)(levelOf(samples.data(), count));
    if (const auto onSamples = onSamples_.get()) (*onSamples)(std::span<const float>(samples));
}

}  // namespace tv
