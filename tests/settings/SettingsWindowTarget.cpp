// The settings window with a sample General pane of the shared controls, in a process of its
// own so that a test can read it over AT-SPI (a process cannot ask its own bridge), and the real
// Dictionary pane over a vocabulary of 300 entries "term0" to "term299", a smart correction
// "teh → the" and a replacement "gonna → going to", the Snippets pane with "Signature" and the
// Smart Routing pane with a profile for "Text Editor". Prints "ready <window id>", then runs until
// its standard input closes; "resize <w>x<h>", "grab <file>", "show <section>" (a section's raw
// value: "dictionary", "snippets", "smartRouting") and "chips end" (scrolls the chips to the last)
// answer "ok".
#include "config/PreferencesStore.h"
#include "refinement/DictionaryViewModel.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"
#include "settings/controls/AccordionRow.h"
#include "settings/controls/HotKeyPickerField.h"
#include "settings/controls/LabeledFields.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/PaneLayout.h"
#include "settings/panes/DictionaryRows.h"
#include "settings/panes/SettingsPanes.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace tv;

// Returns 1 if the sample data cannot be written. That happens before "ready" is printed, so
// whoever waits for that line sees the output end instead.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // This and the next four locals are the values behind the sample controls. The bindings below
    // capture them by reference, so they are declared before the window and outlive it.
    QString secret = QStringLiteral("sk-live-4242");
    bool expanded = false;
    bool styleExpanded = false;
    QString microphone = QStringLiteral("usb");
    HotKeyBinding hotKey = HotKeyBinding::preset(HotKeyPreset::RightCommand);

    // Deleted with its files when main returns. It is declared ahead of the models that use those
    // files, so it goes after them.
    QTemporaryDir folder;
    QFile words(folder.filePath(QStringLiteral("vocabulary.txt")));
    if (!words.open(QIODevice::WriteOnly)) return 1;
    for (int i = 0; i < 300; ++i) words.write("term" + QByteArray::number(i) + '\n');
    // Flushes the buffered lines to disk before the vocabulary is given the path.
    words.close();
    Vocabulary vocabulary(words.fileName());
    SmartCorrections smart(folder.filePath(QStringLiteral("smart_corrections.txt")));
    WordReplacements replacements(folder.filePath(QStringLiteral("word_replacements.txt")));
    // setRules() yields something that is true on failure, while the store's setters further down
    // return true on success; hence the negation there and none here.
    if (smart.setRules({{QStringLiteral("teh"), QStringLiteral("the")}}) ||
        replacements.setRules({{QStringLiteral("gonna"), QStringLiteral("going to"), false, false, false}}))
        return 1;
    DictionaryViewModel dictionary(vocabulary, smart, replacements, nullptr);
    // The settings are the test's own folder's.
    PreferencesStore& store = PreferencesStore::shared();
    const AppProfile profile = AppProfile::make(QStringLiteral("org.example.TextEditor.desktop"),
                                                QStringLiteral("Text Editor"),
                                                PresetIdentity::builtIn(PolishPreset::Minimal).storageKey());
    if (!store.setSnippets({Snippet::make(QStringLiteral("Signature"), QStringLiteral("Best regards"))}) ||
        !store.setAppProfiles({profile}))
        return 1;
    PreferencesViewModel preferences;
    preferences.setDictionaryViewModel(&dictionary);
    PaneServices services;

    // Three sections get their real panes, General is put together here from sample controls, and
    // any other section gets a null pane.
    PreferencesWindow window([&](PreferencesSection section) -> QWidget* {
        if (section == PreferencesSection::Dictionary || section == PreferencesSection::Snippets ||
            section == PreferencesSection::SmartRouting)
            return makeSettingsPane(section, preferences, services);
        if (section != PreferencesSection::General) return nullptr;
        auto* body = new PaneBody(title(section), subtitle(section));
        auto* card = new Card(QStringLiteral("Service"));
        // The control reads and writes through these two functions, so an edit lands in the local
        // variable and is still there if the pane is built again.
        Binding<QString> key;
        key.get = [&] { return secret; };
        key.set = [&](const QString& v) { secret = v; };
        card->addWidget(new LabeledSecureField(QStringLiteral("apiKey"), QStringLiteral("API Key"), QString(), key, 280));
        Binding<HotKeyBinding> hk;
        hk.get = [&] { return hotKey; };
        hk.set = [&](const HotKeyBinding& v) { hotKey = v; };
        card->addWidget(new HotKeyPickerField(QStringLiteral("hotKey"), hk, {}));
        Binding<QString> in;
        in.get = [&] { return microphone; };
        in.set = [&](const QString& v) { microphone = v; };
        // The variable starts as "usb", which is the value of the second item.
        auto* inputs = new NativePopUpButton<QString>(QStringLiteral("input"), QStringLiteral("Input"), in);
        inputs->setItems({{QStringLiteral("default"), QStringLiteral("System default")},
                          {QStringLiteral("usb"), QStringLiteral("USB Microphone")}});
        card->addWidget(inputs);
        card->addWidget(new Caption(QStringLiteral("Keys are kept in the keyring.")));
        body->addWidget(card);
        // Its radio makes it active, as a service pane's does.
        AccordionRowState state;
        state.title = QStringLiteral("Deepgram");
        state.subtitle = QStringLiteral("Needs API key");
        state.onDelete = [] {};
        Binding<bool> open;
        open.get = [&] { return expanded; };
        open.set = [&](const bool& v) { expanded = v; };
        auto* row = new AccordionRow(QStringLiteral("provider.deepgram"), state, open,
                                     [] { return new QLabel(QStringLiteral("Model")); });
        // The callback needs the row and the row needs a state to be constructed, so the row is
        // made first and is given the state again once onActivate is set.
        state.onActivate = [row] {
            // Starts from the row's present state, so that changing isActive keeps the title and
            // the callbacks.
            AccordionRowState active = row->state();
            active.isActive = true;
            row->setState(active);
        };
        row->setState(state);
        body->addWidget(row);
        // A checked box that cannot be switched, in contrast to the radio row above.
        AccordionRowState style;
        style.title = QStringLiteral("Verbatim");
        style.isActive = true;
        style.selectionStyle = AccordionSelectionStyle::Checkbox;
        style.isSelectionEnabled = false;
        style.onActivate = [] {};
        Binding<bool> styleOpen;
        styleOpen.get = [&] { return styleExpanded; };
        styleOpen.set = [&](const bool& v) { styleExpanded = v; };
        body->addWidget(new AccordionRow(QStringLiteral("style.verbatim"), style, styleOpen, [] { return nullptr; }));
        return body;
    });
    window.present();
    std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
    // Output to a pipe is buffered, so without the flush the reader would wait for this line in
    // vain. The answers below are flushed for the same reason.
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        // One read is taken as one command, so the sender has to wait for the answer before it
        // sends the next one, and a command has to fit into 256 bytes.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means the input was closed and a negative value that the read failed. quit() only
        // asks the event loop to end; the rest of this function still runs, so the tests below
        // must hold for n <= 0 too.
        if (n <= 0) app.quit();
        // More than 7 bytes means that something follows the prefix. "resize 700x500" leaves
        // "700x500", which splits into 700 and 500; trimming removes the line end. A missing part
        // counts as 0.
        if (n > 7 && std::string_view(buffer, 7) == "resize ") {
            const QStringList size = QString::fromUtf8(buffer + 7, int(n - 7)).trimmed().split(u'x');
            window.resize(size.value(0).toInt(), size.value(1).toInt());
            std::printf("ok\n");
            std::fflush(stdout);
        }
        // The lower bound of 0 keeps a failed read's -1 from turning into a huge length.
        const std::string_view line = std::string_view(buffer, size_t(std::max<ssize_t>(n, 0)));
        if (line.substr(0, 5) == "show ") {
            const QString raw = QString::fromUtf8(line.substr(5).data(), qsizetype(line.size() - 5)).trimmed();
            const std::optional<PreferencesSection> section = preferencesSectionFromRaw(raw);
            // An unknown name leaves the window as it is and is answered with "error".
            if (section) window.select(*section);
            std::printf(section ? "ok\n" : "error\n");
            std::fflush(stdout);
        }
        if (line.substr(0, 9) == "chips end") {
            // The box is looked up by its object name; if the window has none at the moment,
            // nothing scrolls and the answer is still "ok".
            if (auto* box = window.findChild<LazyChipBox*>(QStringLiteral("vocabulary.box")))
                box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
            std::printf("ok\n");
            std::fflush(stdout);
        }
        if (n > 5 && std::string_view(buffer, 5) == "grab ") {
            // Saved before the answer goes out, so a test that waits for "ok" does not look for
            // the picture too early.
            window.grab().save(QString::fromUtf8(buffer + 5, int(n - 5)).trimmed());
            std::printf("ok\n");
            std::fflush(stdout);
        }
    });
    return app.exec();
}
