/*
 * Shows the LLM choices as a list of accordion rows and keeps that list in step with the view
 * model. Edits, activation and deletion go to the view model; its change signals lead back to
 * syncRows(), which works out the wanted rows, compares them with what was last drawn and touches
 * only the differences. Row widgets, drawn values and open state are all keyed by LLMRow::id().
 * The open state lives in the pane alone and reaches the rows through expandedChanged. Whenever
 * rows move or open, the Tab order is rebuilt from order_.
 */
#include "settings/panes/LLMServicePane.h"

#include "config/LocalLLMChoice.h"
#include "config/Uuid.h"
#include "platform/desktop/AccessibleRoles.h"
#include "refinement/OpenAICompatPreset.h"
#include "settings/PreferencesSection.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/controls/Style.h"
#include "settings/panes/LLMServiceForms.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/PaneFactories.h"
#include "settings/panes/SettingsPanes.h"

#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tv {

namespace {

// The result points into the caller's list, so it is good only while that list lives and stays
// unchanged. An unknown id gives null, and of two elements with one id the first wins.
const OpenAICompatEndpoint* endpointWithID(const QList<OpenAICompatEndpoint>& list, const QUuid& id) {
    for (const OpenAICompatEndpoint& e : list)
        if (e.id == id) return &e;
    return nullptr;
}

// A plus drawn in the text colour: no bundled symbol is needed for one button.
QIcon plusIcon(const QColor& color) {
    // 32 device pixels at a ratio of 2 make a 16 by 16 drawing area. The two strokes run from 3 to
    // 13 and cross at its centre, 8, 8. The ratio is set before the painter opens, so that the
    // painter works in these units.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(8, 3), QPointF(8, 13));
    painter.drawLine(QPointF(3, 8), QPointF(13, 8));
    return QIcon(pixmap);
}

// Depth first through the pane, children in the order they were made (reading order within a
// form and a row), the rows in list order.
void collectFocusable(QWidget* widget, QWidget* rowsBox, const QList<QWidget*>& rows, QList<QWidget*>& out) {
    QList<QWidget*> children;
    // The box's own child list follows the order in which the rows were made, and moving a row in
    // the layout does not change that. The caller's list replaces it here.
    if (widget == rowsBox) {
        children = rows;
    } else {
        for (QObject* o : widget->children())
            if (auto* w = qobject_cast<QWidget*>(o)) children << w;
    }
    for (QWidget* child : children) {
        // Not isHidden(): a child made while the pane is shown is hidden until its queued show.
        if (child->isWindow() || (child->testAttribute(Qt::WA_WState_ExplicitShowHide) && child->isHidden())) continue;
        // A container comes before its contents, and one that takes no Tab focus itself is still
        // searched.
        if (child->focusPolicy() & Qt::TabFocus) out << child;
        collectFocusable(child, rowsBox, rows, out);
    }
}

}  // namespace

// The prefix keeps built-ins and endpoints apart in the tables that share this key. The object
// name has a dot in place of the colon and another word for built-ins, so the two strings can't be
// swapped.
QString LLMRow::id() const {
    return kind == Kind::Fixed ? QStringLiteral("fixed:") + rawValue(provider)
                               : QStringLiteral("endpoint:") + uuidString(endpoint);
}

QString LLMRow::objectName() const {
    return kind == Kind::Fixed ? QStringLiteral("provider.") + rawValue(provider)
                               : QStringLiteral("endpoint.") + uuidString(endpoint);
}

LLMServicePane::LLMServicePane(PreferencesViewModel& vm, QWidget* parent)
    : PaneBody(title(PreferencesSection::LlmService), subtitle(PreferencesSection::LlmService), parent), vm_(vm) {
    setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::LlmService));

    auto* reasoning = new QWidget;
    auto* reasoningColumn = new QVBoxLayout(reasoning);
    reasoningColumn->setContentsMargins(0, 0, 0, 0);
    reasoningColumn->setSpacing(4);
    reasoningColumn->addWidget(new BoundToggle(
        QStringLiteral("disableReasoningDuringPolish"),
        QStringLiteral("Disable reasoning during polish (faster; skip chain-of-thought)"),
        propertyBinding<bool>(&vm_, &PreferencesViewModel::disableReasoningDuringPolish,
                              &PreferencesViewModel::setDisableReasoningDuringPolish,
                              &PreferencesViewModel::disableReasoningDuringPolishChanged)));
    reasoningColumn->addWidget(new Caption(QStringLiteral(
        "Reasoning-capable models (OpenAI GPT-5 / o-series, Doubao thinking variants) burn 1-2 seconds on a "
        "chain-of-thought pre-pass before answering. Polish work doesn't benefit from it, so this is on by default. "
        "Turn it off if you want the model's full reasoning pass anyway. The LLM Playground has its own per-lane "
        "override for A/B comparison; non-reasoning models (gpt-4o-mini, etc.) are unaffected by this setting "
        "either way.")));
    addWidget(reasoning);

    rowsBox_ = new QWidget;
    rowsBox_->setObjectName(QStringLiteral("llmRows"));
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(10);
    addWidget(rowsBox_);

    auto* add = new QToolButton;
    add->setObjectName(QStringLiteral("addProvider"));
    add->setText(QStringLiteral("Add provider"));
    add->setAccessibleName(add->text());
    add->setIcon(plusIcon(palette().color(QPalette::ButtonText)));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setPopupMode(QToolButton::InstantPopup);
    add->setFocusPolicy(Qt::StrongFocus);
    add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // The button is the menu's parent and so deletes it; setMenu() alone does not take ownership.
    addMenu_ = new QMenu(add);
    addMenu_->setObjectName(QStringLiteral("addProvider.menu"));
    add->setMenu(addMenu_);
    exposeMenuButton(add);
    // Rebuilt as it opens, so an entry's own action never deletes the menu under it.
    connect(addMenu_, &QMenu::aboutToShow, this, [this] { rebuildAddMenu(); });
    QWidget* addRow = paneRow({add}, 0);
    addRow->setContentsMargins(0, 4, 0, 0);
    addWidget(addRow);

    addWidget(new Caption(QString::fromUtf8(
        "Hidden built-in providers come back through the Add menu above. OpenAI-compatible templates pre-fill base "
        "URL and a default model \u2014 paste your key, set the row active.")));

    // These signals cover the values that rows(), rowTitle(), rowSubtitle() and currentActiveRow()
    // read. If one of them starts to read another value, its signal has to be connected here too,
    // or the rows go stale. The Doubao base URL is left out because no row header shows it.
    const auto sync = [this] { syncRows(); };
    connect(&vm_, &PreferencesViewModel::llmProviderChanged, this, sync);
    connect(&vm_, &PreferencesViewModel::activeOpenAICompatEndpointIDChanged, this, sync);
    connect(&vm_, &PreferencesViewModel::openAICompatEndpointsChanged, this, sync);
    connect(&vm_, &PreferencesViewModel::hiddenProvidersChanged, this, sync);
    connect(&vm_, &PreferencesViewModel::localLLMChoiceChanged, this, sync);
    connect(&vm_, &PreferencesViewModel::doubaoAPIKeyChanged, this, sync);
    connect(&vm_, &PreferencesViewModel::doubaoModelChanged, this, sync);
    syncRows();
}

// --- What the rows show

QList<LLMRow> LLMServicePane::rows() const {
    QList<LLMRow> out;
    // OpenAICompat gets no row of its own: its stored endpoints stand in for it below.
    for (const Provider p : providersSupportingLLM())
        if (p != Provider::OpenAICompat && !vm_.hiddenProviders().contains(p)) out << LLMRow::fixed(p);
    // Two stored elements of one id are one endpoint to every binding: one row.
    QSet<QUuid> seen;
    for (const OpenAICompatEndpoint& e : vm_.openAICompatEndpoints())
        if (!seen.contains(e.id)) {
            seen.insert(e.id);
            out << LLMRow::endpointRow(e.id);
        }
    return out;
}

QList<Provider> LLMServicePane::hiddenFixedProviders() const {
    QList<Provider> out;
    for (const Provider p : providersSupportingLLM())
        if (p != Provider::OpenAICompat && vm_.hiddenProviders().contains(p)) out << p;
    return out;
}

QString LLMServicePane::rowTitle(const LLMRow& row) const {
    if (row.kind == LLMRow::Kind::Fixed) return displayName(row.provider);
    const OpenAICompatEndpoint* e = endpointWithID(vm_.openAICompatEndpoints(), row.endpoint);
    return e ? e->name : displayName(Provider::OpenAICompat);
}

// Untrimmed on purpose: a value of blanks counts as set, as the stored value does.
QString LLMServicePane::rowSubtitle(const LLMRow& row) const {
    if (row.kind == LLMRow::Kind::Endpoint) {
        const OpenAICompatEndpoint* e = endpointWithID(vm_.openAICompatEndpoints(), row.endpoint);
        if (!e) return {};
        // The key is checked before the model, so a row lacking both asks for the key first. With
        // a key and the model gpt-4o-mini the subtitle is gpt-4o-mini.
        if (e->apiKey.isEmpty()) return QStringLiteral("Needs API key");
        if (e->model.isEmpty()) return QStringLiteral("Needs model");
        return e->model;
    }
    switch (row.provider) {
        case Provider::LocalMLX: return shortName(vm_.localLLMChoice());
        case Provider::Doubao:
            if (vm_.doubaoAPIKey().isEmpty()) return QStringLiteral("Needs API key");
            if (vm_.doubaoModel().isEmpty()) return QStringLiteral("Needs model ID");
            return vm_.doubaoModel();
        default: return {};
    }
}

// The answer need not be a row on screen. With endpoints A and B and a stored id that matches
// neither, it is A; with Doubao chosen but hidden, it is the Doubao row, which rows() leaves out,
// so no radio is marked.
LLMRow LLMServicePane::currentActiveRow() const {
    if (vm_.llmProvider() != Provider::OpenAICompat) return LLMRow::fixed(vm_.llmProvider());
    const QList<OpenAICompatEndpoint>& endpoints = vm_.openAICompatEndpoints();
    if (const auto id = vm_.activeOpenAICompatEndpointID(); id && endpointWithID(endpoints, *id))
        return LLMRow::endpointRow(*id);
    if (!endpoints.isEmpty()) return LLMRow::endpointRow(endpoints.first().id);
    return LLMRow::fixed(Provider::OpenAICompat);  // matches no row
}

// --- What the rows do

void LLMServicePane::activateRow(LLMRow row) {
    if (row.kind == LLMRow::Kind::Fixed) {
        vm_.setLlmProvider(row.provider);
        return;
    }
    // The provider first: a reader woken by its notification finds the endpoint id next.
    vm_.setLlmProvider(Provider::OpenAICompat);
    // Until this call, currentActiveRow() can still name the endpoint that was active before, or
    // the first one.
    vm_.setActiveOpenAICompatEndpointID(row.endpoint);
}

void LLMServicePane::deleteRow(LLMRow row) {
    // Out of the open set first, so that a built-in shown again comes back closed.
    setExpanded(row, false);
    // A built-in is only hidden and can return through the Add menu, while an endpoint is removed
    // from the model.
    if (row.kind == LLMRow::Kind::Fixed)
        vm_.hideProvider(row.provider);
    else
        vm_.removeEndpoint(row.endpoint);
}

QUuid LLMServicePane::addEndpoint(const OpenAICompatPreset& preset) {
    const QUuid id = vm_.addEndpoint(preset);
    // Opening has to wait for the model, which hands out the id that the open set is keyed by.
    setExpanded(LLMRow::endpointRow(id), true);
    return id;
}

void LLMServicePane::setExpanded(const LLMRow& row, bool open) {
    const QString id = row.id();
    // Asking for the state a row already has emits nothing, so a row that writes back what it has
    // just read starts no loop.
    if (expanded_.contains(id) == open) return;
    if (open)
        expanded_.insert(id);
    else
        expanded_.remove(id);
    emit expandedChanged();
    // Comes after the signal, because a row that opens in answer to it may add controls that
    // belong in the chain.
    restoreTabOrder();
}

void LLMServicePane::showEvent(QShowEvent* event) {
    PaneBody::showEvent(event);
    // The active row opens when nothing is open; a hidden or absent active row opens nothing.
    if (!expanded_.isEmpty()) return;
    // Closing every row by hand lasts only until the pane is next shown: the set is empty then,
    // and the active row opens again.
    const LLMRow active = currentActiveRow();
    if (rowWidgets_.contains(active.id())) setExpanded(active, true);
}

// --- Rows

AccordionRow* LLMServicePane::makeRow(const LLMRow& row, const Shown& shown) {
    Binding<bool> open;
    // The callbacks hold copies of row, since they run long after the list that syncRows() passed
    // it from is gone. The signal names no row, so every row hears of each change and reads its
    // own state again.
    open.get = [this, row] { return isExpanded(row); };
    open.set = [this, row](const bool& value) { setExpanded(row, value); };
    open.observe = [this](QObject* context, std::function<void()> changed) {
        return connect(this, &LLMServicePane::expandedChanged, context, std::move(changed));
    };
    AccordionRowState state;
    state.title = shown.title;
    state.subtitle = shown.subtitle;
    state.isActive = shown.active;
    state.selectionStyle = AccordionSelectionStyle::Radio;
    state.onActivate = [this, row] { activateRow(row); };
    state.onDelete = [this, row] { deleteRow(row); };
    return new AccordionRow(row.objectName(), state, open, [this, row] { return rowDetail(row); }, rowsBox_);
}

QWidget* LLMServicePane::rowDetail(const LLMRow& row) {
    const QString name = row.objectName() + QStringLiteral(".form");
    if (row.kind == LLMRow::Kind::Endpoint) return endpointForm(vm_, row.endpoint, name);
    if (row.provider == Provider::Doubao) return doubaoForm(vm_, name);
    // Any built-in other than Doubao ends up here, so a new one needs its own branch above.
    return localLLMForm(vm_, name);
}

void LLMServicePane::syncRows() {
    const QList<LLMRow> wanted = rows();
    QSet<QString> wantedIDs;
    for (const LLMRow& row : wanted) wantedIDs.insert(row.id());

    // Gone rows: dropped later, since the call may come from one of their own buttons.
    for (auto it = rowWidgets_.begin(); it != rowWidgets_.end();) {
        if (wantedIDs.contains(it.key())) {
            ++it;
            continue;
        }
        // Deletion waits for the event loop, so the row leaves the layout and the screen now.
        // erase() returns the next entry, which is why this path does not advance the iterator
        // itself.
        rowsLayout_->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        shown_.remove(it.key());
        it = rowWidgets_.erase(it);
    }

    // Only what changed is drawn again: a keystroke in one endpoint's field touches one row, and
    // a new row is drawn once, as it is made.
    const LLMRow active = currentActiveRow();
    // Also true when a row came or went: after Doubao is hidden, a list of two is compared with a
    // list of one.
    const bool reordered = wanted != order_;
    for (const LLMRow& row : wanted) {
        const Shown now{rowTitle(row), rowSubtitle(row), row == active};
        // A new id gets a null entry, which is filled through this reference. Nothing may insert
        // into rowWidgets_ while the reference is in use, as a growing hash moves its entries.
        AccordionRow*& widget = rowWidgets_[row.id()];
        if (!widget) {
            widget = makeRow(row, now);
            shown_.insert(row.id(), now);
            continue;
        }
        const auto it = shown_.constFind(row.id());
        if (it != shown_.constEnd() && it->title == now.title && it->subtitle == now.subtitle &&
            it->active == now.active)
            continue;
        // Starting from the widget's present state keeps its callbacks and radio style; only the
        // drawn values are replaced.
        AccordionRowState state = widget->state();
        state.title = now.title;
        state.subtitle = now.subtitle;
        state.isActive = now.active;
        widget->setState(state);
        shown_.insert(row.id(), now);
    }
    if (!reordered) return;
    // addWidget() appends, so all rows are taken out first and then put back in the wanted order.
    // They remain children of rowsBox_ throughout. Removing a row just made, which is not in the
    // layout yet, does nothing.
    for (const LLMRow& row : wanted) rowsLayout_->removeWidget(rowWidgets_.value(row.id()));
    for (const LLMRow& row : wanted) rowsLayout_->addWidget(rowWidgets_.value(row.id()));
    // Must be set before the Tab order is restored, which looks up a widget for each row in
    // order_; the old list may name rows just erased.
    order_ = wanted;
    restoreTabOrder();
}

void LLMServicePane::restoreTabOrder() {
    QList<QWidget*> rows;
    for (const LLMRow& row : order_) rows << rowWidgets_.value(row.id());
    QList<QWidget*> chain;
    collectFocusable(this, rowsBox_, rows, chain);
    // Each call places the second widget right after the first, so the pairs must run from front
    // to back: a, b, c gives (a, b), then (b, c). Fewer than two widgets need no call.
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

// --- Add menu

void LLMServicePane::rebuildAddMenu() {
    addMenu_->clear();
    const QList<Provider> hidden = hiddenFixedProviders();
    if (!hidden.isEmpty()) {
        addMenu_->addSection(QStringLiteral("Built-in"));
        for (const Provider p : hidden) {
            QAction* action = addMenu_->addAction(displayName(p));
            action->setObjectName(QStringLiteral("builtin:") + rawValue(p));
            connect(action, &QAction::triggered, this, [this, p] { vm_.showProvider(p); });
        }
    }
    addMenu_->addSection(QStringLiteral("OpenAI-compatible"));
    for (const OpenAICompatPreset& preset : OpenAICompatPreset::all()) {
        QAction* action = addMenu_->addAction(preset.displayName);
        action->setObjectName(QStringLiteral("template:") + preset.id);
        // The preset is copied into the lambda, because the action fires after the loop and its
        // list are done with.
        connect(action, &QAction::triggered, this, [this, preset] { addEndpoint(preset); });
    }
}

// The pane is made without a parent, so the caller has to place or delete it.
QWidget* makeLLMServicePane(PreferencesViewModel& model, const PaneServices&) { return new LLMServicePane(model); }

}  // namespace tv
