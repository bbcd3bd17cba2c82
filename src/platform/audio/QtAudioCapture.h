#pragma once

#include "platform/audio/AudioCapture.h"

#include <QList>
#include <QPair>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

class QMediaDevices;

namespace tv {

class PulseSourceWatcher;
class QtCaptureRunner;

// Capture through Qt Multimedia (QMediaDevices, QAudioSource) on the audio server. Every
// QAudioSource lives on one capture thread of this object, whose event loop drives its reads;
// the data handlers run there. Qt's backend is started only once the server has answered our
// own connection (or refused it), within kServerAnswerBound at construction or later.
class QtAudioCapture final : public AudioCapture {
    Q_OBJECT
public:
    // On the GUI thread, after the application object exists.
    QtAudioCapture();
    ~QtAudioCapture() override;

    static constexpr std::chrono::milliseconds kServerAnswerBound{1000};

    std::vector<AudioInputInfo> inputDevices() override;
    std::unique_ptr<AudioCaptureStream> open(const QString& deviceId, const CaptureFormat& wanted,
                                             QString* error) override;
    std::optional<int> serverInputCount() override;

private:
    using Snapshot = QList<QPair<QByteArray, QString>>;
    static Snapshot snapshot();
    void startMediaBackend();
    void watchForListChange();
    void checkListChange();

    QMediaDevices* mediaDevices_ = nullptr;
    std::atomic<bool> mediaStarted_{false};
    PulseSourceWatcher* watcher_ = nullptr;
    // Server events come before Qt has updated its list: poll it a little while after each.
    Snapshot lastSnapshot_;
    QTimer listCheck_;
    int checksLeft_ = 0;
    // Ended within a bound at destruction; one stuck in the audio library is left behind.
    QThread* captureThread_;
    QtCaptureRunner* runner_ = nullptr;  // lives on captureThread_
};

}  // namespace tv
