#pragma once

#include <QString>

namespace tv::LogText {

// The debug form of a text for log values: wrapped in double quotes, with backslash escapes
// for the double quote, the backslash and control characters (\n, \r, \t, \0, else \u{XX}).
QString quoted(const QString& text);

// quoted() of the first `maxCharacters` user-perceived characters.
QString quotedPrefix(const QString& text, int maxCharacters);

}  // namespace tv::LogText
