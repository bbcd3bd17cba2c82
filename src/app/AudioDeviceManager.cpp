/*
 * Keeps a cached list of audio inputs beside a microphone choice that is held only in the
 * settings. A change signal from the capture refreshes the cache and then posts the notification.
 * The lookups match the stored id against that cache, so their answer can change with either one.
 */
#include "app/AudioDeviceManager.h"

#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "config/SettingsDomain.h"

namespace tv {

AudioDeviceManager::AudioDeviceManager(std::shared_ptr<AudioCapture> capture, QObject* parent)
    : QObject(parent), capture_(std::move(capture)) {
    if (capture_) {
        // The refresh runs before the post, so an observer that asks for the devices finds the new
        // list.
        connect(capture_.get(), &AudioCapture::inputsChanged, this, [this] {
            refresh();
            NotificationCenter::defaultCenter().post(Notifications::AudioDeviceDidChange);
        });
    }
    refresh();
}

void AudioDeviceManager::refresh() { devices_ = capture_ ? capture_->inputDevices() : std::vector<Device>{}; }

std::optional<QString> AudioDeviceManager::selectedUID() const {
    const auto settings = openSettingsDomain();
    const QVariant stored = settings->value(kSelectedUIDKey);
    if (!stored.isValid()) return std::nullopt;
    return stored.toString();
}

void AudioDeviceManager::setSelectedUID(const std::optional<QString>& uid) {
    {
        const auto settings = openSettingsDomain();
        if (uid)
            settings->setValue(kSelectedUIDKey, *uid);
        else
            settings->remove(kSelectedUIDKey);
        // Synced before the post, so observers that read the choice again get the new value.
        settings->sync();
    }
    NotificationCenter::defaultCenter().post(Notifications::AudioDeviceDidChange);
}

const AudioDeviceManager::Device* AudioDeviceManager::selectedDevice() const {
    const std::optional<QString> uid = selectedUID();
    if (!uid) return nullptr;
    // The result points into devices_ and is invalid after the next refresh(); both callers copy
    // the id or name at once.
    for (const Device& device : devices_)
        if (device.id == *uid) return &device;
    return nullptr;
}

std::optional<QString> AudioDeviceManager::selectedDeviceID() const {
    if (const Device* device = selectedDevice()) return device->id;
    return std::nullopt;
}

QString AudioDeviceManager::selectedDeviceName() const {
    if (const Device* device = selectedDevice()) return device->name;
    return kSystemDefaultName;
}

}  // namespace tv
