#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QWidget;

namespace tv::test {

// Every window of the settings a person meets, over sample data a first week of use leaves
// behind (a custom style, two snippets, an endpoint, an app profile, dictionary lines, indexed
// transcripts): the Preferences window on every section and with every row of its lists opened
// in turn, the Search History window with a search run, and the onboarding window. The settings
// and data are the current XDG folders' (a test's own, or the screenshot program's).
class PaneGallery {
public:
    PaneGallery();
    ~PaneGallery();
    PaneGallery(const PaneGallery&) = delete;
    PaneGallery& operator=(const PaneGallery&) = delete;

    // Calls `visit` with a page's name ("04-asrService", "04-asrService.asr.deepgram",
    // "06-playground.historyPicker", "searchHistory", …) and its window, laid out and shown at
    // `size` (the dialogs and the onboarding window at their own sizes, the Search History window
    // also at its least), one page after the other.
    using Visit = std::function<void(const QString& page, QWidget* window)>;
    void walk(QSize size, const Visit& visit);

private:
    // The Playground's transcript picker, opened from `window` and closed again.
    static void visitHistoryPicker(QWidget* window, const QString& page, const Visit& visit);

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// What is wrong with the layout of `window` as shown: a visible widget smaller than its minimum
// (a drop-down narrower than its longest entry, unless its caller capped its width: then one
// whose shown entry does not fit and is not its tool tip), a widget reaching out of its parent, a
// horizontal scroll bar. One line per fault, naming the widget by its object names.
QStringList layoutFaults(QWidget* window);

// Waits (processing events) until `done` holds, at most `ms`.
bool waitUntil(const std::function<bool()>& done, int ms = 5000);

}  // namespace tv::test
