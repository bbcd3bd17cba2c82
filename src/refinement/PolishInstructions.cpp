#include "refinement/PolishInstructions.h"

#include "base/Logger.h"
#include "config/PreferencesStore.h"
#include "refinement/AppContextPreset.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>

namespace tv::PolishInstructions {
namespace {

constexpr int kMaxVocabularyTerms = 60;
constexpr int kMaxAliasHints = 30;
constexpr int kMaxReplacementHints = 30;
const QString kPromptDirectory = QStringLiteral(":/prompts");
const QString kPlaceholder = QStringLiteral("{{target_language}}");

QString fallbackText(PolishPreset preset) {
    return QStringLiteral("Polish the user's dictated text. Apply the ") + displayName(preset) +
           QStringLiteral(" intensity. Output only the polished text.");
}

// Filled once per process (a function-local static: thread-safe one-time initialisation).
const QHash<PolishPreset, QString>& promptCache() {
    static const QHash<PolishPreset, QString> cache = [] {
        QHash<PolishPreset, QString> out;
        for (PolishPreset p : EnumCases<PolishPreset>::all) {
            const auto file = promptFileName(p);
            if (!file) continue;
            out.insert(p, loadPrompt(kPromptDirectory, *file, fallbackText(p)));
        }
        return out;
    }();
    return cache;
}

QString cachedDefault(PolishPreset preset) { return promptCache().value(preset); }

bool translates(const PolishContext& context) { return context.preset.outputsTranslation(); }

QString substituteTemplate(QString text, const PolishContext& context) {
    if (translates(context) && context.targetLanguage)
        text.replace(kPlaceholder, humanLanguageName(*context.targetLanguage));
    return text;
}

QString body(const PolishContext& context) {
    if (context.inlinePromptOverride && !context.inlinePromptOverride->isEmpty())
        return substituteTemplate(*context.inlinePromptOverride, context);
    if (const auto customID = context.preset.customID()) {
        const auto custom = PreferencesStore::shared().customPreset(*customID);
        return substituteTemplate(custom ? custom->prompt : QString(), context);
    }
    const PolishPreset preset = *context.preset.builtInPreset();
    if (preset == PolishPreset::Verbatim) return {};
    QString text = PreferencesStore::shared().promptOverride(context.preset);
    if (text.isEmpty()) text = cachedDefault(preset);
    return substituteTemplate(text, context);
}

// An escaped literal on one line.
QString quoted(const QString& x) {
    QString out;
    out.reserve(x.size() + 2);
    out += u'"';
    for (const QChar c : x) {
        const char16_t u = c.unicode();
        switch (u) {
            case u'\\': out += QLatin1String("\\\\"); break;
            case u'"': out += QLatin1String("\\\""); break;
            case u'\'': out += QLatin1String("\\'"); break;
            case 0: out += QLatin1String("\\0"); break;
            case u'\n': out += QLatin1String("\\n"); break;
            case u'\r': out += QLatin1String("\\r"); break;
            case u'\t': out += QLatin1String("\\t"); break;
            default:
                if (u < 0x20 || u == 0x7F)
                    out += QLatin1String("\\u{") +
                           QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0')) + u'}';
                else
                    out += c;
        }
    }
    out += u'"';
    return out;
}

QString hintLines(const auto& hints, int cap) {
    QString out;
    for (qsizetype i = 0; i < hints.size() && i < cap; ++i)
        out += QStringLiteral("\n  \"") + hints[i].from + QStringLiteral("\" \u2192 \"") + hints[i].to + u'"';
    return out;
}

std::optional<QString> domainTermsBlock(const PolishContext& context) {
    const QList<QString> terms = context.vocabularyTerms.mid(0, kMaxVocabularyTerms);
    if (terms.isEmpty() && context.aliasHints.isEmpty() && context.replacementHints.isEmpty()) return std::nullopt;
    QStringList sections;
    if (!terms.isEmpty())
        sections << QStringLiteral("User's vocabulary \u2014 preserve these spellings exactly when present in the "
                                   "input. Never auto-\"correct\" them away:\n") +
                        terms.join(QStringLiteral(", ")) + u'.';
    if (!context.aliasHints.isEmpty())
        sections << QStringLiteral("Likely ASR confusions \u2014 common mishearings the user wants fixed when "
                                   "context fits. Apply ONLY when the surrounding context matches the right-hand "
                                   "meaning; if the input clearly means the original (left-hand) form, keep it "
                                   "as-is:") +
                        hintLines(context.aliasHints, kMaxAliasHints);
    if (!context.replacementHints.isEmpty())
        sections << QStringLiteral("Exact substitutions \u2014 apply literally on every occurrence regardless of "
                                   "context. Never reverse these:") +
                        hintLines(context.replacementHints, kMaxReplacementHints);
    return sections.join(QStringLiteral("\n\n"));
}

QString contextSuffix(const PolishContext& context) {
    QStringList blocks;
    if (context.frontmostBundleID) {
        blocks << (appContextPreset(context.frontmostBundleID) == AppContextPreset::Casual
                       ? QStringLiteral("Context: pasted into a casual chat app. Use casual register; keep "
                                        "contractions.")
                       : QStringLiteral("Context: pasted into a formal app (mail, doc). Favor complete "
                                        "sentences and standard punctuation."));
    }
    if (context.language) {
        blocks << (translates(context) ? QStringLiteral("Source language hint: ")
                                       : QStringLiteral("Detected language: ")) +
                      *context.language + u'.';
    }
    if (!context.preset.isEdit() && context.fieldContext) {
        const QString before = context.fieldContext->precedingText(500).value_or(QString());
        const QString after = context.fieldContext->followingText(200).value_or(QString());
        if (!before.isEmpty() || !after.isEmpty()) {
            QString block = QStringLiteral(
                "Surrounding text context (HINT ONLY \u2014 do not echo into your output):");
            if (!before.isEmpty()) block += QStringLiteral("\nText before the cursor: ") + quoted(before);
            if (!after.isEmpty()) block += QStringLiteral("\nText after the cursor: ") + quoted(after);
            blocks << block;
        }
    }
    if (const auto terms = domainTermsBlock(context)) blocks << *terms;
    if (context.autoSpaceCJKLatin)
        blocks << QStringLiteral(
            "Spacing \u2014 when the input mixes CJK with Latin / digit characters, insert a single ASCII "
            "space between adjacent CJK\u2194Latin/digit runs where missing, and collapse runs of multiple "
            "ASCII spaces to one. Apply only at the boundary; do not insert spaces inside a single-script "
            "run, and do not touch CJK-only or Latin-only text.");
    return blocks.join(u'\n');
}

// The edit envelope's markers. Text inside the envelope that carries one (in any letter case)
// would end the envelope early and pose as instructions; the brackets become parentheses.
QString neutraliseMarkers(QString text) {
    static const QRegularExpression kMarker(QStringLiteral("\\[(/?(?:CURRENT TEXT|INSTRUCTION))\\]"),
                                            QRegularExpression::CaseInsensitiveOption);
    return text.replace(kMarker, QStringLiteral("(\\1)"));
}

}  // namespace

QString loadPrompt(const QString& directory, const QString& name, const QString& fallback) {
    const QString fileName = name + QStringLiteral(".txt");
    QFile file(directory + u'/' + fileName);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (!decoder.hasError() && file.error() == QFile::NoError) return text.trimmed();
    }
    Logger::error(QStringLiteral("Prompt resource ") + fileName +
                  QStringLiteral(" not found in bundle; using built-in fallback"));
    return fallback;
}

QString humanLanguageName(const QString& code) {
    const QString lower = code.toLower();
    if (lower == QLatin1String("zh-tw") || lower == QLatin1String("zh_tw") || lower == QLatin1String("zh-hant"))
        return QStringLiteral("Traditional Chinese");
    const QStringList pieces = lower.split(u'-', Qt::SkipEmptyParts);
    const QString base = pieces.isEmpty() ? lower : pieces.first();
    static const QHash<QString, QString> kNames = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("zh"), QStringLiteral("Simplified Chinese")},
        {QStringLiteral("ja"), QStringLiteral("Japanese")},
        {QStringLiteral("ko"), QStringLiteral("Korean")},
        {QStringLiteral("es"), QStringLiteral("Spanish")},
        {QStringLiteral("fr"), QStringLiteral("French")},
        {QStringLiteral("de"), QStringLiteral("German")},
        {QStringLiteral("it"), QStringLiteral("Italian")},
        {QStringLiteral("pt"), QStringLiteral("Portuguese")},
        {QStringLiteral("ru"), QStringLiteral("Russian")},
        {QStringLiteral("ar"), QStringLiteral("Arabic")},
        {QStringLiteral("hi"), QStringLiteral("Hindi")},
        {QStringLiteral("fil"), QStringLiteral("Filipino (Tagalog)")},
        {QStringLiteral("tl"), QStringLiteral("Filipino (Tagalog)")},
        {QStringLiteral("th"), QStringLiteral("Thai")},
        {QStringLiteral("vi"), QStringLiteral("Vietnamese")},
        {QStringLiteral("id"), QStringLiteral("Indonesian")},
        {QStringLiteral("ms"), QStringLiteral("Malay")},
    };
    const auto it = kNames.constFind(base);
    return it != kNames.cend() ? *it : code;
}

QString systemPrompt(const PolishContext& context) {
    const QString b = body(context);
    const QString suffix = contextSuffix(context);
    if (suffix.isEmpty()) return b;
    return b + QStringLiteral("\n\n") + suffix;
}

QString userMessage(const QString& text, const PolishContext& context) {
    if (!context.preset.isEdit()) return text;
    const QString target =
        context.fieldContext ? context.fieldContext->editTarget().value_or(QString()) : QString();
    return QStringLiteral("[CURRENT TEXT]\n") + neutraliseMarkers(target) +
           QStringLiteral("\n[/CURRENT TEXT]\n\n[INSTRUCTION]\n") + neutraliseMarkers(text) +
           QStringLiteral("\n[/INSTRUCTION]");
}

QString defaultPromptBody(PolishPreset preset) {
    if (preset == PolishPreset::Verbatim) return {};
    return cachedDefault(preset);
}

QString defaultPromptBody(const PresetIdentity& identity) {
    if (const auto preset = identity.builtInPreset()) return defaultPromptBody(*preset);
    const auto custom = PreferencesStore::shared().customPreset(*identity.customID());
    return custom ? custom->prompt : QString();
}

}  // namespace tv::PolishInstructions
