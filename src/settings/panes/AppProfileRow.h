#pragma once

#include "config/AppProfile.h"
#include "config/PresetIdentity.h"
#include "settings/Binding.h"
#include "settings/controls/NativePopUpButton.h"

#include <QImage>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace tv {

class MenuPopUpButton;

// Finds an application's icon by its desktop-file id. It runs on a worker thread and must be safe
// to call there; a null image leaves the row's fallback symbol.
using AppIconLookup = std::function<QImage(const QString& desktopFileID)>;

// Where the default lookup searches, read on the GUI thread when the lookup is made.
struct AppIconSearch {
    QStringList applicationDirectories;  // x11::DesktopEntries::defaultDirectories()
    QStringList themeSearchPaths;        // QIcon::themeSearchPaths()
    QStringList themes;                  // the current theme, its fallback, then "hicolor"
    QStringList pixmapDirectories;       // each data folder's "pixmaps"
    int size = 48;
    static AppIconSearch current();
};
// The entry's Icon: an absolute path as it is, else the name in the themes' folders (the size
// nearest `size`, scalable counting as any), else in the pixmap folders.
QImage lookUpApplicationIcon(const QString& desktopFileID, const AppIconSearch& search);

// One application profile: icon, name (tooltip: the id), the style it routes to, its LLM and a
// delete button. Object names: <name>, <name>.icon, .name, .preset, .llm (its menu .llm.menu),
// .delete. It edits the profile only through its two bindings.
class AppProfileRow : public QWidget {
    Q_OBJECT
public:
    AppProfileRow(const QString& name, const AppProfile& profile, Binding<QString> preset,
                  Binding<std::optional<LLMSelection>> llm, std::function<void()> onDelete, AppIconLookup iconLookup,
                  QWidget* parent = nullptr);

    // The styles offered, as (storage key, display name); called again when the styles change.
    void setPresets(const QList<NativePopUpButton<QString>::Item>& presets);
    // Redraws the LLM label from the binding.
    void refreshLLM();
    QList<QWidget*> tabStops() const;
    bool hasIcon() const { return hasIcon_; }

signals:
    void iconArrived();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildLLMMenu();
    void startIconLookup();
    void setIcon(const QImage& image);

    AppProfile profile_;
    Binding<QString> preset_;
    Binding<std::optional<LLMSelection>> llm_;
    AppIconLookup iconLookup_;
    QString title_;
    QLabel* icon_;
    QLabel* name_;
    NativePopUpButton<QString>* presetPicker_;
    MenuPopUpButton* llmPicker_;
    QToolButton* delete_;
    bool lookingUp_ = false;
    bool hasIcon_ = false;
};

}  // namespace tv
