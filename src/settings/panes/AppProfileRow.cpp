/*
 * Draws one app's profile as a row with icon, name, style pop-up, model pop-up and delete button,
 * and finds the icon of an installed application. Choices are written through the two bindings,
 * and the model label follows its binding rather than the click. The icon search works on files
 * and QImage only, so the row can run a lookup on a pool thread the first time it is shown. The
 * result comes back through the application's event queue to setIcon, which makes the pixmap.
 */
#include "settings/panes/AppProfileRow.h"

#include "base/QueuedCall.h"
#include "config/LLMCatalog.h"
#include "platform/desktop/AccessibleRoles.h"
#include "platform/x11/DesktopEntries.h"
#include "settings/controls/MenuPopUpButton.h"
#include "settings/controls/Style.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <climits>
#include <utility>

namespace tv {

namespace {

constexpr int kIconSide = 24;
constexpr int kPresetWidth = 120;
constexpr int kLLMWidth = 170;
const QString kGlobalDefault = QStringLiteral("Use global default");

// Reads an image no larger than size on either side, or a null one if the file cannot be read.
// Smaller pictures are returned as they are.
QImage readImage(const QString& path, int size) {
    QImageReader reader(path);
    // A vector image is given its size before reading, so it is drawn at that size instead of
    // being scaled afterwards.
    if (reader.format() == "svg" || path.endsWith(QStringLiteral(".svg"))) reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Keeps the proportions: 48 by 32 with a size of 24 becomes 24 by 16.
    if (image.width() > size || image.height() > size)
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The order is the preference: where a folder has the same name in several formats, the first one
// here wins.
const QStringList kExtensions{QStringLiteral(".png"), QStringLiteral(".svg"), QStringLiteral(".xpm")};

// The path of the first existing file called `name` plus a known extension, or an empty string,
// which callers take as not found.
QString fileIn(const QString& dir, const QString& name) {
    for (const QString& ext : kExtensions) {
        const QString path = dir + u'/' + name + ext;
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

// The "Directories" (and "ScaledDirectories") of a theme's index.theme.
QStringList themeDirectories(const QString& themeDir) {
    QFile index(themeDir + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::ReadOnly)) return {};
    QStringList dirs;
    for (const QByteArray& raw : index.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // The folder lists stand in the [Icon Theme] section; the first other section ends the
        // reading, which spares going through the entries for each folder.
        if (line.startsWith(u'[') && line != u"[Icon Theme]") break;
        for (const QString& key : {QStringLiteral("Directories="), QStringLiteral("ScaledDirectories=")})
            if (line.startsWith(key))
                for (const QString& dir : line.sliced(key.size()).split(u',', Qt::SkipEmptyParts))
                    if (!dirs.contains(dir.trimmed())) dirs << dir.trimmed();
    }
    return dirs;
}

// How far a theme folder's size is from the one wanted; scalable folders fit any size.
int sizeDistance(const QString& dir, int size) {
    // Smaller is better. For a wanted 24, a 48 folder gives 24, a 32 folder 8, a 22 folder 4 and a
    // 16 folder 16, so 22 is chosen before 32.
    if (dir.contains(QStringLiteral("scalable"))) return 0;
    // Takes the first number in the path: "48x48/apps" and "apps/48" both give 48.
    static const QRegularExpression number(QStringLiteral("(\\d+)"));
    const QRegularExpressionMatch m = number.match(dir);
    // A folder without a number ranks behind ordinary sizes but still below INT_MAX, the starting
    // value of the search, so it can be used when nothing else has the icon.
    if (!m.hasMatch()) return INT_MAX / 2;
    const int found = m.captured(1).toInt();
    // A larger image scales down well; a smaller one blurs.
    return found >= size ? found - size : 2 * (size - found);
}

}  // namespace

// Collects the places to search from the desktop's present settings. It is a snapshot: a later
// change of icon theme shows only in a new one.
AppIconSearch AppIconSearch::current() {
    AppIconSearch search;
    search.applicationDirectories = x11::DesktopEntries::defaultDirectories();
    search.themeSearchPaths = QIcon::themeSearchPaths();
    // The order counts, since the lookup stops at the first theme that has the icon. Empty and
    // repeated names are left out, so no theme is searched twice.
    for (const QString& theme : {QIcon::themeName(), QIcon::fallbackThemeName(), QStringLiteral("hicolor")})
        if (!theme.isEmpty() && !search.themes.contains(theme)) search.themes << theme;
    // The pixmaps folder is the neighbour of each application folder: /usr/share/applications
    // leads to /usr/share/pixmaps.
    for (const QString& dir : search.applicationDirectories)
        search.pixmapDirectories << QFileInfo(dir).path() + QStringLiteral("/pixmaps");
    if (!search.pixmapDirectories.contains(QStringLiteral("/usr/share/pixmaps")))
        search.pixmapDirectories << QStringLiteral("/usr/share/pixmaps");
    return search;
}

// Goes from the desktop file's icon entry to an image: an absolute path is read directly, a plain
// name is looked for in the themes and then in the pixmap folders. A null image means that there
// is no entry, no icon name or no readable file.
QImage lookUpApplicationIcon(const QString& desktopFileID, const AppIconSearch& search) {
    x11::DesktopEntries entries(search.applicationDirectories);
    const std::optional<x11::DesktopEntry> entry = entries.entry(desktopFileID);
    if (!entry || entry->icon.isEmpty()) return {};
    const QString& icon = entry->icon;
    if (QDir::isAbsolutePath(icon)) return readImage(icon, search.size);
    // A relative path is not an icon name, and joined to a theme folder it could lead out of it.
    if (icon.contains(u'/')) return {};

    // Themes are tried strictly in turn: a poor size in an earlier theme is preferred to an exact
    // one in a later theme.
    for (const QString& theme : search.themes) {
        QString best;
        int bestDistance = INT_MAX;
        // The best distance is carried across all base paths, because one theme may be spread over
        // several of them.
        for (const QString& base : search.themeSearchPaths) {
            const QString themeDir = base + u'/' + theme;
            for (const QString& dir : themeDirectories(themeDir)) {
                const int distance = sizeDistance(dir, search.size);
                // Checked before the disk is touched, so folders that cannot win cost no file
                // tests. On a tie the folder found first stays.
                if (distance >= bestDistance) continue;
                if (const QString path = fileIn(themeDir + u'/' + dir, icon); !path.isEmpty()) {
                    best = path;
                    bestDistance = distance;
                }
            }
        }
        if (!best.isEmpty()) return readImage(best, search.size);
    }
    // No sizes are compared here: the first folder with the name decides.
    for (const QString& dir : search.pixmapDirectories)
        if (const QString path = fileIn(dir, icon); !path.isEmpty()) return readImage(path, search.size);
    return {};
}

AppProfileRow::AppProfileRow(const QString& name, const AppProfile& profile, Binding<QString> preset,
                             Binding<std::optional<LLMSelection>> llm, std::function<void()> onDelete,
                             AppIconLookup iconLookup, QWidget* parent)
    : QWidget(parent), profile_(profile), preset_(std::move(preset)), llm_(std::move(llm)),
      iconLookup_(std::move(iconLookup)) {
    setObjectName(name);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    icon_ = new QLabel(this);
    icon_->setObjectName(name + QStringLiteral(".icon"));
    icon_->setFixedSize(kIconSide, kIconSide);
    icon_->setAlignment(Qt::AlignCenter);
    const QIcon fallback = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    // A greyed generic icon holds the place until setIcon replaces it, and stays if no icon is
    // found.
    if (!fallback.isNull()) icon_->setPixmap(fallback.pixmap(kIconSide, kIconSide, QIcon::Disabled));
    layout->addWidget(icon_);

    title_ = profile_.appName.isEmpty() ? QStringLiteral("(unnamed)") : profile_.appName;
    name_ = styledLabel(title_, TextStyle::BodyMedium, false, this);
    name_->setObjectName(name + QStringLiteral(".name"));
    name_->setWordWrap(false);
    name_->setToolTip(profile_.bundleID);
    // Set from the full title, as the visible text may be cut short by resizeEvent.
    name_->setAccessibleName(title_);
    // With the Ignored policy the text's length does not affect the layout; otherwise a long name
    // would claim width from the row, and each shortened text would change the width it was cut
    // to.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_->setMinimumWidth(40);
    layout->addWidget(name_, 1);

    // Every row has the same two pop-ups: the app's name tells them apart.
    presetPicker_ = new NativePopUpButton<QString>(name + QStringLiteral(".preset"),
                                                   QStringLiteral("Style for ") + title_, preset_, this);
    presetPicker_->setFixedWidth(kPresetWidth);
    layout->addWidget(presetPicker_);

    llmPicker_ = new MenuPopUpButton(this);
    llmPicker_->setObjectName(name + QStringLiteral(".llm"));
    llmPicker_->setAccessibleName(QStringLiteral("LLM for ") + title_);
    exposeMenuButton(llmPicker_);
    llmPicker_->setFixedWidth(kLLMWidth);
    auto* menu = new QMenu(llmPicker_);
    menu->setObjectName(name + QStringLiteral(".llm.menu"));
    llmPicker_->setMenu(menu);
    // The menu is filled anew before each opening, and once below so that it has entries from the
    // start.
    connect(menu, &QMenu::aboutToShow, this, [this] { rebuildLLMMenu(); });
    layout->addWidget(llmPicker_);
    rebuildLLMMenu();

    delete_ = new QToolButton(this);
    delete_->setObjectName(name + QStringLiteral(".delete"));
    delete_->setIcon(trashIcon(palette()));
    delete_->setIconSize(QSize(kTrashIconSize, kTrashIconSize));
    delete_->setFixedSize(22, 22);
    delete_->setAutoRaise(true);
    delete_->setFocusPolicy(Qt::StrongFocus);
    delete_->setToolTip(QStringLiteral("Remove this profile"));
    delete_->setAccessibleName(QStringLiteral("Remove %1 profile").arg(title_));
    // The callback is moved into the connection and may be empty, in which case the button does
    // nothing.
    connect(delete_, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] {
        if (onDelete) onDelete();
    });
    layout->addWidget(delete_);

    // Follows the binding so that a choice made in the menu or elsewhere updates the label; the
    // call after it sets the first text.
    llm_.follow(this, [this] { refreshLLM(); });
    refreshLLM();
}

void AppProfileRow::setPresets(const QList<NativePopUpButton<QString>::Item>& presets) {
    presetPicker_->setItems(presets);
    // A key no style has (a deleted custom style) shows no entry until the user picks one.
    const QString current = preset_.value();
    const bool matched = std::any_of(presets.cbegin(), presets.cend(),
                                     [&](const auto& item) { return item.value == current; });
    if (!matched) {
        // Clearing the selection is not a choice by the user: with signals on, it could be passed
        // on as one and replace the stored key.
        const QSignalBlocker block(presetPicker_);
        presetPicker_->setCurrentIndex(-1);
    }
}

// No selection means the global default. The tooltip carries the whole label because the button's
// text may be shortened.
void AppProfileRow::refreshLLM() {
    const std::optional<LLMSelection> selection = llm_.value();
    const QString label = selection ? LLMCatalog::displayName(*selection) : kGlobalDefault;
    llmPicker_->setToolTip(label);
    // The button's width is fixed, so the text gets what its frame and arrow leave: with 30 pixels
    // of those, 170 leaves 140. Cutting in the middle keeps both ends of the name readable.
    llmPicker_->setText(llmPicker_->fontMetrics().elidedText(label, Qt::ElideMiddle,
                                                             kLLMWidth - llmPicker_->chromeWidth()));
}

// Taken afresh at each opening: endpoints and keys change in other panes.
void AppProfileRow::rebuildLLMMenu() {
    QMenu* menu = llmPicker_->menu();
    menu->clear();
    const QString base = objectName() + QStringLiteral(".llm.");
    QAction* global = menu->addAction(kGlobalDefault);
    global->setObjectName(base + QStringLiteral("global"));
    // An empty selection stands for the global default. The entry only writes; the label changes
    // through the followed binding.
    connect(global, &QAction::triggered, this, [this] { llm_.write(std::nullopt); });
    int index = 0;
    for (const LLMSelection& selection : LLMCatalog::allSelections()) {
        const bool configured = LLMCatalog::isConfigured(selection);
        QString title = LLMCatalog::displayName(selection);
        if (!configured) title += QStringLiteral(" (not configured)");
        QAction* action = menu->addAction(title);
        // Numbers run over all selections, including those not configured, so a name depends on
        // the position in the catalog alone.
        action->setObjectName(base + QString::number(index++));
        action->setEnabled(configured);
        // The selection is captured by value, since the loop variable is gone by the time an entry
        // is chosen.
        connect(action, &QAction::triggered, this, [this, selection] { llm_.write(selection); });
    }
}

// The focusable controls from left to right, for whoever chains the rows together.
QList<QWidget*> AppProfileRow::tabStops() const { return {presetPicker_, llmPicker_, delete_}; }

void AppProfileRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts a lookup only if there is no icon yet, none is being looked up and a lookup function
    // was given. Rows that are never shown cost no search.
    if (!hasIcon_ && !lookingUp_ && iconLookup_) startIconLookup();
}

// One line, cut at the end to the width the row leaves the name.
void AppProfileRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Cuts from title_, not from the text on display, so letters come back when the row grows
    // wider.
    name_->setText(name_->fontMetrics().elidedText(title_, Qt::ElideRight, name_->width()));
}

void AppProfileRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::AlternateBase));
    painter.drawRoundedRect(rect(), 10, 10);
}

void AppProfileRow::startIconLookup() {
    // Set before the work is handed over, so that hiding and showing the row meanwhile does not
    // start a second lookup.
    lookingUp_ = true;
    // The row may be gone when the answer comes: the pointer is only read on the GUI thread.
    QPointer<AppProfileRow> self(this);
    // The function and the ID are copied in because the worker must not touch the row, which may
    // be deleted while it runs. The lookup itself therefore has to cope with running off the GUI
    // thread.
    runOnPool([lookup = iconLookup_, id = profile_.bundleID, self]() {
        QImage image = lookup(id);
        // Addressed to the application, which outlasts the row; the pointer is tested only when
        // the call runs there.
        queueCall(QCoreApplication::instance(), [self, image = std::move(image)] {
            if (self) self->setIcon(image);
        });
    });
}

void AppProfileRow::setIcon(const QImage& image) {
    // Reset before the null test, or a failed lookup would block all later ones.
    lookingUp_ = false;
    if (image.isNull()) return;  // looked up again next time the row is shown
    // Scaled to device pixels and then marked with the ratio: at a ratio of 2 the pixmap has 48
    // pixels a side and still takes up 24, so it stays sharp.
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(image).scaled(QSize(kIconSide, kIconSide) * ratio, Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    icon_->setPixmap(pixmap);
    // Ends the lookups for this row. The signal is sent only when an icon was really set, not
    // after a failed search.
    hasIcon_ = true;
    emit iconArrived();
}

}  // namespace tv
