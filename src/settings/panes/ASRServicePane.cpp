/*
 * Shows one accordion row per visible speech provider and a menu button that brings hidden ones
 * back. The view model holds the choices and credentials; the pane itself keeps only which rows
 * are open, in expanded_, and the row widgets, in rows_. A change to the hidden set goes through
 * syncRows, which adds or drops rows and then refreshes text, menu and Tab order, while a changed
 * setting only runs refreshRows. Clicks never touch the rows directly: they write to the view
 * model, and its signals bring the pane up to date.
 */
#include "settings/panes/ASRServicePane.h"

#include "platform/desktop/AccessibleRoles.h"
#include "settings/PreferencesSection.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/panes/PaneFactories.h"
#include "settings/panes/SettingsPanes.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tv {

namespace {

// The row's object name, from which chainFocus also builds the names of the row's parts, so both
// must keep the same form.
QString rowName(Provider provider) { return QStringLiteral("asr.") + rawValue(provider); }

// The controls of `root` that take Tab, in the order they were made.
void collectTabStops(QWidget* root, QList<QWidget*>& out) {
    for (QObject* child : root->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Child windows such as pop-up menus have their own focus handling and are left out with
        // everything inside them.
        if (!widget || widget->isWindow()) continue;
        // A widget with a focus proxy hands focus on, so only the proxy's target belongs in the
        // chain.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->focusProxy() == nullptr) out.append(widget);
        collectTabStops(widget, out);
    }
}

}  // namespace

ASRServicePane::ASRServicePane(PreferencesViewModel& vm, QWidget* parent)
    : PaneBody(title(PreferencesSection::AsrService), subtitle(PreferencesSection::AsrService), parent),
      vm_(vm) {
    setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::AsrService));

    rowsBox_ = new QWidget(this);
    rowsBox_->setObjectName(QStringLiteral("asrRows"));
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(10);
    addWidget(rowsBox_);

    addRow_ = new QWidget(this);
    auto* addLayout = new QHBoxLayout(addRow_);
    addLayout->setContentsMargins(0, 4, 0, 0);
    add_ = new QToolButton(addRow_);
    add_->setObjectName(QStringLiteral("addProvider"));
    add_->setText(QStringLiteral("Add provider"));
    add_->setAccessibleName(add_->text());
    add_->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    add_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add_->setPopupMode(QToolButton::InstantPopup);
    add_->setFocusPolicy(Qt::StrongFocus);
    add_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    add_->setMenu(new QMenu(add_));
    exposeMenuButton(add_);
    add_->menu()->setObjectName(QStringLiteral("addProvider.menu"));
    addLayout->addWidget(add_);
    addLayout->addStretch(1);
    addWidget(addRow_);

    // Comes after add_ and its menu exist: syncRows ends in rebuildAddMenu and chainFocus, which
    // both use them.
    syncRows();

    // Every value a status line or a radio reads.
    const auto refresh = [this] { refreshRows(); };
    // The braced list only compiles while all these signals have the same signature. A new
    // provider setting that asrSubtitle reads has to be added here, or its row keeps a stale
    // status line.
    for (auto signal : {&PreferencesViewModel::modelChoiceChanged, &PreferencesViewModel::asrProviderChanged,
                        &PreferencesViewModel::volcengineAppIDChanged, &PreferencesViewModel::volcengineAccessTokenChanged,
                        &PreferencesViewModel::dashscopeAPIKeyChanged, &PreferencesViewModel::dashscopeModelChanged,
                        &PreferencesViewModel::deepgramAPIKeyChanged, &PreferencesViewModel::deepgramModelChanged,
                        &PreferencesViewModel::sonioxAPIKeyChanged, &PreferencesViewModel::sonioxModelChanged,
                        &PreferencesViewModel::tencentAppIDChanged, &PreferencesViewModel::tencentSecretIDChanged,
                        &PreferencesViewModel::tencentSecretKeyChanged, &PreferencesViewModel::tencentEngineModelChanged,
                        &PreferencesViewModel::assemblyAIAPIKeyChanged, &PreferencesViewModel::iflytekAppIDChanged,
                        &PreferencesViewModel::iflytekAPIKeyChanged, &PreferencesViewModel::iflytekLangChanged,
                        &PreferencesViewModel::speechmaticsAPIKeyChanged,
                        &PreferencesViewModel::speechmaticsLanguageChanged,
                        &PreferencesViewModel::speechmaticsOperatingPointChanged})
        connect(&vm_, signal, this, refresh);
    // Kept apart from the list above because rows must come and go here, not just change their
    // text; syncRows calls refreshRows itself.
    connect(&vm_, &PreferencesViewModel::hiddenProvidersChanged, this, [this] { syncRows(); });
}

void ASRServicePane::showEvent(QShowEvent* event) {
    PaneBody::showEvent(event);
    // Waiting for the first show means that constructing the pane opens no row.
    if (expanded_.isEmpty()) setExpanded(vm_.asrProvider(), true);
}

// Lets a row read, change and watch its open state while expanded_ stays the single record of it.
// The lambdas hold `this`, so the binding must not be used after the pane is gone.
Binding<bool> ASRServicePane::expansionOf(Provider provider) {
    Binding<bool> b;
    b.get = [this, provider] { return expanded_.contains(provider); };
    b.set = [this, provider](const bool& open) { setExpanded(provider, open); };
    // The connection is tied to `context` and ends when that object is destroyed, so a deleted row
    // is no longer called.
    b.observe = [this](QObject* context, std::function<void()> changed) {
        return connect(this, &ASRServicePane::expandedChanged, context, std::move(changed));
    };
    return b;
}

void ASRServicePane::setExpanded(Provider provider, bool open) {
    // Without this check a write of the value already held would emit expandedChanged and rebuild
    // the Tab chain for nothing.
    if (open == expanded_.contains(provider)) return;
    if (open)
        expanded_.insert(provider);
    else
        expanded_.remove(provider);
    emit expandedChanged();  // the rows build or drop their details
    // Has to follow the signal: the controls of a newly opened detail exist only once the rows
    // have reacted to it.
    chainFocus();
}

// Brings rows_ in line with the hidden set in two passes, first dropping rows, then making the
// absent ones. Rows that stay visible keep their widgets. expanded_ is not touched, so a provider
// hidden while open still counts as open when its row is made again.
void ASRServicePane::syncRows() {
    const QList<Provider> visible = visibleASRProviders(vm_.hiddenProviders());
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (!visible.contains(it.key())) {
            // The row may be inside its own delete button's click.
            if (AccordionRow* gone = it.value()) {
                // Taken out of the layout at once, since deletion comes later and a leftover item
                // would shift the positions used for inserting below.
                rowsLayout_->removeWidget(gone);
                gone->hide();
                gone->deleteLater();
            }
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    // Going in order makes i the right layout position, as the rows before it are already in
    // place. With A and C shown and B coming back, B goes in at 1 and C moves to 2.
    for (qsizetype i = 0; i < visible.size(); ++i) {
        const Provider provider = visible.at(i);
        // A QPointer whose row was destroyed elsewhere reads as null too, so such a row is made
        // anew.
        if (rows_.value(provider)) continue;
        PreferencesViewModel& vm = vm_;
        auto* row = new AccordionRow(rowName(provider), {}, expansionOf(provider),
                                     [&vm, provider] { return asrDetail(vm, provider); }, rowsBox_);
        rowsLayout_->insertWidget(int(i), row);
        rows_.insert(provider, row);
    }
    refreshRows();
    rebuildAddMenu();
    chainFocus();
}

void ASRServicePane::refreshRows() {
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
        AccordionRow* row = it.value();
        if (!row) continue;
        const Provider provider = it.key();
        const QString subtitle = asrSubtitle(vm_, provider);
        const bool active = vm_.asrProvider() == provider;
        // Re-rendering restyles the row: only when something it shows changed.
        if (row->state().onActivate && row->state().subtitle == subtitle && row->state().isActive == active) continue;
        // The title needs no comparison above because it depends on the provider alone. An unset
        // onActivate marks a row that has not been given its state yet and gets it whatever its
        // text.
        AccordionRowState state;
        state.title = displayName(provider);
        state.subtitle = subtitle;
        state.isActive = active;
        state.selectionStyle = AccordionSelectionStyle::Radio;
        // The callbacks take the view model by reference rather than the pane, so it must outlive
        // the rows.
        PreferencesViewModel& vm = vm_;
        state.onActivate = [&vm, provider] { vm.setAsrProvider(provider); };
        state.onDelete = [&vm, provider] { vm.hideProvider(provider); };
        row->setState(std::move(state));
    }
}

void ASRServicePane::rebuildAddMenu() {
    const QList<Provider> hidden = hiddenASRProviders(vm_.hiddenProviders());
    QMenu* menu = add_->menu();
    // Clearing also deletes the old actions, which the menu owns, and their connections go with
    // them.
    menu->clear();
    for (Provider provider : hidden) {
        QAction* action = menu->addAction(displayName(provider));
        action->setObjectName(QStringLiteral("addProvider.") + rawValue(provider));
        PreferencesViewModel& vm = vm_;
        connect(action, &QAction::triggered, this, [&vm, provider] { vm.showProvider(provider); });
    }
    // Hides the whole line, margins included, when no provider is left to add.
    addRow_->setVisible(!hidden.isEmpty());
}

// Rows are inserted and details made after the rest of the pane: put Tab back in reading order,
// the radio first in each header.
void ASRServicePane::chainFocus() {
    QList<QWidget*> order;
    // Walks the provider list and not rows_, because a QHash has no useful order.
    for (Provider provider : visibleASRProviders(vm_.hiddenProviders())) {
        AccordionRow* row = rows_.value(provider);
        if (!row) continue;
        const QString name = row->objectName();
        // Parts are found by row name plus suffix; one that is not there is skipped.
        for (const QString& part : {QStringLiteral(".indicator"), QStringLiteral(".header"), QStringLiteral(".delete")})
            if (auto* w = row->findChild<QWidget*>(name + part)) order.append(w);
        if (QWidget* detail = row->detail()) collectTabStops(detail, order);
    }
    order.append(add_);
    // Links neighbours pairwise from the front: a, b, c gives a to b, then b to c. With add_ alone
    // there is nothing to link.
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

// The pane is made without a parent, so the caller has to give it one or delete it.
QWidget* makeASRServicePane(PreferencesViewModel& model, const PaneServices&) { return new ASRServicePane(model); }

}  // namespace tv
