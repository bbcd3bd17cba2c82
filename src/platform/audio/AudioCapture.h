#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tv {

enum class SampleFormat { UInt8, Int16, Int32, Float32 };

// The layout of captured frames: interleaved channels, native byte order.
struct CaptureFormat {
    int sampleRate = 0;
    int channelCount = 0;
    SampleFormat sampleFormat = SampleFormat::Float32;

    int bytesPerSample() const;
    int bytesPerFrame() const { return bytesPerSample() * channelCount; }
    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    QString describe() const;  // for log lines, e.g. "48000 Hz, 2 ch, int16"

    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// One input source of the audio server.
struct AudioInputInfo {
    QString id;    // the server's stable name of the source; survives reboots and re-plugging
    QString name;  // what the user sees
    bool isBuiltIn = false;

    friend bool operator==(const AudioInputInfo&, const AudioInputInfo&) = default;
};

// An opened input, not yet delivering.
class AudioCaptureStream {
public:
    // Called on the capture thread with whole interleaved frames in format().
    using DataHandler = std::function<void(const char* data, qsizetype byteCount)>;

    virtual ~AudioCaptureStream() = default;

    virtual CaptureFormat format() const = 0;
    // Begins delivery to `handler`; false with a reason when the source does not run.
    virtual bool start(DataHandler handler, QString* error) = 0;
    // Ends delivery: once it returns the handler is not running and is never called again.
    virtual void stop() = 0;
};

// The audio server's inputs and capture from them.
class AudioCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioCapture() override = default;

    // The current inputs, in the server's order; empty when the server cannot be reached.
    virtual std::vector<AudioInputInfo> inputDevices() = 0;

    // Opens the input `deviceId` (empty: the system default input) in `wanted` when the source
    // offers it, else in the source's own format. Null with a reason when there is no such input
    // or it cannot be opened. Callable from any thread.
    virtual std::unique_ptr<AudioCaptureStream> open(const QString& deviceId, const CaptureFormat& wanted,
                                                     QString* error) = 0;

    // The capture sources the server reports (monitors of outputs do not count), known without a
    // round trip; none while the server does not answer.
    virtual std::optional<int> serverInputCount() { return int(inputDevices().size()); }

signals:
    // The server's list of inputs changed; emitted on the GUI thread.
    void inputsChanged();
};

// The process-wide capture through Qt Multimedia. Made on first use, which must be on the GUI
// thread after the application object exists.
std::shared_ptr<AudioCapture> systemAudioCapture();

}  // namespace tv
