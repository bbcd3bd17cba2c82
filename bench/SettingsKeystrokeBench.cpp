// A keystroke in the settings window until it is stored: in a secret field (the Deepgram key)
// until the desktop keyring holds the key, beside the bare libsecret store of the same value; the
// first key typed into the ASR Service pane's empty Deepgram key until the row's subtitle has
// repainted with the model and the keyring holds the key, beside the same bare store; and in an
// endpoint's name field with 20 endpoints until the settings file holds the list,
// beside the bare QSettings write of the same list. Median and worst of 60 keystrokes each.
// Run inside scripts/test-session (it needs the session's unlocked keyring).
// Before any Qt header: GLib names a member "signals".
#include <libsecret/secret.h>

#include "BenchReport.h"
#include "config/PreferencesStore.h"
#include "config/SettingsDomain.h"
#include "platform/secret/LibsecretCredentialStore.h"
#include "refinement/OpenAICompatPreset.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/LabeledFields.h"
#include "settings/panes/ASRServicePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tv;

namespace {

constexpr int kKeystrokes = 60;

struct Figures {
    double median = 0;
    double worst = 0;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

const SecretSchema* bareSchema() {
    static const SecretSchema s = {"com.talvaron.bench.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

char letter(int i) { return char('a' + i % 26); }

// Keys typed into the field one by one; each timed until `stored(expected)` holds.
template <class Stored>
std::vector<double> typeInto(QLineEdit* field, Stored stored) {
    std::vector<double> ms;
    QString expected = field->text();
    for (int i = 0; i < kKeystrokes; ++i) {
        expected += QLatin1Char(letter(i));
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, letter(i));
        while (!stored(expected)) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    return ms;
}

// Records that a widget painted since the last reset.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

void report(const std::string& measure, const Figures& ours, const Figures& reference) {
    bench::reportRow(measure + ", median", ours.median, reference.median, "ms");
    bench::reportRow(measure + ", worst", ours.worst, reference.worst, "ms");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto keyring = std::make_shared<LibsecretCredentialStore>();
    if (!keyring->unavailableReason().isEmpty()) {
        std::fprintf(stderr, "no keyring: %s\n", qPrintable(keyring->unavailableReason()));
        bench::reportRow("settings keystroke in a secret field, median", std::nullopt, std::nullopt, "ms", "runs", false);
        return 1;
    }
    PreferencesStore& store = PreferencesStore::shared();
    store.setCredentialStore(keyring);
    store.setCredential(QStringLiteral("deepgramAPIKey"), QString());
    QList<OpenAICompatEndpoint> endpoints;
    for (int i = 0; i < 20; ++i) {
        OpenAICompatEndpoint e = OpenAICompatPreset::all().first().makeEndpoint();
        e.name = QStringLiteral("Endpoint %1").arg(i);
        e.apiKey = QStringLiteral("sk-bench-%1").arg(i);
        endpoints << e;
    }
    store.setOpenAICompatEndpoints(endpoints);

    PreferencesViewModel model;

    // Secret field.
    LabeledSecureField secret(QStringLiteral("deepgramAPIKey"), QStringLiteral("API Key"), QString(),
                              model.credentialBinding(QStringLiteral("deepgramAPIKey")), 280);
    secret.show();
    const std::vector<double> oursSecret = typeInto(secret.field(), [&](const QString& expected) {
        return keyring->read(QStringLiteral("deepgramAPIKey")) == expected;
    });
    std::vector<double> bareSecret;
    QByteArray typed;
    for (int i = 0; i < kKeystrokes; ++i) {
        typed += letter(i);
        QElapsedTimer t;
        t.start();
        GError* error = nullptr;
        secret_password_store_sync(bareSchema(), SECRET_COLLECTION_DEFAULT, "bench", typed.constData(), nullptr, &error,
                                   "account", "deepgramAPIKey", nullptr);
        if (error) g_error_free(error);
        bareSecret.push_back(t.nsecsElapsed() / 1e6);
    }
    secret_password_clear_sync(bareSchema(), nullptr, nullptr, "account", "deepgramAPIKey", nullptr);
    store.setCredential(QStringLiteral("deepgramAPIKey"), QString());
    report("settings keystroke in a secret field to the keyring", figures(oursSecret), figures(bareSecret));

    // The ASR Service pane with the Deepgram row open: each key is the first one in the field.
    model.setAsrProvider(Provider::Deepgram);
    std::vector<double> oursPane;
    {
        ASRServicePane pane(model);
        pane.resize(640, 900);
        pane.show();
        QCoreApplication::processEvents();
        auto* field = pane.findChild<QLineEdit*>(QStringLiteral("deepgramAPIKey.field"));
        auto* subtitle = pane.findChild<QLabel*>(QStringLiteral("asr.deepgram.subtitle"));
        if (!field || !subtitle) return 1;
        PaintWatch watch(subtitle);
        for (int i = 0; i < kKeystrokes; ++i) {
            model.setDeepgramAPIKey(QString());
            while (keyring->read(QStringLiteral("deepgramAPIKey")) != QString()) QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            watch.painted = false;
            const QString expected(QLatin1Char(letter(i)));
            QElapsedTimer t;
            t.start();
            QTest::keyClick(field, letter(i));
            while (!(watch.painted && subtitle->text() == model.deepgramModel() &&
                     keyring->read(QStringLiteral("deepgramAPIKey")) == expected))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            oursPane.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    store.setCredential(QStringLiteral("deepgramAPIKey"), QString());
    report("settings keystroke in the ASR pane's Deepgram key to its repainted subtitle and the keyring",
           figures(oursPane), figures(bareSecret));

    // Endpoint name with 20 endpoints.
    const QUuid id = model.openAICompatEndpoints().at(10).id;
    LabeledTextField name(QStringLiteral("name"), QStringLiteral("Name"), QString(),
                          model.endpointBinding(id, &OpenAICompatEndpoint::name), 280);
    name.show();
    const std::vector<double> oursName = typeInto(name.field(), [&](const QString& expected) {
        for (const OpenAICompatEndpoint& e : store.openAICompatEndpoints())
            if (e.id == id) return e.name == expected;
        return false;
    });
    std::vector<double> bareName;
    QList<OpenAICompatEndpoint> list = model.openAICompatEndpoints();
    for (int i = 0; i < kKeystrokes; ++i) {
        list[10].name += QLatin1Char(letter(i));
        QElapsedTimer t;
        t.start();
        QJsonArray array;
        for (OpenAICompatEndpoint e : list) {
            e.apiKey.clear();
            array.append(e.toJson());
        }
        const auto settings = openSettingsDomain();
        settings->setValue(QStringLiteral("benchEndpoints"), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
        settings->sync();
        bareName.push_back(t.nsecsElapsed() / 1e6);
    }
    openSettingsDomain()->remove(QStringLiteral("benchEndpoints"));
    report("settings keystroke in an endpoint field (20 endpoints) to the settings file", figures(oursName),
           figures(bareName));
    store.setOpenAICompatEndpoints({});
    return 0;
}
