#pragma once

#include <QString>

namespace tv::Notifications {

// Names the subsystems post to tell each other about changes.
inline const QString PreferencesDidChange = QStringLiteral("TalvaronPreferencesDidChange");
inline const QString AudioDeviceDidChange = QStringLiteral("TalvaronAudioDeviceDidChange");
inline const QString ShadowLearnerDidChange = QStringLiteral("TalvaronShadowLearnerDidChange");
inline const QString TranscriptHistoryDidChange = QStringLiteral("TalvaronTranscriptHistoryDidChange");
inline const QString TranscriptMetadataDidChange = QStringLiteral("TalvaronTranscriptMetadataDidChange");
// The settings file refused a write (an unwritable folder, a full disk): {"key", "error"}, posted
// before that write's PreferencesDidChange.
inline const QString PreferencesWriteFailed = QStringLiteral("TalvaronPreferencesWriteFailed");

// User-info key of PreferencesDidChange: the settings key that was written.
inline const QString KeyUserInfo = QStringLiteral("key");
// User-info key of PreferencesWriteFailed: a sentence for the user.
inline const QString ErrorUserInfo = QStringLiteral("error");

}  // namespace tv::Notifications
