#pragma once

#include "settings/Binding.h"
#include "settings/PreferencesSection.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QScrollArea;
class QSplitter;
class QTimer;

namespace tv {

// "Talvaron Preferences": a sidebar ("sidebar") of the sections and the selected section's pane
// in a vertical scroll area ("detail"), top-left aligned, inset 24, at most detailMaxWidth()
// wide. Every selection destroys the old pane and builds a new one through the factory; a
// section the factory does not build (nullptr) shows a stub with its header. Closing only
// hides the window; the selection survives. A settings-write error shows in a banner
// ("settingsWriteError") above the pane.
class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    using PaneFactory = std::function<QWidget*(PreferencesSection)>;

    explicit PreferencesWindow(PaneFactory factory = {}, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    // Shows the window, raises it and gives it focus.
    void present();
    void setWriteErrorSource(Binding<QString> error);

    // The section whose pane is shown: the sidebar's, or General when nothing is selected.
    PreferencesSection section() const { return shown_; }
    // While the pane has a dialog open (a question, a chooser, a sheet of its own), the change
    // waits until it is closed: the pane is never deleted under its dialog.
    void select(PreferencesSection section);
    QWidget* pane() const { return pane_; }

signals:
    // The user closed the window (it is hidden, not destroyed).
    void closed();

public:
    // The stub pane of a section: its header only (Dictionary: "Dictionary not available.").
    static QWidget* stubPane(PreferencesSection section);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showSection(PreferencesSection section);
    bool paneDialogOpen() const;
    void applyWaitingSection();
    void showWriteError();

    PaneFactory factory_;
    QListWidget* sidebar_;
    QSplitter* splitter_;
    QScrollArea* detail_;
    QWidget* frame_;  // the inset box that holds the pane, at most the section's width
    QLabel* banner_;
    Binding<QString> writeError_;
    QMetaObject::Connection writeErrorConnection_;
    QPointer<QWidget> pane_;
    PreferencesSection shown_ = PreferencesSection::General;
    std::optional<PreferencesSection> waiting_;  // selected while a dialog of the pane was open
    QTimer* waitTimer_;
    bool centred_ = false;
};

}  // namespace tv
