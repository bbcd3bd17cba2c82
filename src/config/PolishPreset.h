#pragma once

#include "config/EnumCases.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace tv {

// The built-in styles. Raw values are the case names and key every per-style setting.
enum class PolishPreset {
    Verbatim,
    Minimal,
    Shape,
    MinimalTranslate,
    ShapeTranslate,
    Edit,
};

template <>
struct EnumCases<PolishPreset> {
    static constexpr std::array all{PolishPreset::Verbatim,       PolishPreset::Minimal,
                                    PolishPreset::Shape,          PolishPreset::MinimalTranslate,
                                    PolishPreset::ShapeTranslate, PolishPreset::Edit};
};

QString rawValue(PolishPreset p);
inline QString id(PolishPreset p) { return rawValue(p); }
QString displayName(PolishPreset p);
// One sentence shown under the style in the styles pane.
QString subtitle(PolishPreset p);
bool runsLLM(PolishPreset p);
bool outputsTranslation(PolishPreset p);
// Name of the text resource with the style's system prompt; none for verbatim.
std::optional<QString> promptFileName(PolishPreset p);

// The order menus and the settings window list the styles in (declaration order).
const QList<PolishPreset>& polishPresetDisplayOrder();

inline size_t qHash(PolishPreset p, size_t seed = 0) { return ::qHash(static_cast<int>(p), seed); }

}  // namespace tv
