#include "config/PolishPreset.h"

namespace tv {

QString rawValue(PolishPreset p) {
    switch (p) {
        case PolishPreset::Verbatim:
            return QStringLiteral("verbatim");
        case PolishPreset::Minimal:
            return QStringLiteral("minimal");
        case PolishPreset::Shape:
            return QStringLiteral("shape");
        case PolishPreset::MinimalTranslate:
            return QStringLiteral("minimalTranslate");
        case PolishPreset::ShapeTranslate:
            return QStringLiteral("shapeTranslate");
        case PolishPreset::Edit:
            return QStringLiteral("edit");
    }
    return {};
}

QString displayName(PolishPreset p) {
    switch (p) {
        case PolishPreset::Verbatim:
            return QStringLiteral("Verbatim");
        case PolishPreset::Minimal:
            return QStringLiteral("Minimal");
        case PolishPreset::Shape:
            return QStringLiteral("Shape");
        case PolishPreset::MinimalTranslate:
            return QStringLiteral("Minimal-Translate");
        case PolishPreset::ShapeTranslate:
            return QStringLiteral("Shape-Translate");
        case PolishPreset::Edit:
            return QStringLiteral("Edit");
    }
    return {};
}

QString subtitle(PolishPreset p) {
    switch (p) {
        case PolishPreset::Verbatim:
            return QStringLiteral(
                "No LLM. Paste exactly what the ASR produced. Inserts at cursor, or replaces your "
                "selection.");
        case PolishPreset::Minimal:
            return QStringLiteral(
                "Fix obvious ASR errors only; output is your spoken text. Inserts at cursor, or replaces "
                "your "
                "selection. (To MODIFY a selection rather than replace it, use Edit.)");
        case PolishPreset::Shape:
            return QStringLiteral(
                "Allow restructuring. Produce a tidied written version in the source language.");
        case PolishPreset::MinimalTranslate:
            return QStringLiteral("Translate faithfully into the target language, preserving your phrasing.");
        case PolishPreset::ShapeTranslate:
            return QStringLiteral(
                "Translate with restructuring permitted. More natural target-language output.");
        case PolishPreset::Edit:
            return QStringLiteral(
                "Your spoken words are an INSTRUCTION (not the text). LLM modifies the selection (or whole "
                "field) "
                "per the instruction. Use this for 'translate this', 'fix the typo', 'change X to Y', etc.");
    }
    return {};
}

bool runsLLM(PolishPreset p) { return p != PolishPreset::Verbatim; }

bool outputsTranslation(PolishPreset p) {
    return p == PolishPreset::MinimalTranslate || p == PolishPreset::ShapeTranslate;
}

std::optional<QString> promptFileName(PolishPreset p) {
    switch (p) {
        case PolishPreset::Verbatim:
            return std::nullopt;
        case PolishPreset::Minimal:
            return QStringLiteral("minimal");
        case PolishPreset::Shape:
            return QStringLiteral("shape");
        case PolishPreset::MinimalTranslate:
            return QStringLiteral("minimal_translate");
        case PolishPreset::ShapeTranslate:
            return QStringLiteral("shape_translate");
        case PolishPreset::Edit:
            return QStringLiteral("edit");
    }
    return std::nullopt;
}

const QList<PolishPreset>& polishPresetDisplayOrder() {
    static const QList<PolishPreset> order(allCases<PolishPreset>().begin(), allCases<PolishPreset>().end());
    return order;
}

}  // namespace tv
