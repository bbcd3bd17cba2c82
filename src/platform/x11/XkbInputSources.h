#pragma once

#include "platform/InputSources.h"

#include <QByteArray>

struct _XDisplay;

namespace tv::x11 {

// The layout groups of the X keyboard; ids are the layout names of _XKB_RULES_NAMES ("us",
// "ru", ...). XKB reports no languages; a layout is ASCII-capable when its first level types
// every Latin letter.
class XkbInputSources final : public InputSourceService {
public:
    static std::unique_ptr<XkbInputSources> open(const QByteArray& displayName = {});
    ~XkbInputSources() override;

    std::optional<InputSource> current() override;
    QList<InputSource> enabledSources() override;
    int select(const QString& id) override;
    QString preferredASCIIID() const override { return QStringLiteral("us"); }

private:
    explicit XkbInputSources(_XDisplay* display) : display_(display) {}
    QStringList layouts();
    InputSource sourceForGroup(int group, const QString& layout);

    _XDisplay* display_;
};

}  // namespace tv::x11
