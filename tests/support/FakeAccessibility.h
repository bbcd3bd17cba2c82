#pragma once

#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace tv::test {

// One element of a scripted accessibility tree. `text` backs the ranged reads of an element
// that gives no value.
struct FakeNode {
    std::optional<QString> role;
    std::optional<QString> value;
    std::optional<QString> text;
    std::optional<AccessibleRange> selectedRange;
    std::optional<QString> selectedText;
    bool rangeSettable = false;
    bool valueSettable = false;
    QStringList children;
};

// A scripted accessibility tree. Elements are named by path; every read is recorded with the
// time-out it was sent with.
class FakeAccessibility : public Accessibility {
public:
    bool trusted = true;
    QHash<QString, FakeNode> nodes;
    // The system-wide focus read: fails, or names a path (or nothing).
    bool focusReadFails = false;
    std::optional<QString> focused;
    // Until enableEnhancedMode(hiddenUntilEnhanced), focus reads give `hiddenRead` instead.
    std::optional<qint64> hiddenUntilEnhanced;
    FocusedElementRead hiddenRead{true, std::nullopt};
    QHash<qint64, QString> applications;    // process id → application path
    QHash<QString, QString> focusedWindows;  // application path → window path

    int focusReads = 0;
    QList<qint64> enhancedRequests;
    QList<std::pair<QString, int>> reads;  // (path, time-out) of every element read

    FakeNode& add(const QString& path, FakeNode node = {});
    // A chain of `depth` containers below `top`, ending in `leaf`; returns the leaf's path.
    QString addChain(const QString& top, int depth, const FakeNode& leaf);
    int readsOf(const QString& path) const;

    bool isTrusted() override { return trusted; }
    bool probeTrust(int) override { return trusted; }
    FocusedElementRead focusedElement(int timeoutMs) override;
    std::optional<AccessibleElement> applicationElement(qint64 processId, int timeoutMs) override;
    std::optional<AccessibleElement> focusedWindow(const AccessibleElement& application) override;
    QList<AccessibleElement> children(const AccessibleElement& element) override;
    std::optional<QString> role(const AccessibleElement& element) override;
    std::optional<QString> value(const AccessibleElement& element) override;
    bool isSettable(const AccessibleElement& element, SettableAttribute attribute) override;
    std::optional<AccessibleRange> selectedRange(const AccessibleElement& element) override;
    std::optional<QString> selectedText(const AccessibleElement& element) override;
    std::optional<qsizetype> characterCount(const AccessibleElement& element) override;
    std::optional<QString> stringForRange(const AccessibleElement& element, AccessibleRange range) override;
    void enableEnhancedMode(qint64 processId) override;

private:
    const FakeNode* node(const AccessibleElement& element);
    AccessibleElement element(const QString& path, int timeoutMs) const { return {"fake", path, timeoutMs}; }
};

class FakeWorkspace : public Workspace {
public:
    std::optional<RunningApplication> frontmost;
    QList<RunningApplication> stacking;  // topmost first
    qint64 ownPid = 4242;
    std::optional<QString> ownBundle = QStringLiteral("com.talvaron.app");

    std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
    QList<RunningApplication> applicationsTopmostFirst() override { return stacking; }
    qint64 ownProcessId() const override { return ownPid; }
    std::optional<QString> ownBundleID() const override { return ownBundle; }
};

}  // namespace tv::test
