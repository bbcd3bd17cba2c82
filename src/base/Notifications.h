#pragma once

#include <QString>

namespace tv::Notifications {

// Names the subsystems post to tell each other about changes.
inline const QString PreferencesDidChange = QStringLiteral("TalvaronPreferencesDidChange");
inline const QString AudioDeviceDidChange = QStringLiteral("TalvaronAudioDeviceDidChange");
inline const QString ShadowLearnerDidChange = QStringLiteral("TalvaronShadowLearnerDidChange");
inline const QString TranscriptHistoryDidChange = QStringLiteral("TalvaronTranscriptHistoryDidChange");
inline const QString TranscriptMetadataDidChange = QStringLiteral("TalvaronTranscriptMetadataDidChange");

// User-info key of PreferencesDidChange: the settings key that was written.
inline const QString KeyUserInfo = QStringLiteral("key");

}  // namespace tv::Notifications
