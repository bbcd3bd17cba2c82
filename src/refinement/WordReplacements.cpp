/*
 * Turns lines of the form "pattern => replacement" into compiled rules and runs them one after
 * another over a text. parse splits a line and reads its flags; the rule constructor builds the
 * expression and, for a regex rule, a pre-split replacement template, so applyTo only has to match
 * and concatenate. apply reloads the list if the file changed, then feeds each rule the output of
 * the one before it. serialize and fileCanHold mirror parse, so a change to the line syntax
 * touches all three.
 */
#include "refinement/WordReplacements.h"

#include "config/DataLocation.h"

#include <QRegularExpressionMatchIterator>

#include <vector>

namespace tv {

namespace {

const QStringList kWordReplacementsHeader = {
    QStringLiteral("# Talvaron word replacements"),
    QStringLiteral("# Edited via Preferences > Dictionary. Format: pattern => replacement"),
    QStringLiteral("# Add `| case` for case-sensitive matching, /.../ for raw regex."),
};

const QString kArrow = QStringLiteral("=>");

// Scripts written without spaces between words: a rule's end in one of them has no word edge to
// look for, and its characters beside a rule are no word going on (ICU breaks between an
// ideograph and a Latin letter too).
const QString kUnspacedScript = QStringLiteral(
    R"([\p{Han}\p{Hiragana}\p{Katakana}\p{Bopomofo}\p{Yi}\p{Thai}\p{Lao}\p{Khmer}\p{Myanmar}\p{Tibetan}])");

// ICU's word characters of the spaced scripts, which its "\b" tells apart: PCRE2 leaves marks
// out of "\w", so a literal rule ending in a vowel sign would never see a boundary after it.
// Format characters count too, since ICU looks through them.
const QString kWordClass =
    QStringLiteral("(?!") + kUnspacedScript + QStringLiteral(R"()[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Cf}])");

// A letter or number of a script that puts spaces between words: a rule ending in one is bounded.
bool isSpacedWordCharacter(const QString& codePoint) {
    // Built on the first call and kept. The anchors admit a single code point, so callers pass a
    // whole surrogate pair; "c" and "7" match, "+" does not.
    static const QRegularExpression re(QStringLiteral("^(?!") + kUnspacedScript + QStringLiteral(R"()[\p{Alphabetic}\p{N}]$)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re.match(codePoint).hasMatch();
}

// A letter outside the Basic Multilingual Plane takes two UTF-16 units, and half of it is no
// letter. An empty string comes back empty.
QString firstCodePoint(const QString& s) {
    if (s.size() > 1 && s.at(0).isHighSurrogate() && s.at(1).isLowSurrogate()) return s.left(2);
    return s.left(1);
}

QString lastCodePoint(const QString& s) {
    const qsizetype n = s.size();
    if (n > 1 && s.at(n - 1).isLowSurrogate() && s.at(n - 2).isHighSurrogate()) return s.right(2);
    return s.right(1);
}

struct Flags {
    QString replacement;
    bool caseSensitive = false;
    bool autoLearned = false;
};

// Cuts the text at its first "|": the part before it is the replacement, the rest is split into
// flag words, read in any letter case. "iOS | Case | auto" gives "iOS" with both flags set;
// unknown words are ignored. Without a bar the text comes back untrimmed, so parse trims it
// beforehand.
Flags extractFlags(const QString& text) {
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0) return {text, false, false};
    Flags flags{DictionaryFile::trimSpacesAndTabs(text.left(bar)), false, false};
    for (const QString& raw : text.mid(bar + 1).toLower().split(u'|', Qt::SkipEmptyParts)) {
        const QString word = DictionaryFile::trimSpacesAndTabs(raw);
        if (word == QStringLiteral("case")) flags.caseSensitive = true;
        if (word == QStringLiteral("auto")) flags.autoLearned = true;
    }
    return flags;
}

}  // namespace

struct WordReplacementRule::Matcher {
    // One piece of a regex rule's template: literal text, or a group (group >= 0).
    struct Piece {
        QString text;
        // -1 marks literal text, 0 is the whole match, and -2 a group the expression does not
        // have, which inserts nothing.
        int group = -1;
    };

    QString expression;
    QRegularExpression re;
    bool valid = false;
    bool literal = true;
    QString literalReplacement;
    std::vector<Piece> pieces;

    // Splits the template once, so that applyTo need not scan it again for each match. With one
    // group, "$12" becomes group 1 and the text "2"; with twelve it becomes group 12.
    void parseTemplate(const QString& t, int groups) {
        QString text;
        const qsizetype n = t.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = t.at(i);
            if (c == u'\\') {
                text += i + 1 < n ? t.at(++i) : c;
                continue;
            }
            if (c != u'$') {
                text += c;
                continue;
            }
            // "$" and the longest run of digits that still names a group; a first digit beyond
            // the groups names a group that never matched, and a "$" without a digit is itself.
            qsizetype j = i + 1;
            if (j >= n || !t.at(j).isDigit()) {
                text += c;
                continue;
            }
            int group = t.at(j++).digitValue();
            // Checking the next value against the group count before taking it also keeps a long
            // run of digits from overflowing the int.
            while (group <= groups && j < n && t.at(j).isDigit() && group * 10 + t.at(j).digitValue() <= groups)
                group = group * 10 + t.at(j++).digitValue();
            if (!text.isEmpty()) pieces.push_back({std::move(text), -1});
            text.clear();
            pieces.push_back({QString(), group > groups ? -2 : group});
            // The loop's own increment then lands on the first character after the digits.
            i = j - 1;
        }
        if (!text.isEmpty()) pieces.push_back({std::move(text), -1});
    }
};

WordReplacementRule::WordReplacementRule(QString pattern, QString replacement, bool isRegex, bool caseSensitive, bool autoLearned)
    : pattern_(std::move(pattern)),
      replacement_(std::move(replacement)),
      isRegex_(isRegex),
      caseSensitive_(caseSensitive),
      autoLearned_(autoLearned) {
    // Filled in here and const once stored, so copies of a rule can share one matcher.
    auto m = std::make_shared<Matcher>();
    m->literal = !isRegex_;
    if (isRegex_) {
        m->expression = pattern_;
    } else if (!pattern_.isEmpty()) {
        m->expression = QRegularExpression::escape(pattern_);
        // The edges are added after escaping, since they are expression syntax themselves. "git"
        // gets both and so leaves "github" alone; "c++" gets only the left one and still matches
        // in "c++11".
        if (isSpacedWordCharacter(firstCodePoint(pattern_)))
            m->expression.prepend(QStringLiteral("(?<!") + kWordClass + u')');
        if (isSpacedWordCharacter(lastCodePoint(pattern_))) m->expression.append(QStringLiteral("(?!") + kWordClass + u')');
    }
    // The empty expression matches between every two characters: it never compiles here.
    if (!m->expression.isEmpty()) {
        QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
        if (!caseSensitive_) options |= QRegularExpression::CaseInsensitiveOption;
        m->re = QRegularExpression(m->expression, options);
        m->valid = m->re.isValid();
        // The capture count is known only for a valid expression, so the template is parsed after
        // this check.
        if (m->valid) {
            m->re.optimize();
            if (isRegex_)
                m->parseTemplate(replacement_, m->re.captureCount());
            else
                m->literalReplacement = replacement_;
        }
    }
    matcher_ = std::move(m);
}

const QRegularExpression* WordReplacementRule::compiled() const {
    return matcher_ && matcher_->valid ? &matcher_->re : nullptr;
}

QString WordReplacementRule::expressionText() const { return matcher_ ? matcher_->expression : QString(); }

// Copies the stretches between matches and puts the replacement in place of each match. Matches
// are found in the original text, so a rule never works on its own output: "a => a a" turns "a"
// into "a a" and stops.
QString WordReplacementRule::applyTo(const QString& text) const {
    if (!matcher_ || !matcher_->valid) return text;
    const Matcher& m = *matcher_;
    QRegularExpressionMatchIterator it = m.re.globalMatch(text);
    if (!it.hasNext()) return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    const QStringView view(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += view.sliced(last, match.capturedStart() - last);
        if (m.literal) {
            out += m.literalReplacement;
        } else {
            for (const auto& piece : m.pieces) {
                if (piece.group == -1)
                    out += piece.text;
                else if (piece.group >= 0)
                    out += match.capturedView(piece.group);
            }
        }
        last = match.capturedEnd();
    }
    out += view.sliced(last);
    return out;
}

QString WordReplacements::defaultFilePath() {
    return DataLocation::rootDirectory() + QStringLiteral("/word_replacements.txt");
}

QString WordReplacements::defaultFileText() {
    return QStringList{
        QStringLiteral("# Talvaron word replacements"),
        QStringLiteral("# Format: pattern => replacement"),
        QStringLiteral("# Add `| case` for case-sensitive matching, `/.../ => repl` for raw regex."),
        QStringLiteral("# Rules run in order. Empty lines and `#` lines are ignored."),
        QStringLiteral("#"),
        QStringLiteral("# Examples (uncomment to enable):"),
        QStringLiteral("# wechat => WeChat"),
        QStringLiteral("# i o s => iOS"),
        QStringLiteral("# mac os => macOS"),
        QStringLiteral("# github => GitHub"),
        QStringLiteral("# ttyl => talk to you later"),
        QStringLiteral("# /\\bvisual studio\\b/ => Visual Studio"),
    }
        .join(u'\n');
}

WordReplacements::WordReplacements(std::optional<QString> filePath)
    : DictionaryList(filePath ? *filePath : defaultFilePath(), kWordReplacementsHeader, defaultFileText(), &parse, &serialize) {}

QString WordReplacements::apply(const QString& text) {
    reloadIfChanged();
    QString result = text;
    // Order matters: with "foo => bar" before "bar => baz", "foo" ends as "baz"; the other way
    // round it ends as "bar".
    for (const Rule& rule : std::as_const(items_)) result = rule.applyTo(result);
    return result;
}

QList<ReplacementHint> WordReplacements::replacementHints() const {
    QList<ReplacementHint> hints;
    for (const Rule& rule : items_)
        if (!rule.isRegex()) hints.append({rule.pattern(), rule.replacement()});
    return hints;
}

std::optional<WordReplacements::Rule> WordReplacements::parse(const QString& line) {
    const qsizetype arrow = line.indexOf(kArrow);
    if (arrow < 0) return std::nullopt;
    const QString left = DictionaryFile::trimSpacesAndTabs(line.left(arrow));
    const Flags flags = extractFlags(DictionaryFile::trimSpacesAndTabs(line.mid(arrow + kArrow.size())));
    // A leading slash commits the line to being a regex: without a closing slash before the arrow
    // it gives no rule, not a literal one. The size check keeps a lone "/" from counting as both
    // delimiters.
    if (line.startsWith(u'/')) {
        if (left.size() < 2 || !left.startsWith(u'/') || !left.endsWith(u'/')) return std::nullopt;
        // The file has no place for a regex rule's case flag: it always reads case-insensitive.
        return Rule(left.mid(1, left.size() - 2), flags.replacement, true, false, flags.autoLearned);
    }
    if (left.isEmpty()) return std::nullopt;
    return Rule(left, flags.replacement, false, flags.caseSensitive, flags.autoLearned);
}

// Writes the form parse reads, for example "ios => iOS | case | auto". Nothing is escaped, so a
// rule that fileCanHold refuses may read back differently.
QString WordReplacements::serialize(const Rule& rule) {
    QString line = rule.isRegex() ? u'/' + rule.pattern() + u'/' : rule.pattern();
    line += QStringLiteral(" => ") + rule.replacement();
    QStringList flags;
    if (!rule.isRegex() && rule.caseSensitive()) flags.append(QStringLiteral("case"));
    if (rule.autoLearned()) flags.append(QStringLiteral("auto"));
    if (!flags.isEmpty()) line += QStringLiteral(" | ") + flags.join(QStringLiteral(" | "));
    return line;
}

bool WordReplacements::fileCanHold(const Rule& rule) {
    const QString pattern = DictionaryFile::trimSpacesAndTabs(rule.pattern());
    // parse would split at an arrow inside the pattern, and extractFlags would cut the replacement
    // at a bar. A bar in the pattern is fine, since flags are looked for only after the arrow.
    if (pattern.isEmpty() || pattern.contains(kArrow) || rule.replacement().contains(u'|')) return false;
    // A literal starting with "/" would be taken for a regex and one starting with "#" for a
    // comment; a regex line begins with its own slash.
    if (!rule.isRegex() && (pattern.startsWith(u'/') || pattern.startsWith(u'#'))) return false;
    return !DictionaryFile::holdsLineSeparator(rule.pattern()) && !DictionaryFile::holdsLineSeparator(rule.replacement());
}

}  // namespace tv
