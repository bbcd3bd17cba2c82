#include "refinement/ModelReply.h"

#include <QRegularExpression>

namespace tv {

QString cleanModelReply(const QString& reply) {
    static const QRegularExpression kThinkBlock(QStringLiteral("<think>[\\s\\S]*?</think>"));
    QString t = reply;
    t.remove(kThinkBlock);
    const QString close = QStringLiteral("</think>");
    const QString open = QStringLiteral("<think>");
    if (const qsizetype last = t.lastIndexOf(close); last >= 0)
        t = t.mid(last + close.size());
    else if (const qsizetype first = t.indexOf(open); first >= 0)
        t = t.left(first);
    t = t.trimmed();
    if (t.startsWith(QLatin1String("```"))) {
        const qsizetype lf = t.indexOf(u'\n');
        if (lf >= 0) t.remove(0, lf + 1);
        if (t.endsWith(QLatin1String("```"))) t.chop(3);
        t = t.trimmed();
    }
    return t;
}

}  // namespace tv
