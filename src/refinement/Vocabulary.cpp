#include "refinement/Vocabulary.h"

#include "base/TextMetrics.h"
#include "config/DataLocation.h"

#include <QSet>

namespace tv {

namespace {

const QStringList kVocabularyHeader = {
    QStringLiteral("# Talvaron vocabulary"),
    QStringLiteral("# One entry per line. Edited via Preferences > Dictionary."),
};

const QString kPromptPrefix = QStringLiteral("Vocabulary: ");

std::optional<QString> term(const QString& line) { return line; }
QString line(const QString& term) { return term; }

}  // namespace

Vocabulary::Vocabulary(std::optional<QString> filePath)
    : DictionaryList(filePath ? *filePath : defaultFilePath(), kVocabularyHeader, defaultFileText(), &term, &line) {}

QString Vocabulary::defaultFilePath() { return DataLocation::rootDirectory() + QStringLiteral("/vocabulary.txt"); }

QString Vocabulary::defaultFileText() {
    return QStringList{
        QStringLiteral("# Talvaron vocabulary"),
        QStringLiteral("# One entry per line. Lines starting with # are comments."),
        QStringLiteral("# These entries are fed to Whisper as a decoder prompt, biasing it toward the"),
        QStringLiteral("# spellings you want for names, product names, acronyms, and domain jargon."),
        QStringLiteral("#"),
        QStringLiteral("# Example:"),
        QStringLiteral("# PostgreSQL"),
        QStringLiteral("# Kubernetes"),
        QStringLiteral("# LibreOffice"),
        QStringLiteral("# Manila"),
        QStringLiteral("# Talvaron"),
    }
        .join(u'\n');
}

std::optional<QString> Vocabulary::setEntries(const QStringList& newEntries) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& raw : newEntries) {
        const QString term = DictionaryFile::trimSpacesAndTabs(raw);
        if (term.isEmpty()) continue;
        const QString key = term.toLower();
        if (seen.contains(key)) continue;
        seen.insert(key);
        kept.append(term);
    }
    return store(kept);
}

bool Vocabulary::fileCanHold(const QString& term) {
    return !DictionaryFile::trimSpacesAndTabs(term).startsWith(u'#') && !DictionaryFile::holdsLineSeparator(term);
}

QString Vocabulary::initialPromptText() {
    reloadIfChanged();
    QStringList kept;
    for (const QString& entry : std::as_const(items_)) {
        QStringList candidate = kept;
        candidate.append(entry);
        if (TextMetrics::characterCount(kPromptPrefix + candidate.join(QStringLiteral(", "))) >= kPromptCharacterCap)
            break;
        kept = std::move(candidate);
    }
    if (kept.isEmpty()) return {};
    return kPromptPrefix + kept.join(QStringLiteral(", ")) + u'.';
}

}  // namespace tv
