#pragma once

#include "platform/audio/AudioCapture.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tv {

class AudioArchive;

// Captures one dictation at a time, converts it to 16 kHz mono 32-bit float, writes it to a new
// WAV file of the audio archive and, while recording, reports a level and hands every converted
// chunk to a listener. start() and stop() run in order on the recorder's own worker thread, so
// a stop always waits for the start before it; the level and sample callbacks run on the
// capture thread, and their receivers move to their own context themselves.
class AudioRecorder {
public:
    // 0...1: the chunk's RMS × 4, clamped.
    using LevelCallback = std::function<void(float level)>;
    // One converted chunk, valid during the call only (a receiver that keeps it copies it), so
    // it passes straight to CloudASRBackend::pushSamples.
    using SamplesCallback = std::function<void(std::span<const float> samples)>;
    // Why a start produced no recording; on the worker thread.
    using StartFailedCallback = std::function<void(const QString& reason)>;

    // The archive must outlive the recorder.
    explicit AudioRecorder(const AudioArchive& archive,
                           std::shared_ptr<AudioCapture> capture = systemAudioCapture());
    // Ends a running recording (its file stays valid) and waits for the worker.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Owner-thread settings, taken over by each start(). None: the system default input.
    void setPreferredDeviceID(const std::optional<QString>& id) { preferredDeviceID_ = id; }
    const std::optional<QString>& preferredDeviceID() const { return preferredDeviceID_; }
    void setOnStartFailed(StartFailedCallback callback) { onStartFailed_ = std::move(callback); }

    // Swapped under a lock, so they may be set or cleared from any thread while the capture
    // runs; a call already under way finishes with the callback it began with.
    void setOnLevel(LevelCallback callback);
    void setOnSamples(SamplesCallback callback);

    // Returns at once; the recording starts on the worker.
    void start();
    // Runs on the worker after any pending start; gives the path of the finished recording, or
    // none when nothing was recording (nothing is logged then) or the start had failed.
    QFuture<std::optional<QString>> stop();

    static CaptureFormat targetFormat();
    static float levelOf(const float* samples, qsizetype count);

private:
    class Worker;
    struct Session;

    // A callback that one thread may replace while another calls it. The capture thread holds
    // the lock only to copy the pointer, never while calling.
    template <typename F>
    class Slot {
    public:
        void set(F callback) {
            auto next = callback ? std::make_shared<const F>(std::move(callback)) : nullptr;
            std::lock_guard lock(mutex_);
            current_.swap(next);
        }  // the old callback is released here, outside the lock
        std::shared_ptr<const F> get() const {
            std::lock_guard lock(mutex_);
            return current_;
        }

    private:
        mutable std::mutex mutex_;
        std::shared_ptr<const F> current_;
    };

    void startInternal(const std::optional<QString>& preferred, const StartFailedCallback& onFailed);
    std::optional<QString> stopInternal();
    void process(Session& session, const char* data, qsizetype byteCount);

    const AudioArchive& archive_;
    std::shared_ptr<AudioCapture> capture_;
    std::optional<QString> preferredDeviceID_;
    StartFailedCallback onStartFailed_;
    Slot<LevelCallback> onLevel_;
    Slot<SamplesCallback> onSamples_;
    std::unique_ptr<Session> session_;  // worker only
    std::unique_ptr<Worker> worker_;
};

}  // namespace tv
