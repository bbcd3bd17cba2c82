#pragma once

#include "platform/audio/AudioCapture.h"

#include <QList>
#include <QPair>
#include <QThread>
#include <QTimer>

class QMediaDevices;

namespace tv {

class PulseSourceWatcher;
class QtCaptureRunner;

// Capture through Qt Multimedia (QMediaDevices, QAudioSource) on the audio server. Every
// QAudioSource lives on one capture thread of this object, whose event loop drives its reads;
// the data handlers run there.
class QtAudioCapture final : public AudioCapture {
    Q_OBJECT
public:
    // On the GUI thread, after the application object exists.
    QtAudioCapture();
    ~QtAudioCapture() override;

    std::vector<AudioInputInfo> inputDevices() override;
    std::unique_ptr<AudioCaptureStream> open(const QString& deviceId, const CaptureFormat& wanted,
                                             QString* error) override;

private:
    using Snapshot = QList<QPair<QByteArray, QString>>;
    static Snapshot snapshot();
    void watchForListChange();
    void checkListChange();

    QMediaDevices* mediaDevices_ = nullptr;
    PulseSourceWatcher* watcher_ = nullptr;
    // Server events come before Qt has updated its list: poll it a little while after each.
    Snapshot lastSnapshot_;
    QTimer listCheck_;
    int checksLeft_ = 0;
    QThread captureThread_;
    QtCaptureRunner* runner_ = nullptr;  // lives on captureThread_
};

}  // namespace tv
