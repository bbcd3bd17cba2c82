#pragma once

#include "config/Provider.h"
#include "settings/Binding.h"
#include "settings/controls/AccordionRow.h"
#include "settings/controls/PaneLayout.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace tv {

class PreferencesViewModel;

// The speech providers in declaration order that are not in `hidden`: the pane's rows.
QList<Provider> visibleASRProviders(const QSet<Provider>& hidden);
// The speech providers in declaration order that are in `hidden`: the "Add provider" menu.
QList<Provider> hiddenASRProviders(const QSet<Provider>& hidden);

// A row's status line from the view model's current values: the model in use, or which
// credentials are missing ("Needs ..." exactly when isASRConfigured is false). Values are not
// trimmed. Empty for a provider that serves only polishing.
QString asrSubtitle(const PreferencesViewModel& vm, Provider provider);

// How a provider takes the user's vocabulary: an icon, a headline and a wrapping detail line.
// Object names: <name>, <name>.icon, <name>.headline, <name>.detail.
class VocabularyBadge : public QWidget {
    Q_OBJECT
public:
    VocabularyBadge(const QString& name, const VocabularySupport& support, QWidget* parent = nullptr);
    // "tray.full", "exclamationmark.triangle" or "checkmark.seal".
    static QString icon(const VocabularySupport& support);
    static QString headline(const VocabularySupport& support);
    static QString detail(const VocabularySupport& support);
};

// An open row's content: the badge above the provider's form (fields, test row, caption).
QWidget* asrDetail(PreferencesViewModel& vm, Provider provider);

// The ASR Service section: one accordion row per visible speech provider (asr.<raw value>), the
// radio sets "asrProvider", the trash hides; "Add provider" (addProvider) lists the hidden ones.
// The rows opened are the pane's own; when none is open as the pane comes on screen, the active
// provider's row opens.
class ASRServicePane : public PaneBody {
    Q_OBJECT
public:
    explicit ASRServicePane(PreferencesViewModel& vm, QWidget* parent = nullptr);

    const QSet<Provider>& expanded() const { return expanded_; }
    AccordionRow* row(Provider provider) const { return rows_.value(provider).data(); }
    QToolButton* addButton() const { return add_; }

signals:
    void expandedChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Binding<bool> expansionOf(Provider provider);
    void setExpanded(Provider provider, bool open);
    void syncRows();
    void refreshRows();
    void rebuildAddMenu();
    void chainFocus();

    PreferencesViewModel& vm_;
    QSet<Provider> expanded_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    QHash<Provider, QPointer<AccordionRow>> rows_;
    QWidget* addRow_;
    QToolButton* add_;
};

}  // namespace tv
