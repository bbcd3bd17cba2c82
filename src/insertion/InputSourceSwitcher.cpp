#include "insertion/InputSourceSwitcher.h"

#include "base/Logger.h"

namespace tv::InputSourceSwitcher {

bool isCJK(const InputSource& source) {
    if (source.isKeyboardLayout && !*source.isKeyboardLayout) return false;
    if (source.isASCIICapable && *source.isASCIICapable) return false;
    static const QStringList kLanguages = {"zh", "ja", "ko", "yue", "wuu"};
    if (source.languages) {
        for (const QString& code : *source.languages) {
            QString primary = code;
            for (const QString& part : code.split(QLatin1Char('-'))) {
                if (!part.isEmpty()) {
                    primary = part;
                    break;
                }
            }
            if (kLanguages.contains(primary)) return true;
        }
    }
    if (source.id.isEmpty()) return false;
    static const QStringList kMarkers = {"pinyin", "sogou",   "rime", "cangjie",
                                         "zhuyin", "kotoeri", "kana", "hangul"};
    const QString id = source.id.toLower();
    for (const QString& marker : kMarkers)
        if (id.contains(marker)) return true;
    return false;
}

std::optional<InputSource> findASCIIKeyboardSource(InputSourceService& service) {
    QList<InputSource> candidates;
    for (const InputSource& source : service.enabledSources())
        if (source.isKeyboardLayout.value_or(false) && source.isASCIICapable.value_or(false))
            candidates.append(source);
    if (candidates.isEmpty()) return std::nullopt;
    const QString preferred = service.preferredASCIIID();
    for (const InputSource& source : candidates)
        if (source.id == preferred) return source;
    return candidates.first();
}

std::optional<Snapshot> switchToASCIIIfNeeded(InputSourceService& service) {
    const std::optional<InputSource> current = service.current();
    if (!current || !isCJK(*current) || current->id.isEmpty()) return std::nullopt;
    const std::optional<InputSource> ascii = findASCIIKeyboardSource(service);
    if (!ascii) {
        Logger::error(QStringLiteral("No ASCII keyboard input source available; skipping IME switch"));
        return std::nullopt;
    }
    if (const int status = service.select(ascii->id); status != 0) {
        Logger::error(QStringLiteral("selecting input source (ASCII) returned %1").arg(status));
        return std::nullopt;
    }
    return Snapshot{current->id};
}

void restore(InputSourceService& service, const Snapshot& snapshot) {
    bool enabled = false;
    for (const InputSource& source : service.enabledSources())
        if (source.id == snapshot.sourceID) enabled = true;
    if (!enabled) return;
    if (const int status = service.select(snapshot.sourceID); status != 0)
        Logger::error(QStringLiteral("selecting input source (restore) returned %1").arg(status));
}

}  // namespace tv::InputSourceSwitcher
