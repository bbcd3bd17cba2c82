/*
 * Builds the forms that open inside the LLM rows: one for the local model, one for Doubao, one for
 * a stored endpoint. Each starts from formColumn and stacks its controls from top to bottom in the
 * order they are added. The editable controls get bindings that read and write the view model and
 * listen to its change signals, so no save step is needed. The view model is captured by reference
 * and must outlive the forms.
 */
#include "settings/panes/LLMServiceForms.h"

#include "config/EndpointURL.h"
#include "config/LocalLLMChoice.h"
#include "config/Uuid.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/ConnectionTestRow.h"
#include "settings/controls/LabeledFields.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/PaneLayout.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tv {

namespace {

constexpr int kLlmFieldWidth = 280;

// Returns a form without a parent and hands its layout back through the reference argument,
// overwriting the pointer passed in. The form owns the layout; the caller owns the form until
// something takes it as a child.
QWidget* formColumn(const QString& name, QVBoxLayout*& layout) {
    auto* form = new QWidget;
    form->setObjectName(name);
    layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return form;
}

}  // namespace

QWidget* baseURLField(const QString& name, const QString& placeholder, const Binding<QString>& text) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new LabeledTextField(name, QStringLiteral("Base URL"), placeholder, text, kLlmFieldWidth, box));
    auto* note = new Caption(QString(), box);
    note->setObjectName(name + QStringLiteral(".note"));
    column->addWidget(note);
    // The lambda keeps a bare pointer to the note and its own copy of the binding, because it goes
    // on running after this function has returned. The note must be alive whenever it runs.
    const auto refresh = [note, text] {
        const QString said = endpointFieldNote(text.value(), EndpointKind::Http);
        if (note->text() != said) note->setText(said);
        // A visible empty caption would still take up a line below the field; layouts skip a
        // hidden one.
        note->setVisible(!said.isEmpty());
    };
    // The caption starts out empty, so one run by hand gives it the words for the value already
    // stored.
    refresh();
    text.follow(note, refresh);
    return box;
}

QWidget* localLLMForm(PreferencesViewModel& vm, const QString& name) {
    QVBoxLayout* layout = nullptr;
    QWidget* form = formColumn(name, layout);
    auto* picker = new NativePopUpButton<LocalLLMChoice>(
        QStringLiteral("localLLMChoice"), QStringLiteral("Model"),
        propertyBinding<LocalLLMChoice>(&vm, &PreferencesViewModel::localLLMChoice, &PreferencesViewModel::setLocalLLMChoice,
                                  &PreferencesViewModel::localLLMChoiceChanged));
    QList<NativePopUpButton<LocalLLMChoice>::Item> items;
    for (const LocalLLMChoice c : EnumCases<LocalLLMChoice>::all) items.append({c, displayName(c)});
    picker->setItems(items);
    auto* label = new QLabel(QStringLiteral("Model"));
    label->setBuddy(picker);
    // The label and the picker have no parent yet; adding this row to the form's layout makes them
    // children of the form.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(label);
    row->addWidget(picker);
    row->addStretch(1);
    layout->addLayout(row);
    auto* status = new Caption(QStringLiteral("Status: ") + vm.localLLMStatus() +
                               QStringLiteral(". Runs entirely on-device. First use downloads weights from "
                                              "HuggingFace; later uses load from cache."));
    status->setObjectName(QStringLiteral("localLLMStatus"));
    layout->addWidget(status);
    return form;
}

// The API key goes through credentialBinding, while the other values pair a getter, a setter and a
// change signal of the view model. The order of the addWidget calls matters twice: it is the order
// down the form and also the order in which the pane's Tab chain finds the controls.
QWidget* doubaoForm(PreferencesViewModel& vm, const QString& name) {
    QVBoxLayout* layout = nullptr;
    QWidget* form = formColumn(name, layout);
    layout->addWidget(new LabeledSecureField(QStringLiteral("doubaoAPIKey"), QStringLiteral("API key"),
                                             QStringLiteral("your Ark API key"),
                                             vm.credentialBinding(QStringLiteral("doubaoAPIKey")), kLlmFieldWidth, form));
    layout->addWidget(baseURLField(QStringLiteral("doubaoBaseURL"), PreferencesStore::defaultDoubaoBaseURL(),
                                   propertyBinding<QString>(&vm, &PreferencesViewModel::doubaoBaseURL,
                                                            &PreferencesViewModel::setDoubaoBaseURL,
                                                            &PreferencesViewModel::doubaoBaseURLChanged)));
    layout->addWidget(new LabeledTextField(
        QStringLiteral("doubaoModel"), QStringLiteral("Model"), QStringLiteral("doubao-seed-1-6-250615 or ep-xxxxx"),
        propertyBinding<QString>(&vm, &PreferencesViewModel::doubaoModel, &PreferencesViewModel::setDoubaoModel,
                           &PreferencesViewModel::doubaoModelChanged),
        kLlmFieldWidth, form));
    // This result can be written through the binding as well as read, unlike the one in
    // endpointForm. An empty optional stands for no result.
    layout->addWidget(new ConnectionTestRow(
        QStringLiteral("doubaoTest"),
        propertyBinding<std::optional<QString>>(&vm, &PreferencesViewModel::doubaoTestResult,
                                          &PreferencesViewModel::setDoubaoTestResult,
                                          &PreferencesViewModel::doubaoTestResultChanged),
        [&vm] { vm.runDoubaoConnectionTest(); }, form));
    layout->addWidget(new Caption(
        QStringLiteral("The key is a bearer API key from the Volcengine Ark console (console.volcengine.com/ark). "
                       "The default base URL is the Beijing region; international deployments switch to the Ark "
                       "international region, https://ark.ap-southeast.bytepluses.com/api/v3. Paste the exact "
                       "model ID or endpoint ID: Ark expects the versioned ID (for example "
                       "doubao-seed-1-6-250615) or a private endpoint ID (ep-xxxxx), not display names."),
        form));
    return form;
}

QWidget* endpointForm(PreferencesViewModel& vm, const QUuid& id, const QString& name) {
    QVBoxLayout* layout = nullptr;
    QWidget* form = formColumn(name, layout);
    // The id is part of each control's object name, so several endpoint forms can exist at once
    // without a clash: for an id X the model field is called endpoint.X.model.
    const QString prefix = QStringLiteral("endpoint.") + uuidString(id) + u'.';
    // Picks the one string of the endpoint that a field edits, by pointer to member. Holding id by
    // reference is enough here, because the lambda is called only while the form is being built.
    const auto field = [&vm, &id](QString OpenAICompatEndpoint::*member) { return vm.endpointBinding(id, member); };
    layout->addWidget(new LabeledTextField(prefix + QStringLiteral("name"), QStringLiteral("Name"),
                                           QStringLiteral("Friendly name (shown in pickers)"),
                                           field(&OpenAICompatEndpoint::name), kLlmFieldWidth, form));
    layout->addWidget(new LabeledSecureField(prefix + QStringLiteral("apiKey"), QStringLiteral("API key"),
                                             QString::fromUtf8("sk-\u2026"), field(&OpenAICompatEndpoint::apiKey),
                                             kLlmFieldWidth, form));
    layout->addWidget(baseURLField(prefix + QStringLiteral("baseURL"), PreferencesStore::defaultOpenAIBaseURL(),
                                   field(&OpenAICompatEndpoint::baseURL)));
    layout->addWidget(new LabeledTextField(prefix + QStringLiteral("model"), QStringLiteral("Model"),
                                           QStringLiteral("gpt-4o-mini"), field(&OpenAICompatEndpoint::model),
                                           kLlmFieldWidth, form));

    // Only this endpoint's own line: another endpoint's test never shows here.
    Binding<std::optional<QString>> result;
    // An id without an entry in the table reads as nullopt, not as an empty text. The id is
    // copied, since the binding is used after this call has ended.
    result.get = [&vm, id]() -> std::optional<QString> {
        const auto it = vm.endpointTestResults().constFind(id);
        if (it == vm.endpointTestResults().constEnd()) return std::nullopt;
        return *it;
    };
    // The signal covers the whole result table, so a test of another endpoint wakes this row too;
    // it then looks up its own id again. The connection ends when context is destroyed.
    result.observe = [&vm](QObject* context, std::function<void()> changed) {
        return QObject::connect(&vm, &PreferencesViewModel::endpointTestResultsChanged, context, std::move(changed));
    };
    layout->addWidget(new ConnectionTestRow(prefix + QStringLiteral("test"), result,
                                            [&vm, id] { vm.runEndpointTest(id); }, form));
    layout->addWidget(new Caption(
        QStringLiteral("Any OpenAI-compatible /v1/chat/completions endpoint works. Set Base URL to the provider's API "
                       "root (no trailing /chat/completions) and Model to the exact ID the provider expects. Test "
                       "Connection sends a short polish call against this row's credentials, regardless of which "
                       "row is active."),
        form));
    return form;
}

}  // namespace tv
