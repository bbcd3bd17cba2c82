#include "settings/panes/PaneFactories.h"

#include "config/Uuid.h"
#include "platform/desktop/AccessibleRoles.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/controls/LabeledFields.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/ListPaneSupport.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/SettingsPanes.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>

namespace tv {

namespace {

// The body on one line: trimmed, each line feed a space, "(empty)" for nothing.
QString snippetPreview(const QString& body) {
    QString text = body.trimmed();
    text.replace(u'\n', u' ');
    return text.isEmpty() ? QStringLiteral("(empty)") : text;
}

// One line of secondary text cut at its end to the width it is given.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        full_ = text;
        setAccessibleName(text);
        updateGeometry();
        elide();
    }
    const QString& fullText() const { return full_; }

    // As wide as the whole text allows, so that it shows uncut whenever there is room.
    QSize sizeHint() const override {
        return {std::min(fontMetrics().horizontalAdvance(full_) + 2, maximumWidth()), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()))); }
    QString full_;
};

// A snippet's collapsible row: the header (an accordion row's: a click on it, or Space or Return
// while it has the focus, opens or closes the row) with chevron, name, preview and delete button;
// while open, the name field and the body editor, both stored at every keystroke.
class SnippetRow : public QFrame {
public:
    SnippetRow(PreferencesViewModel& vm, const Snippet& snippet, Binding<bool> isExpanded)
        : vm_(vm), id_(snippet.id), isExpanded_(std::move(isExpanded)) {
        const QString name = QStringLiteral("snippet.") + uuidString(id_);
        setObjectName(name);
        setProperty("snippetRow", true);
        // A QFrame reads as a window frame to a screen reader; the row is a group.
        setAccessibleRole(this, QAccessible::Grouping);
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(0);

        header_ = new AccordionHeader([this] { toggle(); }, this);
        header_->setObjectName(name + QStringLiteral(".header"));
        auto* row = new QHBoxLayout(header_);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(8);
        title_ = styledLabel(QString(), TextStyle::BodyMedium, false, header_);
        title_->setObjectName(name + QStringLiteral(".title"));
        title_->setWordWrap(false);
        row->addWidget(title_);
        row->addStretch(1);
        preview_ = new ElidedLabel(header_);
        preview_->setObjectName(name + QStringLiteral(".preview"));
        applyTextStyle(preview_, TextStyle::Caption, true);
        preview_->setMaximumWidth(220);
        preview_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(preview_);
        remove_ = new QToolButton(header_);
        remove_->setObjectName(name + QStringLiteral(".delete"));
        remove_->setAutoRaise(true);
        remove_->setToolTip(QStringLiteral("Delete snippet"));
        remove_->setIcon(trashIcon(palette()));
        remove_->setIconSize(QSize(kTrashIconSize, kTrashIconSize));
        const QUuid id = id_;
        connect(remove_, &QToolButton::clicked, this, [&vm = vm_, id] { vm.removeSnippet(id); });
        row->addWidget(remove_);
        // At the trailing end, as on every other row that opens.
        chevron_ = new QLabel(header_);
        chevron_->setObjectName(name + QStringLiteral(".chevron"));
        chevron_->setFixedWidth(12);
        row->addWidget(chevron_);
        column_->addWidget(header_);

        setSnippet(snippet);
        isExpanded_.follow(this, [this] { syncExpansion(); });
        syncExpansion();
    }

    void setSnippet(const Snippet& snippet) {
        title_->setText(snippet.name.isEmpty() ? QStringLiteral("Untitled") : snippet.name);
        header_->setAccessibleName(title_->text());
        // The tooltip alone would name every row's button the same.
        remove_->setAccessibleName(QStringLiteral("Delete ") + title_->text());
        preview_->setFullText(snippetPreview(snippet.body));
        header_->setAccessibleDescription(preview_->fullText());
    }

protected:
    // The box of the other rows that open: base colour, hairline border, radius 10.
    void paintEvent(QPaintEvent*) override {
        QColor border = secondaryColor(palette());
        border.setAlphaF(0.2);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(border, 0.5));
        painter.setBrush(palette().base());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
    }

private:
    void toggle() { isExpanded_.write(!isExpanded_.value()); }

    void syncExpansion() {
        const bool open = isExpanded_.value();
        if (open != bool(editor_)) {
            if (open) {
                editor_ = makeEditor();
                column_->addWidget(editor_);
            } else {
                delete editor_.data();
            }
        }
        QPixmap chevron = symbolIcon(QStringLiteral("chevron.right"), secondaryColor(palette()), 12)
                              .pixmap(QSize(12, 12), devicePixelRatioF());
        if (open) chevron = chevron.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
        chevron_->setPixmap(chevron);
        header_->setOpen(open);
    }

    QWidget* makeEditor() {
        const QString name = objectName();
        auto* editor = new QWidget(this);
        editor->setObjectName(name + QStringLiteral(".editor"));
        auto* column = new QVBoxLayout(editor);
        column->setContentsMargins(14, 0, 14, 12);
        column->setSpacing(8);
        column->addWidget(new LabeledTextField(name + QStringLiteral(".name"), QStringLiteral("Name"),
                                               QStringLiteral("e.g. Email signature"),
                                               vm_.snippetBinding(id_, &Snippet::name), 280));
        QLabel* body = styledLabel(QStringLiteral("Body"), TextStyle::Caption, false);
        QFont medium = body->font();
        medium.setWeight(QFont::Medium);
        body->setFont(medium);
        column->addWidget(body);
        auto* text = new BoundTextEditor(name + QStringLiteral(".body"), QStringLiteral("Body"),
                                         vm_.snippetBinding(id_, &Snippet::body));
        text->setMinimumHeight(100);
        text->setMaximumHeight(220);
        text->setStyleSheet(QStringLiteral(
            "QPlainTextEdit { border: 0.5px solid rgba(128, 128, 128, 0.25); border-radius: 6px; }"));
        column->addWidget(text);
        return editor;
    }

    PreferencesViewModel& vm_;
    QUuid id_;
    Binding<bool> isExpanded_;
    QVBoxLayout* column_;
    AccordionHeader* header_;
    QToolButton* remove_;
    QLabel* chevron_;
    QLabel* title_;
    ElidedLabel* preview_;
    QPointer<QWidget> editor_;
};

// "Snippets": the rows in stored order and "Add Snippet", or, with none, a card that says how to
// make one. Rows are redrawn one turn after the list changed, so a row's delete button returns
// before its row goes.
class SnippetsPane : public PaneBody {
public:
    explicit SnippetsPane(PreferencesViewModel& vm)
        : PaneBody(title(PreferencesSection::Snippets), subtitle(PreferencesSection::Snippets)), vm_(vm) {
        setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::Snippets));
        expanded_ = new ExpansionSet(this);

        empty_ = new Card(QStringLiteral("No snippets yet"));
        empty_->setObjectName(QStringLiteral("noSnippets"));
        empty_->addWidget(new Caption(QStringLiteral(
            "Click Add Snippet below to create one. Snippets are stored locally; nothing is uploaded.")));
        addWidget(empty_);

        list_ = new QWidget;
        list_->setObjectName(QStringLiteral("snippetRows"));
        auto* listColumn = new QVBoxLayout(list_);
        listColumn->setContentsMargins(0, 0, 0, 0);
        listColumn->setSpacing(4);
        auto* rows = new QWidget(list_);
        rowsLayout_ = new QVBoxLayout(rows);
        rowsLayout_->setContentsMargins(0, 0, 0, 0);
        rowsLayout_->setSpacing(10);
        listColumn->addWidget(rows);
        addWidget(list_);

        add_ = paneRow({addButton(QStringLiteral("addSnippet"), QStringLiteral("Add Snippet"), [this] { add(); })}, 0);

        render();
        connect(&vm_, &PreferencesViewModel::snippetsChanged, this, [this] { scheduleRender(); });
        connect(expanded_, &ExpansionSet::changed, this, [this] { applyReadingTabOrder(this); },
                Qt::QueuedConnection);
    }

private:
    void add() {
        // The list's redraw, already due, makes the row open; it may move this very button.
        const QUuid id = vm_.addSnippet(QStringLiteral("New Snippet"), QString());
        expanded_->insert(uuidString(id));
    }

    void scheduleRender() {
        if (renderPending_) return;
        renderPending_ = true;
        QTimer::singleShot(0, this, [this] { render(); });
    }

    void render() {
        renderPending_ = false;
        const QList<Snippet>& snippets = vm_.snippets();
        const bool none = snippets.isEmpty();
        // The one add button sits in the card while there is nothing else, below the rows otherwise.
        bool reordered = false;
        if (none && add_->parentWidget() != empty_->findChild<QWidget*>(QStringLiteral("cardBox"))) {
            empty_->addWidget(add_);
            reordered = true;
        } else if (!none && add_->parentWidget() != list_) {
            static_cast<QVBoxLayout*>(list_->layout())->addWidget(add_);
            reordered = true;
        }
        empty_->setVisible(none);
        list_->setVisible(!none);

        QList<QUuid> ids;
        QHash<QUuid, const Snippet*> byID;
        for (const Snippet& snippet : snippets) {
            ids.append(snippet.id);
            if (!byID.contains(snippet.id)) byID.insert(snippet.id, &snippet);  // the first is the one edited
        }
        const bool moved = syncRows(
            rowsLayout_, rowById_, order_, ids,
            [this, &byID](const QUuid& id) {
                return new SnippetRow(vm_, *byID.value(id), expanded_->binding(uuidString(id)));
            },
            [&byID](SnippetRow* row, const QUuid& id) { row->setSnippet(*byID.value(id)); });
        if (!moved && !reordered) return;
        applyReadingTabOrder(this);
    }

    PreferencesViewModel& vm_;
    ExpansionSet* expanded_;
    Card* empty_;
    QWidget* list_;
    QVBoxLayout* rowsLayout_;
    QWidget* add_;
    QHash<QUuid, SnippetRow*> rowById_;
    QList<QUuid> order_;
    bool renderPending_ = false;
};

}  // namespace

QWidget* makeSnippetsPane(PreferencesViewModel& model, const PaneServices&) { return new SnippetsPane(model); }

}  // namespace tv
