/*
 * Feeds a SampleBuffer from an audio capture stream: start() opens the stream, builds a converter
 * for it and then starts delivery, and stop() undoes this in reverse. Each failure in start()
 * leaves neither stream nor converter behind.
 */
#include "platform/whisper/CaptureAudioSource.h"

#include "base/Logger.h"
#include "platform/audio/AudioConverter.h"

namespace tv {

CaptureAudioSource::CaptureAudioSource(std::shared_ptr<AudioCapture> capture, QString deviceId)
    : capture_(std::move(capture)), deviceId_(std::move(deviceId)) {}

CaptureAudioSource::~CaptureAudioSource() { stop(); }

bool CaptureAudioSource::start(SampleBuffer& into, QString* error) {
    if (!capture_) {
        if (error) *error = QStringLiteral("No audio capture available");
        return false;
    }
    stream_ = capture_->open(deviceId_, AudioConverter::targetFormat(), error);
    if (!stream_) return false;
    // Built from the format the stream reports, not the one requested, and before start(), because
    // the handler uses it from its first call.
    converter_ = AudioConverter::create(stream_->format(), error);
    if (!converter_) {
        stream_.reset();
        return false;
    }
    // The handler keeps references to this object and to the buffer, so both must live until
    // stop() has returned.
    const bool started = stream_->start(
        [this, &into](const char* data, qsizetype byteCount) {
            QString reason;
            if (!converter_->convert(data, byteCount, converted_, &reason)) {
                Logger::error(QStringLiteral("[whisper] Live audio conversion failed: ") + reason);
                return;
            }
            into.append(converted_.data(), converted_.size());
        },
        error);
    if (!started) {
        stream_.reset();
        converter_.reset();
    }
    return started;
}

void CaptureAudioSource::stop() {
    // Once stop() returns the handler never runs again, so the converter can go.
    if (stream_) stream_->stop();
    stream_.reset();
    converter_.reset();
}

}  // namespace tv
