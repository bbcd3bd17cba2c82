/*
 * Puts the settings panes' modal questions on screen with QFileDialog and QMessageBox. Each call
 * runs a nested event loop until the user answers and holds an OpenDialogScope for that time, so
 * OpenDialogScope::any() tells the rest of the GUI thread that a pane is still waiting. A
 * cancelled chooser comes back from Qt as an empty string and leaves as nullopt, while an alert
 * answers with a button index even when it is closed without one.
 */
#include "settings/controls/SettingsDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace tv {

namespace {

// A count, not a flag, because scopes can overlap: when the inner of two closes, 2 drops to 1 and
// any() stays true.
int openDialogs = 0;

}  // namespace

OpenDialogScope::OpenDialogScope() { ++openDialogs; }
OpenDialogScope::~OpenDialogScope() { --openDialogs; }
bool OpenDialogScope::any() { return openDialogs > 0; }

namespace {

class WidgetDialogs final : public SettingsDialogs {
public:
    std::optional<QString> chooseFolder(QWidget* parent, const QString& title, const QString& startFolder,
                                        bool createFolders) override {
        const OpenDialogScope open;
        QFileDialog::Options options = QFileDialog::ShowDirsOnly;
        if (!createFolders) options |= QFileDialog::ReadOnly;
        const QString folder = QFileDialog::getExistingDirectory(parent, title, startFolder, options);
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    }

    std::optional<QString> chooseFileToOpen(QWidget* parent, const QString& title, const QStringList& startFolders,
                                            const QString& filter) override {
        const OpenDialogScope open;
        // Stays empty when none of the candidates exists, which leaves the starting folder to Qt.
        QString start;
        for (const QString& folder : startFolders) {
            if (QDir(folder).exists()) {
                start = folder;
                break;
            }
        }
        const QString file = QFileDialog::getOpenFileName(parent, title, start, filter);
        if (file.isEmpty()) return std::nullopt;
        return file;
    }

    std::optional<QString> chooseFileToSave(QWidget* parent, const QString& title, const QString& suggestedPath,
                                            const QString& filter) override {
        const OpenDialogScope open;
        // The dialog itself asks before replacing an existing file.
        const QString file = QFileDialog::getSaveFileName(parent, title, suggestedPath, filter);
        if (file.isEmpty()) return std::nullopt;
        return file;
    }

    int alert(QWidget* parent, const Alert& alert) override {
        const OpenDialogScope open;
        QMessageBox box(parent);
        box.setWindowTitle(alert.title);
        box.setText(alert.text);
        box.setInformativeText(alert.informativeText);
        box.setTextFormat(Qt::PlainText);
        switch (alert.icon) {
            case Alert::Icon::Information: box.setIcon(QMessageBox::Information); break;
            case Alert::Icon::Warning: box.setIcon(QMessageBox::Warning); break;
            case Alert::Icon::Critical: box.setIcon(QMessageBox::Critical); break;
        }
        if (parent) box.setWindowModality(Qt::WindowModal);
        QList<QPushButton*> buttons;
        for (const QString& title : alert.buttons) buttons.append(box.addButton(title, QMessageBox::ActionRole));
        if (buttons.isEmpty()) buttons.append(box.addButton(QMessageBox::Ok));
        const int last = int(buttons.size()) - 1;
        // An index outside the list, the default -1 included, means the last button: with three
        // buttons, -1 and 5 both give 2.
        const int cancel = alert.cancelButton >= 0 && alert.cancelButton <= last ? alert.cancelButton : last;
        // The default is clamped instead: with two buttons, 7 becomes 1.
        box.setDefaultButton(buttons.value(qBound(0, alert.defaultButton, last)));
        box.setEscapeButton(buttons.value(cancel));
        box.exec();
        // Buttons are matched by pointer, so the answer is a position in alert.buttons, or 0 for
        // the Ok button added to an empty list.
        const int pressed = int(buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
        return pressed >= 0 ? pressed : cancel;
    }
};

}  // namespace

std::unique_ptr<SettingsDialogs> createWidgetDialogs() { return std::make_unique<WidgetDialogs>(); }

}  // namespace tv
