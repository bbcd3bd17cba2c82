/*
 * Gives a capture format's sample size and log text, and hands out the one capture object that the
 * process shares.
 */
#include "platform/audio/AudioCapture.h"

#include "platform/audio/QtAudioCapture.h"

#include <QCoreApplication>

#include <mutex>

namespace tv {

int CaptureFormat::bytesPerSample() const {
    switch (sampleFormat) {
        case SampleFormat::UInt8:
            return 1;
        case SampleFormat::Int16:
            return 2;
        case SampleFormat::Int32:
        case SampleFormat::Float32:
            return 4;
    }
    return 0;
}

QString CaptureFormat::describe() const {
    // Indexed by the enum's value, so the order must follow the declaration of SampleFormat.
    static const char* const names[] = {"uint8", "int16", "int32", "float32"};
    return QStringLiteral("%1 Hz, %2 ch, %3")
        .arg(sampleRate)
        .arg(channelCount)
        .arg(QLatin1String(names[static_cast<int>(sampleFormat)]));
}

std::shared_ptr<AudioCapture> systemAudioCapture() {
    static std::once_flag once;
    static std::shared_ptr<AudioCapture> capture;
    // The flag stays spent after the post routine has dropped the static share, so a call after
    // that returns null and makes no second capture.
    std::call_once(once, [] {
        capture = std::make_shared<QtAudioCapture>();
        // Let go of it while the application object still exists; owners may keep their share.
        qAddPostRoutine([] { capture.reset(); });
    });
    return capture;
}

}  // namespace tv
