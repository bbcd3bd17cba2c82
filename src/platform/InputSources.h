#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tv {

// One keyboard input source (an XKB layout group, or an input-method engine).
struct InputSource {
    QString id;
    // Absent when the backend cannot tell.
    std::optional<bool> isKeyboardLayout;  // false for e.g. palettes and handwriting
    std::optional<bool> isASCIICapable;
    std::optional<QStringList> languages;  // BCP 47 codes
    bool operator==(const InputSource&) const = default;
};

class InputSourceService {
public:
    virtual ~InputSourceService() = default;
    virtual std::optional<InputSource> current() = 0;
    virtual QList<InputSource> enabledSources() = 0;
    // 0 on success, else a backend status.
    virtual int select(const QString& id) = 0;
    // The plain US layout's id on this backend, preferred over other ASCII layouts.
    virtual QString preferredASCIIID() const = 0;
};

// Fcitx5 or IBus when their service answers on D-Bus, else the XKB groups of the X display;
// null when none is available.
std::unique_ptr<InputSourceService> createSystemInputSourceService();

}  // namespace tv
