#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tv {

// Names the WAV file of each recording: "yyyy-MM-dd'T'HH-mm-ss.SSS-XXXX.wav" in the "audio"
// folder under the data root, stamped in the local time zone of the archive's creation and
// ended by four upper-case hex digits of a fresh UUID. The stamp always uses Gregorian dates
// and ASCII digits. Safe to use from any thread.
class AudioArchive {
public:
    using Clock = std::function<QDateTime()>;

    AudioArchive();
    // For tests: a fixed zone and clock.
    AudioArchive(QTimeZone zone, Clock clock);

    // The "audio" folder under the current data root; resolved on every call, so a changed
    // data root applies to the next recording.
    static QString defaultDirectory();

    // The absolute path of a new recording file in defaultDirectory(), which it creates with
    // any missing parents (a failure is left to the writer to report). Creates no file; two
    // calls in the same millisecond differ only by the random digits.
    QString newAudioFileURL() const;

    // A bare file name: not empty, no path separator, not "." or "..".
    static bool isPlainFileName(const QString& name);
    // The path of the recording `name` in defaultDirectory(). Names come from data files, so
    // anything but a plain file name is refused (none, with an error line) instead of being
    // joined to the folder. Whether the file exists is not checked.
    static std::optional<QString> recordingPath(const QString& name);

private:
    QTimeZone zone_;
    Clock clock_;
};

}  // namespace tv
