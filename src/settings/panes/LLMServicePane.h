#pragma once

#include "config/Provider.h"
#include "settings/controls/PaneLayout.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>

class QMenu;
class QVBoxLayout;

namespace tv {

class AccordionRow;
class PreferencesViewModel;
struct OpenAICompatPreset;

// One row of the LLM Service pane: a built-in provider or a stored endpoint.
struct LLMRow {
    enum class Kind { Fixed, Endpoint };
    Kind kind = Kind::Fixed;
    Provider provider = Provider::LocalMLX;  // Fixed
    QUuid endpoint;                          // Endpoint

    static LLMRow fixed(Provider p) { return {Kind::Fixed, p, {}}; }
    static LLMRow endpointRow(const QUuid& id) { return {Kind::Endpoint, Provider::OpenAICompat, id}; }
    // "fixed:<raw value>" or "endpoint:<UUID>", the row's identity in the list.
    QString id() const;
    // The row's object name: "provider.<raw value>" or "endpoint.<UUID>".
    QString objectName() const;

    friend bool operator==(const LLMRow& a, const LLMRow& b) {
        return a.kind == b.kind && (a.kind == Kind::Fixed ? a.provider == b.provider : a.endpoint == b.endpoint);
    }
};

// The "LLM Service" pane: one accordion row per visible built-in LLM and per endpoint, the radio
// of a row sets the global LLM, the Add menu brings hidden built-ins back and makes endpoints from
// templates. Row widgets are kept across the model's changes (a field being typed in keeps its
// focus); only rows that come or go are made or dropped. Which rows are open is the pane's own.
class LLMServicePane : public PaneBody {
    Q_OBJECT
public:
    explicit LLMServicePane(PreferencesViewModel& model, QWidget* parent = nullptr);

    QList<LLMRow> rows() const;
    QList<Provider> hiddenFixedProviders() const;
    QString rowTitle(const LLMRow& row) const;
    QString rowSubtitle(const LLMRow& row) const;
    // A stale active endpoint id marks the first endpoint; a hidden built-in marks no row.
    LLMRow currentActiveRow() const;
    // By value: activating or closing a row renders the rows anew, freeing the one the call came from.
    void activateRow(LLMRow row);
    void deleteRow(LLMRow row);
    // The new endpoint's row is last and open.
    QUuid addEndpoint(const OpenAICompatPreset& preset);

    bool isExpanded(const LLMRow& row) const { return expanded_.contains(row.id()); }
    void setExpanded(const LLMRow& row, bool open);

signals:
    void expandedChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Shown {
        QString title;
        QString subtitle;
        bool active = false;
    };

    void syncRows();
    AccordionRow* makeRow(const LLMRow& row, const Shown& shown);
    QWidget* rowDetail(const LLMRow& row);
    void rebuildAddMenu();
    // Rows and their details are made after the controls below them: put the focus chain back
    // in reading order.
    void restoreTabOrder();

    PreferencesViewModel& vm_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    QMenu* addMenu_;
    QList<LLMRow> order_;
    QHash<QString, AccordionRow*> rowWidgets_;
    QHash<QString, Shown> shown_;
    QSet<QString> expanded_;
};

}  // namespace tv
