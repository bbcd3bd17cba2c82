#pragma once

#include "platform/InputSources.h"

#include <QDBusConnection>

namespace tv {

// Fcitx5's controller on the session bus (org.fcitx.Fcitx5, /controller). Enabled sources are
// the current group's entries; languages come from the list of available methods. The
// "keyboard-*" entries are XKB layouts and count as ASCII-capable.
class Fcitx5InputSources final : public InputSourceService {
public:
    // Null when the service does not answer on that bus.
    static std::unique_ptr<Fcitx5InputSources> open(
        const QDBusConnection& bus = QDBusConnection::sessionBus());

    std::optional<InputSource> current() override;
    QList<InputSource> enabledSources() override;
    int select(const QString& id) override;
    QString preferredASCIIID() const override { return QStringLiteral("keyboard-us"); }

private:
    explicit Fcitx5InputSources(const QDBusConnection& bus) : bus_(bus) {}
    InputSource describe(const QString& id);

    QDBusConnection bus_;
};

// IBus on its own bus (IBUS_ADDRESS, else the address file of this display). Enabled sources
// are the preloaded engines; "xkb:*" engines are XKB layouts and count as ASCII-capable.
class IBusInputSources final : public InputSourceService {
public:
    // Null when no IBus daemon answers.
    static std::unique_ptr<IBusInputSources> open();
    // For a bus already connected (tests).
    static std::unique_ptr<IBusInputSources> open(const QDBusConnection& bus);

    std::optional<InputSource> current() override;
    QList<InputSource> enabledSources() override;
    int select(const QString& id) override;
    QString preferredASCIIID() const override { return QStringLiteral("xkb:us::eng"); }

private:
    explicit IBusInputSources(const QDBusConnection& bus) : bus_(bus) {}

    QDBusConnection bus_;
};

}  // namespace tv
