#include "config/Polisher.h"

namespace tv {

std::optional<QString> lowestReasoningEffort(const QString& model) {
    const QString m = model.toLower();
    static const QString gpt5 = QStringLiteral("gpt-5");
    if (m.startsWith(gpt5)) {
        const QStringView rest = QStringView(m).mid(gpt5.size());
        if (rest.startsWith(u'.') && !rest.startsWith(u".0")) return QStringLiteral("none");
        return QStringLiteral("minimal");
    }
    if (m.startsWith(u"o1") || m.startsWith(u"o3") || m.startsWith(u"o4")) return QStringLiteral("low");
    return std::nullopt;
}

}  // namespace tv
