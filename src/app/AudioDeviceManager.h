#pragma once

#include "platform/audio/AudioCapture.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tv {

// The audio inputs and the user's choice of dictation microphone. The choice is stored by the
// input's stable id under "selectedAudioInputUID" (absent: the system default input) and
// survives the input being away: while it is not listed, recordings use the default input.
// Used on the GUI thread.
class AudioDeviceManager : public QObject {
    Q_OBJECT
public:
    using Device = AudioInputInfo;

    static inline const QString kSelectedUIDKey = QStringLiteral("selectedAudioInputUID");
    static inline const QString kSystemDefaultName = QStringLiteral("System Default");

    // Lists the inputs at once. When the server's list changes the list is refreshed and
    // "TalvaronAudioDeviceDidChange" posted.
    explicit AudioDeviceManager(std::shared_ptr<AudioCapture> capture = systemAudioCapture(),
                                QObject* parent = nullptr);

    // From the last refresh, in the server's order.
    const std::vector<Device>& devices() const { return devices_; }
    void refresh();

    // Read from and written to the settings on every access. Every write, also of the same
    // value, posts "TalvaronAudioDeviceDidChange"; none removes the key.
    std::optional<QString> selectedUID() const;
    void setSelectedUID(const std::optional<QString>& uid);

    // The chosen input's id while it is listed, else none (the default input).
    std::optional<QString> selectedDeviceID() const;
    // The chosen input's name while it is listed, else "System Default".
    QString selectedDeviceName() const;

private:
    const Device* selectedDevice() const;

    std::shared_ptr<AudioCapture> capture_;
    std::vector<Device> devices_;
};

}  // namespace tv
