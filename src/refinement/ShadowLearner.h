#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tv {

// One observed pair of recognised and polished text.
struct ShadowCandidate {
    QString from;
    QString to;
    qint64 occurrences = 1;
    QDateTime firstSeen;
    QDateTime lastSeen;
    bool promoted = false;
    bool rejected = false;

    friend bool operator==(const ShadowCandidate&, const ShadowCandidate&) = default;
};

// A pair seen often enough to be offered as a word replacement.
struct LearningSuggestion {
    QString from;
    QString to;
    qint64 occurrences = 0;
    QDateTime firstSeen;
    QDateTime lastSeen;

    // from, U+2192, to.
    QString id() const { return from + QChar(0x2192) + to; }
    friend bool operator==(const LearningSuggestion&, const LearningSuggestion&) = default;
};

// Watches how the polish rewrites recognised text and offers substitutions that keep coming back
// as word replacements. Counts survive restarts in "shadow_learning.json". One per process, GUI
// thread only; every change is saved when it happens.
class ShadowLearner {
public:
    static constexpr int kCandidateCap = 500;
    static constexpr int kSuggestAt = 3;
    static constexpr int kMaxMiddleTokens = 4;
    static constexpr int kMaxSideCharacters = 32;

    using Clock = std::function<QDateTime()>;

    // Without a path the file is "shadow_learning.json" in the data root as it is now.
    explicit ShadowLearner(std::optional<QString> storagePath = std::nullopt, Clock clock = {});
    ShadowLearner(const ShadowLearner&) = delete;
    ShadowLearner& operator=(const ShadowLearner&) = delete;

    static QString defaultStoragePath();
    const QString& storagePath() const { return storagePath_; }

    // One sighting: the text the polisher was given and its answer.
    void record(const QString& raw, const QString& polished);
    // Most recently seen first.
    const QList<LearningSuggestion>& pendingSuggestions() const { return pending_; }
    void acceptSuggestion(const LearningSuggestion& suggestion);
    void rejectSuggestion(const LearningSuggestion& suggestion);
    void clearAll();
    // Drops what it holds and reads the file again as at construction; writes nothing. After
    // Clear All: a link or folder left at the path is not ours to write.
    void reload();

    // Keyed by candidateKey(); read-only view for the dictionary pane and tests.
    const QHash<QString, ShadowCandidate>& candidates() const { return candidates_; }

    static QStringList tokenize(const QString& text);
    static std::optional<std::pair<QString, QString>> extractSubstitution(const QString& raw, const QString& polished);
    static bool isReasonableCandidate(const QString& from, const QString& to);
    // Lowercased from, U+0000, lowercased to (in composed form, so equivalent spellings meet).
    static QString candidateKey(const QString& from, const QString& to);
    // A grapheme cluster with a scalar in U+4E00..U+9FFF or U+3400..U+4DBF.
    static bool isCJK(QStringView character);
    static QString joinTokens(const QStringList& tokens);

    // The file's text for a map of candidates, and back (strict: none on any defect).
    static QByteArray encode(const QHash<QString, ShadowCandidate>& candidates);
    static std::optional<QHash<QString, ShadowCandidate>> decode(const QByteArray& bytes);

private:
    void load();
    // False (and an error line) when the file could not take the change.
    bool save();
    // Posts the change only when it was saved.
    void recomputePending(bool saved);
    void evictIfOverCap();
    void mark(const LearningSuggestion& suggestion, bool promoted);

    QString storagePath_;
    Clock clock_;
    QHash<QString, ShadowCandidate> candidates_;
    QList<LearningSuggestion> pending_;
    // The file existed at start-up but could not be read: set aside before the first save.
    bool unreadableOnDisk_ = false;
};

}  // namespace tv
