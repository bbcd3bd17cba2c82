#include "app/LogText.h"

#include "base/TextMetrics.h"

namespace tv::LogText {

QString quoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar ch : text) {
        switch (ch.unicode()) {
            case u'"':
                out += QStringLiteral("\\\"");
                break;
            case u'\\':
                out += QStringLiteral("\\\\");
                break;
            case u'\n':
                out += QStringLiteral("\\n");
                break;
            case u'\r':
                out += QStringLiteral("\\r");
                break;
            case u'\t':
                out += QStringLiteral("\\t");
                break;
            case u'\0':
                out += QStringLiteral("\\0");
                break;
            default:
                if (ch.category() == QChar::Other_Control) {
                    out += QStringLiteral("\\u{") + QString::number(ch.unicode(), 16) + QLatin1Char('}');
                } else {
                    out += ch;
                }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString quotedPrefix(const QString& text, int maxCharacters) {
    return quoted(TextMetrics::leadingCharacters(text, maxCharacters));
}

}  // namespace tv::LogText
