#include "CredentialText.h"

namespace tv {

std::optional<QString> headerSafeCredential(const QString& key) {
    QString trimmed = key.trimmed();
    for (const QChar c : trimmed) {
        const auto u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            return std::nullopt;
        }
    }
    return trimmed;
}

}  // namespace tv
