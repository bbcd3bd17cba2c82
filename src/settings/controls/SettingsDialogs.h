#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace tv {

// The modal questions the settings panes ask: a folder or a file chosen, and alerts. The panes
// reach them only through this interface, so tests answer them without a dialog on screen.
class SettingsDialogs {
public:
    struct Alert {
        enum class Icon { Information, Warning, Critical };
        QString title;
        QString text;             // the message
        QString informativeText;  // the smaller text below it; may be empty
        QStringList buttons;      // in the order shown, leading to trailing
        int defaultButton = 0;    // answers Return
        int cancelButton = -1;    // answers Esc and closing the alert; -1: the last button
        Icon icon = Icon::Warning;
    };

    virtual ~SettingsDialogs() = default;

    // A folder, or none when the user cancelled. `createFolders` offers a new-folder button.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                                                bool createFolders = true) = 0;
    // An existing file, filtered by name patterns ("Applications (*.desktop)"), starting in the
    // first existing folder of `startFolders`.
    virtual std::optional<QString> chooseFileToOpen(QWidget* parent, const QString& title,
                                                    const QStringList& startFolders, const QString& filter) = 0;
    // Where to save; the dialog asks before replacing an existing file.
    virtual std::optional<QString> chooseFileToSave(QWidget* parent, const QString& title,
                                                    const QString& suggestedPath, const QString& filter) = 0;
    // The index of the button pressed.
    virtual int alert(QWidget* parent, const Alert& alert) = 0;
};

// Held while a pane's modal question is open (a nested event loop runs under the pane's own
// call): the window changes no section meanwhile, so the pane is never deleted under its dialog.
// Every SettingsDialogs implementation holds one for the length of each call.
class OpenDialogScope {
public:
    OpenDialogScope();
    ~OpenDialogScope();
    OpenDialogScope(const OpenDialogScope&) = delete;
    OpenDialogScope& operator=(const OpenDialogScope&) = delete;
    // Whether any scope is alive. GUI thread only.
    static bool any();
};

// QFileDialog and QMessageBox, window-modal to `parent`'s window.
std::unique_ptr<SettingsDialogs> createWidgetDialogs();

}  // namespace tv
