#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tv::atspi {

// What an application's text offsets count. The AT-SPI rule is code points, but Qt counts
// UTF-16 code units.
enum class OffsetUnit { CodePoints, Utf16 };

// Judged from the application's own count of `text`: a count that matches the UTF-16 length but
// not the code-point count can only be UTF-16. Anything else (including a text without
// surrogate pairs, where both agree) is read as code points.
OffsetUnit offsetUnitFor(const QString& text, qsizetype reportedCount);

// The number of code points; an unpaired surrogate counts as one.
qsizetype codePointCount(const QString& text);

// An application offset into `text` as a UTF-16 offset. Past the end, each unit beyond counts
// as one code unit, so a stale offset stays past the end. Negative offsets give none.
std::optional<qsizetype> toUtf16(const QString& text, qsizetype offset, OffsetUnit unit);

// A UTF-16 offset into `text` as the application's offset; the reverse of toUtf16. An offset
// that falls between the two halves of a surrogate pair, or a negative one, gives none.
std::optional<qsizetype> fromUtf16(const QString& text, qsizetype utf16Offset, OffsetUnit unit);

}  // namespace tv::atspi
