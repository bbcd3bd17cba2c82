/*
 * Synthesizes sample buffers and replays them through streams that behave like opened input
 * devices. open() copies the matching input out of the list, so a running stream is unaffected
 * when the list is replaced. start() then launches a thread that passes the buffers to the
 * handler, and stop() wakes and joins it. The capture's mutex guards the list and the request log,
 * while each stream has its own mutex for its stop flag.
 */
#include "support/FakeAudioCapture.h"

#include <QtMath>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <thread>

namespace tv::test {
namespace {

// Maps a nominal range of -1 to 1 onto the format. Integer formats round and clamp, so for Int16
// 0.5 gives 16384 and 1.5 gives 32767; Float32 passes larger values through. memcpy avoids any
// alignment demand on `at`.
void putSample(char* at, SampleFormat format, double value) {
    switch (format) {
        case SampleFormat::UInt8: {
            // Unsigned samples are centred on 128: silence is 128, 1.0 gives 255 and -1.0 gives 1.
            const auto v = static_cast<unsigned char>(qBound(0.0, std::round(value * 127.0 + 128.0), 255.0));
            std::memcpy(at, &v, 1);
            break;
        }
        case SampleFormat::Int16: {
            const auto v = static_cast<std::int16_t>(qBound(-32768.0, std::round(value * 32767.0), 32767.0));
            std::memcpy(at, &v, 2);
            break;
        }
        case SampleFormat::Int32: {
            const auto v = static_cast<std::int32_t>(
                qBound(-2147483648.0, std::round(value * 2147483647.0), 2147483647.0));
            std::memcpy(at, &v, 4);
            break;
        }
        case SampleFormat::Float32: {
            const auto v = static_cast<float>(value);
            std::memcpy(at, &v, 4);
            break;
        }
    }
}

class FakeStream final : public AudioCaptureStream {
public:
    explicit FakeStream(FakeAudioCapture::Input input) : input_(std::move(input)) {}
    // The thread uses the members and must be joined before they go; destroying a joinable
    // std::thread would also end the process.
    ~FakeStream() override { stop(); }

    CaptureFormat format() const override { return input_.format; }

    // Meant to be called once per stream: stopping_ is not reset, so after stop() a new thread
    // would deliver nothing.
    bool start(DataHandler handler, QString* error) override {
        if (!input_.startError.isEmpty()) {
            if (error) *error = input_.startError;
            return false;
        }
        thread_ = std::thread([this, handler = std::move(handler)] { replay(handler); });
        return true;
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that the replay thread cannot miss the wake-up between
            // testing the flag and going to sleep.
            stopping_ = true;
        }
        wake_.notify_all();
        // Once this returns, no handler call is running. A handler must not call stop() itself,
        // since a thread cannot join itself.
        if (thread_.joinable()) thread_.join();
    }

private:
    void replay(const DataHandler& handler) {
        do {
            for (const QByteArray& buffer : input_.buffers) {
                std::unique_lock lock(mutex_);
                // Serves as both the pause and the stop check; with a pace of 0 it still tests the
                // flag before each buffer.
                if (wake_.wait_for(lock, input_.pace, [this] { return stopping_; })) return;
                // The handler runs unlocked, so stop() can set the flag while a buffer is being
                // processed.
                lock.unlock();
                handler(buffer.constData(), buffer.size());
            }
        } while (input_.loop && !input_.buffers.empty());
        // Once the buffers are used up, the thread stays quiet until stop().
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_; });
    }

    FakeAudioCapture::Input input_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// Each channel gets the same value. To continue a tone across buffers, pass the time already
// covered: after 480 frames at 48000 Hz, start at 0.01.
QByteArray makeTone(const CaptureFormat& format, double frequency, double amplitude, int frames,
                    double phaseStartSeconds) {
    QByteArray out(qsizetype(frames) * format.bytesPerFrame(), Qt::Uninitialized);
    for (int f = 0; f < frames; ++f) {
        const double t = phaseStartSeconds + double(f) / format.sampleRate;
        const double value = amplitude * std::sin(2.0 * M_PI * frequency * t);
        for (int c = 0; c < format.channelCount; ++c)
            putSample(out.data() + qsizetype(f) * format.bytesPerFrame() + c * format.bytesPerSample(),
                      format.sampleFormat, value);
    }
    return out;
}

void FakeAudioCapture::setInputs(std::vector<Input> inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = std::move(inputs);
}

void FakeAudioCapture::replaceInputsAndNotify(std::vector<Input> inputs) {
    // The lock is released again before the signal, so a directly connected slot can call
    // inputDevices() without deadlock.
    setInputs(std::move(inputs));
    emit inputsChanged();
}

std::vector<AudioInputInfo> FakeAudioCapture::inputDevices() {
    std::lock_guard lock(mutex_);
    std::vector<AudioInputInfo> out;
    for (const Input& input : inputs_) out.push_back(input.info);
    return out;
}

std::unique_ptr<AudioCaptureStream> FakeAudioCapture::open(const QString& deviceId, const CaptureFormat&,
                                                           QString* error) {
    Input chosen;
    {
        std::lock_guard lock(mutex_);
        // Logged before the search, so requests that fail are listed too.
        openRequests_.append(deviceId);
        const Input* found = nullptr;
        for (const Input& input : inputs_)
            if (deviceId.isEmpty() || input.info.id == deviceId) {
                found = &input;
                break;
            }
        if (!found) {
            if (error)
                *error = deviceId.isEmpty() ? QStringLiteral("no input device available")
                                            : QStringLiteral("no such input device");
            return nullptr;
        }
        chosen = *found;
    }
    // Sleeps without the lock, so a slow open doesn't block other calls. The delay also precedes
    // an openError, but not an unknown id.
    std::this_thread::sleep_for(chosen.openDelay);
    if (!chosen.openError.isEmpty()) {
        if (error) *error = chosen.openError;
        return nullptr;
    }
    return std::make_unique<FakeStream>(std::move(chosen));
}

QStringList FakeAudioCapture::openRequests() const {
    std::lock_guard lock(mutex_);
    return openRequests_;
}

}  // namespace tv::test
