#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

namespace tv {

// The bundled monochrome symbols (":/settings/icons/<name>.svg").
QString symbolPath(const QString& name);
// The symbol drawn in one colour, at 16 logical pixels unless told.
QIcon symbolIcon(const QString& name, const QColor& color, int size = 16);

// Secondary text and icons: the palette's placeholder colour. Accent: its highlight.
QColor secondaryColor(const QPalette& palette);
QColor accentColor(const QPalette& palette);

// Fills the widget with its palette's base colour, the corners rounded 10: the box of a card or
// a playground lane.
void paintBaseBox(QWidget* widget);

// The delete button of every list row: one trash symbol, one colour, one size.
inline constexpr int kTrashIconSize = 14;
QIcon trashIcon(const QPalette& palette);

enum class TextStyle { Title2, Headline, Body, BodyMedium, Callout, Caption };

// A plain-text label in one of the named styles, word-wrapped except for single-line styles.
QLabel* styledLabel(const QString& text, TextStyle style, bool secondary, QWidget* parent = nullptr);
void applyTextStyle(QWidget* widget, TextStyle style, bool secondary);

}  // namespace tv
