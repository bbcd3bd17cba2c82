#include "refinement/SmartCorrections.h"

#include "config/DataLocation.h"

namespace tv {

namespace {

const QStringList kSmartCorrectionsHeader = {
    QStringLiteral("# Talvaron smart corrections"),
    QStringLiteral("# Edited via Preferences > Dictionary. Format: from => to"),
    QStringLiteral("# Add `| auto` to mark a rule as auto-learned."),
    QStringLiteral("# These are LLM hints \u2014 applied only when context fits."),
};

const QString kCorrectionArrow = QStringLiteral("=>");

}  // namespace

QString SmartCorrections::defaultFilePath() {
    return DataLocation::rootDirectory() + QStringLiteral("/smart_corrections.txt");
}

QString SmartCorrections::defaultFileText() {
    return QStringList{
        QStringLiteral("# Talvaron smart corrections"),
        QStringLiteral("# Format: from => to"),
        QStringLiteral("# These are LLM hints \u2014 applied only when surrounding context"),
        QStringLiteral("# fits the right-hand meaning. Use this for homophones and"),
        QStringLiteral("# cross-language confusions ASR consistently makes for words"),
        QStringLiteral("# you actually mean to write differently."),
        QStringLiteral("#"),
        QStringLiteral("# Examples (uncomment to enable):"),
        QStringLiteral("# \u54c8\u9a6c\u65af => Hermes"),
        QStringLiteral("# \u62cd\u68ee => Python"),
    }
        .join(u'\n');
}

SmartCorrections::SmartCorrections(std::optional<QString> filePath)
    : DictionaryList(filePath ? *filePath : defaultFilePath(), kSmartCorrectionsHeader, defaultFileText(), &parse, &serialize) {}

QList<AliasHint> SmartCorrections::aliasHints() const {
    QList<AliasHint> hints;
    for (const Rule& rule : items_) hints.append({rule.from, rule.to});
    return hints;
}

std::optional<SmartCorrections::Rule> SmartCorrections::parse(const QString& line) {
    const qsizetype arrow = line.indexOf(kCorrectionArrow);
    if (arrow < 0) return std::nullopt;
    const QString from = DictionaryFile::trimSpacesAndTabs(line.left(arrow));
    if (from.isEmpty()) return std::nullopt;
    const QString rest = DictionaryFile::trimSpacesAndTabs(line.mid(arrow + kCorrectionArrow.size()));

    QStringList pieces;
    const qsizetype bar = rest.indexOf(u'|');
    for (const QString& piece : bar < 0 ? QStringList{rest} : QStringList{rest.left(bar), rest.mid(bar + 1)}) {
        if (piece.isEmpty()) continue;
        pieces.append(DictionaryFile::trimSpacesAndTabs(piece));
    }
    const QString to = pieces.isEmpty() ? QString() : pieces.first();
    const bool autoLearned = pieces.size() > 1 && pieces.at(1).toLower() == QStringLiteral("auto");
    if (to.isEmpty()) return std::nullopt;
    return Rule{from, to, autoLearned};
}

QString SmartCorrections::serialize(const Rule& rule) {
    QString line = rule.from + QStringLiteral(" => ") + rule.to;
    if (rule.autoLearned) line += QStringLiteral(" | auto");
    return line;
}

bool SmartCorrections::fileCanHold(const Rule& rule) {
    const QString from = DictionaryFile::trimSpacesAndTabs(rule.from);
    const QString to = DictionaryFile::trimSpacesAndTabs(rule.to);
    if (from.isEmpty() || to.isEmpty()) return false;
    if (from.contains(kCorrectionArrow) || from.startsWith(u'#') || to.contains(u'|')) return false;
    return !DictionaryFile::holdsLineSeparator(from) && !DictionaryFile::holdsLineSeparator(to);
}

}  // namespace tv
