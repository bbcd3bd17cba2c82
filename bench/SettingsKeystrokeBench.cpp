// A keystroke in the settings window until it is stored: in a secret field (the Deepgram key),
// ended with Return, until the desktop keyring holds the key, beside the bare libsecret store of
// the same value; the first key typed into the ASR Service pane's empty Deepgram key (and Return)
// until the row's subtitle has repainted with the model and the keyring holds the key, beside the
// same bare store; a keystroke in a secret field until it painted while the keyring takes 2 s for
// every write, beside a plain QLineEdit's keystroke until it painted, alternating; and in an
// endpoint's name field with 20 endpoints until the settings file holds the list,
// beside the bare QSettings write of the same list. Median and worst of 60 keystrokes each, every
// keystroke followed by one bare write of its own series, so that a change of the machine's load
// falls on both. Each keystroke must be stored within 5 s, and each bare write is read back.
// Run inside scripts/test-session (it needs the session's unlocked keyring).
// Before any Qt header: GLib names a member "signals".
#include <libsecret/secret.h>

#include "BenchReport.h"
#include "PaintProbe.h"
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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

// The timed keystrokes of ours and, after each, the bare write of the same value.
struct Series {
    std::vector<double> ours;
    std::vector<double> bare;
};

// Waits until `stored()` holds, at most 5 s; false when it never did.
template <class Stored>
bool waitStored(Stored stored) {
    QElapsedTimer limit;
    limit.start();
    while (!stored()) {
        if (limit.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// `bare(text)` writes the text as the reference does, returns whether it reads back, and is timed
// apart from that read (it returns the write's milliseconds through `ms`).
using BareWrite = std::function<bool(const QByteArray& text, double& ms)>;

// Keys typed into the field one by one; each timed until `stored(expected)` holds, then the bare
// write of the same text.
template <class Stored>
Series typeInto(QLineEdit* field, Stored stored, const BareWrite& bare, bench::Work& work) {
    Series series;
    QString expected = field->text();
    for (int i = 0; i < kKeystrokes; ++i) {
        expected += QLatin1Char(letter(i));
        QElapsedTimer t;
        t.start();
        QTest::keyClick(field, letter(i));
        // Secrets are stored when the edit ends (or typing pauses): Return ends it at once.
        if (field->echoMode() == QLineEdit::Password) QTest::keyClick(field, Qt::Key_Return);
        const bool kept = waitStored([&] { return stored(expected); });
        series.ours.push_back(t.nsecsElapsed() / 1e6);
        if (!work.check(kept, "a keystroke was not stored within 5 s")) break;
        double ms = 0;
        work.check(bare(expected.toUtf8(), ms), "a bare write did not read back");
        series.bare.push_back(ms);
    }
    return series;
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

// With `worstGoalMs`, the worst keystroke's goal is "< worstGoalMs ms".
void report(const std::string& measure, const Series& series, const std::string& reference,
            const bench::Work& work, std::optional<double> worstGoalMs = std::nullopt) {
    const bool measured = !series.ours.empty() && !series.bare.empty();
    const Figures ours = measured ? figures(series.ours) : Figures{}, bare = measured ? figures(series.bare) : Figures{};
    const auto figure = [&](double v) { return measured ? std::optional(v) : std::nullopt; };
    bench::reportRow({.measure = measure + ", median",
                      .ours = figure(ours.median),
                      .reference = figure(bare.median),
                      .referenceName = reference,
                      .unit = "ms"},
                     work);
    std::string goal;
    std::optional<bool> met;
    if (worstGoalMs) {
        goal = "< " + std::to_string(int(*worstGoalMs)) + " ms";
        if (measured) met = ours.worst < *worstGoalMs;
    }
    // A worst is one keystroke of each side, whichever the machine held up longest: the bare
    // field's is no floor for ours (a single stall of its own reads as ours being faster).
    bench::reportRow({.measure = measure + ", worst",
                      .ours = figure(ours.worst),
                      .reference = figure(bare.worst),
                      .referenceName = reference,
                      .referenceIsFloor = false,
                      .unit = "ms",
                      .goal = goal,
                      .met = met},
                     work);
}

// The bare libsecret store of the key, timed, then looked up.
bool bareSecretStore(const QByteArray& text, double& ms) {
    QElapsedTimer t;
    t.start();
    GError* error = nullptr;
    secret_password_store_sync(bareSchema(), SECRET_COLLECTION_DEFAULT, "bench", text.constData(), nullptr, &error,
                               "account", "deepgramAPIKey", nullptr);
    ms = t.nsecsElapsed() / 1e6;
    if (error) {
        g_error_free(error);
        return false;
    }
    gchar* stored = secret_password_lookup_sync(bareSchema(), nullptr, nullptr, "account", "deepgramAPIKey", nullptr);
    const bool same = stored && text == stored;
    secret_password_free(stored);
    return same;
}

// A keyring that takes 2 s to answer every write.
class SlowKeyring : public InMemoryCredentialStore {
public:
    bool write(const QString& account, const QString& secret, QString* error = nullptr) override {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ++writes;
        return InMemoryCredentialStore::write(account, secret, error);
    }
    std::atomic<int> writes{0};
};

// One keystroke into `field` until the field has painted with it.
std::optional<double> keystrokeToPaint(QLineEdit* field, char key) {
    bench::PaintProbe probe(field);
    const QString expected = field->text() + QLatin1Char(key);
    QElapsedTimer t;
    t.start();
    QTest::keyClick(field, key);
    if (!bench::waitPainted(probe) || field->text() != expected) return std::nullopt;
    return t.nsecsElapsed() / 1e6;
}

// A secret field over a keyring answering in 2 s, beside a plain QLineEdit, key by key in turns.
void keystrokeToPaintWithASlowKeyring() {
    PreferencesStore& store = PreferencesStore::shared();
    const auto previous = store.credentialStore();
    auto slow = std::make_shared<SlowKeyring>();
    store.setCredentialStore(slow);
    Series series;
    bench::Work work;
    {
        PreferencesViewModel model;
        LabeledSecureField secret(QStringLiteral("deepgramAPIKey"), QStringLiteral("API Key"), QString(),
                                  model.credentialBinding(QStringLiteral("deepgramAPIKey")), 280);
        QLineEdit plain;
        secret.show();
        plain.show();
        QCoreApplication::processEvents();
        for (int i = 0; i < kKeystrokes; ++i) {
            // Pauses of a person now and then, so that writes start while keys are typed.
            if (i % 15 == 14) QTest::qWait(PreferencesViewModel::kCredentialPause + 100);
            secret.field()->setFocus();
            const std::optional<double> ours = keystrokeToPaint(secret.field(), letter(i));
            plain.setFocus();
            const std::optional<double> bare = keystrokeToPaint(&plain, letter(i));
            if (!work.check(ours && bare, "a keystroke did not paint within 5 s")) break;
            if (i == 0) continue;  // each side's first key pays for Qt's first use of its classes
            series.ours.push_back(*ours);
            series.bare.push_back(*bare);
        }
        // What was typed is what the keyring holds once it answered.
        const QString typed = secret.field()->text();
        secret.field()->clearFocus();
        model.flushCredentialWrites();
        work.check(store.finishCredentialWrites(std::chrono::seconds(60)), "the writes did not end");
        work.check(slow->items().value(QStringLiteral("deepgramAPIKey")) == typed,
                   "the keyring holds another key");
        work.check(slow->writes > 0 && slow->writes < kKeystrokes, "the writes were not coalesced");
        std::printf("secret field over a 2 s keyring: %d writes for %d keys\n", int(slow->writes),
                    kKeystrokes);
    }
    store.setCredentialStore(previous);
    report("settings keystroke in a secret field to painted, keyring answering in 2 s", series,
           "plain QLineEdit keystroke to painted", work, 16.0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto keyring = std::make_shared<LibsecretCredentialStore>();
    if (!keyring->unavailableReason().isEmpty()) {
        std::fprintf(stderr, "no keyring: %s\n", qPrintable(keyring->unavailableReason()));
        bench::Work work;
        work.check(false, "no keyring: " + keyring->unavailableReason().toStdString());
        bench::reportRow({.measure = "settings keystroke in a secret field", .unit = "ms"}, work);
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
    bench::Work secretWork;
    LabeledSecureField secret(QStringLiteral("deepgramAPIKey"), QStringLiteral("API Key"), QString(),
                              model.credentialBinding(QStringLiteral("deepgramAPIKey")), 280);
    secret.show();
    const Series secretSeries = typeInto(
        secret.field(),
        [&](const QString& expected) { return keyring->read(QStringLiteral("deepgramAPIKey")) == expected; },
        bareSecretStore, secretWork);
    secret_password_clear_sync(bareSchema(), nullptr, nullptr, "account", "deepgramAPIKey", nullptr);
    store.setCredential(QStringLiteral("deepgramAPIKey"), QString());
    report("settings keystroke in a secret field to the keyring", secretSeries, "bare libsecret store", secretWork);

    // The ASR Service pane with the Deepgram row open: each key is the first one in the field.
    model.setAsrProvider(Provider::Deepgram);
    Series paneSeries;
    bench::Work paneWork;
    {
        ASRServicePane pane(model);
        pane.resize(640, 900);
        pane.show();
        QCoreApplication::processEvents();
        auto* field = pane.findChild<QLineEdit*>(QStringLiteral("deepgramAPIKey.field"));
        auto* subtitle = pane.findChild<QLabel*>(QStringLiteral("asr.deepgram.subtitle"));
        if (paneWork.check(field && subtitle, "the pane has no Deepgram key field or subtitle")) {
            PaintWatch watch(subtitle);
            for (int i = 0; i < kKeystrokes; ++i) {
                model.setDeepgramAPIKey(QString());
                if (!paneWork.check(waitStored([&] { return keyring->read(QStringLiteral("deepgramAPIKey")).isEmpty(); }),
                                    "the key was not cleared"))
                    break;
                QCoreApplication::processEvents();
                watch.painted = false;
                const QString expected(QLatin1Char(letter(i)));
                QElapsedTimer t;
                t.start();
                QTest::keyClick(field, letter(i));
                QTest::keyClick(field, Qt::Key_Return);
                const bool shown = waitStored([&] {
                    return watch.painted && subtitle->text() == model.deepgramModel() &&
                           keyring->read(QStringLiteral("deepgramAPIKey")) == expected;
                });
                paneSeries.ours.push_back(t.nsecsElapsed() / 1e6);
                if (!paneWork.check(shown, "a keystroke did not repaint the subtitle and reach the keyring within 5 s"))
                    break;
                double ms = 0;
                paneWork.check(bareSecretStore(expected.toUtf8(), ms), "a bare store did not read back");
                paneSeries.bare.push_back(ms);
            }
        }
    }
    secret_password_clear_sync(bareSchema(), nullptr, nullptr, "account", "deepgramAPIKey", nullptr);
    store.setCredential(QStringLiteral("deepgramAPIKey"), QString());
    report("settings keystroke in the ASR pane's Deepgram key to its repainted subtitle and the keyring", paneSeries,
           "bare libsecret store", paneWork);

    // Endpoint name with 20 endpoints.
    const QUuid id = model.openAICompatEndpoints().at(10).id;
    LabeledTextField name(QStringLiteral("name"), QStringLiteral("Name"), QString(),
                          model.endpointBinding(id, &OpenAICompatEndpoint::name), 280);
    name.show();
    QList<OpenAICompatEndpoint> list = model.openAICompatEndpoints();
    const auto bareSettingsWrite = [&](const QByteArray& text, double& ms) {
        list[10].name = QString::fromUtf8(text);
        QElapsedTimer t;
        t.start();
        QJsonArray array;
        for (OpenAICompatEndpoint e : list) {
            e.apiKey.clear();
            array.append(e.toJson());
        }
        const QString value = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
        {
            const auto settings = openSettingsDomain();
            settings->setValue(QStringLiteral("benchEndpoints"), value);
            settings->sync();
            ms = t.nsecsElapsed() / 1e6;
        }
        return openSettingsDomain()->value(QStringLiteral("benchEndpoints")).toString() == value;
    };
    bench::Work nameWork;
    const Series nameSeries = typeInto(
        name.field(),
        [&](const QString& expected) {
            for (const OpenAICompatEndpoint& e : store.openAICompatEndpoints())
                if (e.id == id) return e.name == expected;
            return false;
        },
        bareSettingsWrite, nameWork);
    openSettingsDomain()->remove(QStringLiteral("benchEndpoints"));
    report("settings keystroke in an endpoint field (20 endpoints) to the settings file", nameSeries,
           "bare QSettings write of the list", nameWork);
    store.setOpenAICompatEndpoints({});

    keystrokeToPaintWithASlowKeyring();
    return 0;
}
