#pragma once

#include "insertion/AccessibilityProbes.h"
#include "platform/InputSources.h"
#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"

#include <QList>

#include <functional>

namespace tv::test {

// An in-memory clipboard; `refuseWrites` makes setString a no-op, as a refusing system would.
class FakePasteboard : public Pasteboard {
public:
    QList<PasteboardItem> content;
    qint64 count = 0;
    bool refuseWrites = false;

    QList<PasteboardItem> items() override { return content; }
    void clearContents() override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setString(const QString& text) override;
    std::optional<QString> string() override;
    qint64 changeCount() override { return count; }
    bool holdsOwnText(const QString& text) override { return !refuseWrites && string() == text; }
    qint64 typeRequestCount = -1;  // -1: cannot tell
    qint64 typeRequests() override { return typeRequestCount; }
    // Another application's write.
    void externalWrite(const QString& text);
};

// Records every stroke; answers `trusted` and runs `onPost` first (to model the target).
class FakeKeySynthesizer : public KeySynthesizer {
public:
    QList<KeyStroke> posted;
    bool trusted = true;
    QString reason;  // what failureReason() says
    std::function<void(KeyStroke)> onPost;
    bool post(KeyStroke stroke) override;
    QString failureReason() const override { return reason; }
};

class FakeInputSources : public InputSourceService {
public:
    QList<InputSource> enabled;
    QString currentID;
    int selectStatus = 0;
    QStringList selections;
    QString preferred = QStringLiteral("us");

    std::optional<InputSource> current() override;
    QList<InputSource> enabledSources() override { return enabled; }
    int select(const QString& id) override;
    QString preferredASCIIID() const override { return preferred; }
};

class FakeFrontmost : public FrontmostApplicationSource {
public:
    std::optional<AppContextSnapshot> app;
    std::optional<AppContextSnapshot> frontmost() override { return app; }
};

class FakeOutcomeDetector : public PasteOutcomeDetector {
public:
    Outcome result = Outcome::Inserted;
    QList<std::optional<QString>> capturedBundles;
    std::function<void()> onCapture;  // runs first, on the thread the look runs on
    Snapshot capture(const std::optional<QString>& bundle) override;
    Outcome outcome(const Snapshot&, const Snapshot&) override { return result; }
};

}  // namespace tv::test
