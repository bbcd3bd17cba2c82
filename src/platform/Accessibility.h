#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tv {

// One element of some application's accessibility tree. Every request sent to it is bounded by
// its messaging time-out; a copy with another time-out names the same element.
struct AccessibleElement {
    QString service;  // the owning application's connection on the accessibility bus
    QString path;     // the element's object path there
    int timeoutMs = 500;

    AccessibleElement withTimeout(int ms) const {
        AccessibleElement copy = *this;
        copy.timeoutMs = ms;
        return copy;
    }
    bool sameElement(const AccessibleElement& other) const {
        return service == other.service && path == other.path;
    }
};

// A span of text in UTF-16 code units; a caret has length 0.
struct AccessibleRange {
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const AccessibleRange&, const AccessibleRange&) = default;
};

// The system-wide focus read tells a failed read (no bus, a peer that timed out) from a read
// that found nothing focused.
struct FocusedElementRead {
    bool succeeded = false;
    std::optional<AccessibleElement> element;
};

// What a caller may change on an element: the selection (caret) or the whole text.
enum class SettableAttribute { SelectedTextRange, Value };

// Reads other applications' focused text through the desktop's accessibility layer. Every read
// that cannot be answered gives none (or false, or an empty list); nothing here throws or blocks
// past the element's time-out. Positions and counts are UTF-16 code units whatever the
// application's own unit. Password fields give no text, count or range at all.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // The counterpart of the user's grant to read and drive other applications: synthetic input
    // is possible and the accessibility bus answers.
    virtual bool isTrusted() = 0;
    // The same question from any thread, on connections of its own that touch none of this
    // object's state, bounded by `timeoutMs`: for checks that must not wait on the GUI thread.
    virtual bool probeTrust(int timeoutMs) = 0;

    // The element that has keyboard focus on the desktop.
    virtual FocusedElementRead focusedElement(int timeoutMs) = 0;
    // The tree root of the application with this process id.
    virtual std::optional<AccessibleElement> applicationElement(qint64 processId, int timeoutMs) = 0;
    // An application's active window.
    virtual std::optional<AccessibleElement> focusedWindow(const AccessibleElement& application) = 0;
    virtual QList<AccessibleElement> children(const AccessibleElement& element) = 0;

    // The role's standard name ("entry", "text", "push button", ...).
    virtual std::optional<QString> role(const AccessibleElement& element) = 0;
    // The whole text of a text element.
    virtual std::optional<QString> value(const AccessibleElement& element) = 0;
    virtual bool isSettable(const AccessibleElement& element, SettableAttribute attribute) = 0;
    virtual std::optional<AccessibleRange> selectedRange(const AccessibleElement& element) = 0;
    virtual std::optional<QString> selectedText(const AccessibleElement& element) = 0;
    virtual std::optional<qsizetype> characterCount(const AccessibleElement& element) = 0;
    virtual std::optional<QString> stringForRange(const AccessibleElement& element,
                                                  AccessibleRange range) = 0;

    // Asks the program with this process id (and, on this desktop, every program that builds its
    // accessibility tree only on demand) to build it. Such a program is not on the bus before, so
    // it is named by process. The result is not reported; callers read again after a short pause.
    virtual void enableEnhancedMode(qint64 processId) = 0;

    // Between these two, an element's text, role, interfaces and state are fetched once and reused
    // by every read above, so a capture sees one state of the field and costs few round trips.
    // Scopes nest.
    virtual void beginTextCapture() {}
    virtual void endTextCapture() {}
};

// One capture of a field: the reads inside it share one fetch per element.
class TextCaptureScope {
public:
    explicit TextCaptureScope(Accessibility& accessibility) : accessibility_(accessibility) {
        accessibility_.beginTextCapture();
    }
    ~TextCaptureScope() { accessibility_.endTextCapture(); }
    TextCaptureScope(const TextCaptureScope&) = delete;
    TextCaptureScope& operator=(const TextCaptureScope&) = delete;

private:
    Accessibility& accessibility_;
};

}  // namespace tv
