/*
 * Fills the shared preferences store, a temporary folder and a search index with sample data,
 * builds the real view models and windows on top, and drives them with synthetic clicks while
 * handing each state to a callback. The constructor does all the seeding, so one `walk` after it
 * needs no other setup. Parts share state through raw references and pointers between members of
 * `Parts`, which makes construction and teardown order matter. UI work finishes through the event
 * loop, so steps are separated by `waitUntil` where a condition can be tested and by
 * `settleEvents` where none is at hand. `layoutFaults` depends on none of this and measures
 * whatever window it is given.
 */
#include "settings/PaneGallery.h"

#include "config/CredentialStore.h"
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "history/SearchHistoryViewModel.h"
#include "history/SearchHistoryWindowController.h"
#include "history/TranscriptSearchIndex.h"
#include "refinement/DictionaryViewModel.h"
#include "refinement/ShadowLearner.h"
#include "refinement/SmartCorrections.h"
#include "refinement/Vocabulary.h"
#include "refinement/WordReplacements.h"
#include "settings/PlaygroundStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"
#include "settings/panes/SettingsPanes.h"
#include "shell/OnboardingWindow.h"
#include "shell/OnboardingWindowModel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QUuid>

#include <algorithm>

namespace tv::test {

// The condition is tested before the deadline, so one that already holds succeeds even with `ms`
// at 0. `done` runs once per pass, roughly every 10 ms or more, so it must be cheap and
// repeatable.
bool waitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

namespace {

// Handling one event often posts others, such as a layout request after a resize, so a single pass
// is not enough. Each pass returns early once nothing is pending, and six passes of at most 20 ms
// keep the whole near 120 ms.
void settleEvents() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Replaces any earlier content. A file that cannot be opened is skipped without a report.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

// `daysAgo` also varies the duration, so 0 gives 12.4 s and 1 gives 13.4 s. With `audio` only a
// file name is recorded; no recording is written.
TranscriptMetadata transcript(int daysAgo, const QString& raw, const QString& polished, bool audio) {
    TranscriptMetadata r;
    r.id = QUuid::createUuid();
    r.createdAt = QDateTime::currentDateTime().addDays(-daysAgo);
    r.durationSeconds = 12.4 + daysAgo;
    r.rawText = raw;
    r.polishedText = polished;
    r.language = QStringLiteral("en");
    r.polisherKind = QStringLiteral("LLM");
    r.modelName = QStringLiteral("large-v3-turbo");
    if (audio) r.audioFilename = QStringLiteral("rec-%1.wav").arg(r.id.toString(QUuid::WithoutBraces));
    return r;
}

// Climbs from the widget to the nearest ancestor that has an object name and stops there, so an
// unnamed QLabel inside "asr.deepgram" becomes "QLabel asr.deepgram". The window itself is left
// out of the search, hence "(unnamed)" when nothing below it is named.
QString nameOf(const QWidget* w) {
    QStringList path;
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
        if (!p->objectName().isEmpty()) {
            path.prepend(p->objectName());
            break;
        }
    }
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()),
                                        path.isEmpty() ? QStringLiteral("(unnamed)") : path.join(u'/'));
}

}  // namespace

// Members are destroyed in reverse order, so each one is declared after what it refers to: the
// dictionary model after the objects it was given, the windows after their models, and the folder
// first because the files of the others live in it.
struct PaneGallery::Parts {
    QTemporaryDir dictionaryFolder;
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<TranscriptSearchIndex> index;
    std::unique_ptr<Vocabulary> vocabulary;
    std::unique_ptr<SmartCorrections> smart;
    std::unique_ptr<WordReplacements> replacements;
    std::unique_ptr<ShadowLearner> learner;
    std::unique_ptr<DictionaryViewModel> dictionary;
    std::unique_ptr<PlaygroundStore> playground;
    std::unique_ptr<PreferencesViewModel> model;
    PaneServices services;
    std::unique_ptr<PreferencesWindow> window;
    std::unique_ptr<SearchHistoryWindowController> search;
    std::unique_ptr<OnboardingViewModel> onboardingModel;
    std::unique_ptr<OnboardingWindow> onboarding;
};

PaneGallery::PaneGallery() : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    PreferencesStore& prefs = PreferencesStore::shared();
    // The in-memory store goes in before the endpoint and its key are set, so it is already in
    // place when they arrive.
    prefs.setCredentialStore(p.credentials);
    const OpenAICompatEndpoint endpoint =
        OpenAICompatEndpoint::make(QStringLiteral("Team gateway"), QStringLiteral("https://llm.example.org/v1"),
                                   QStringLiteral("sk-1"), QStringLiteral("qwen2.5-14b-instruct"));
    prefs.setOpenAICompatEndpoints({endpoint});
    prefs.setLLMProvider(Provider::OpenAICompat);
    // The active endpoint is picked by id, so the list holding that id is set first.
    prefs.setActiveOpenAICompatEndpointID(endpoint.id);

    const QString folder = p.dictionaryFolder.path();
    writeFile(folder + QStringLiteral("/vocabulary.txt"), "Talvaron\nPipeWire\nKubernetes\nNextcloud\nSchrödinger\n");
    // After C++ unescaping the second line in the file reads `/\bk8s\b/ => Kubernetes | case`.
    // Both files are written before the objects that get their paths are made; the smart
    // corrections and shadow learning paths start without a file.
    writeFile(folder + QStringLiteral("/word_replacements.txt"), "teh => the\n/\\bk8s\\b/ => Kubernetes | case\n");
    p.vocabulary = std::make_unique<Vocabulary>(folder + QStringLiteral("/vocabulary.txt"));
    p.smart = std::make_unique<SmartCorrections>(folder + QStringLiteral("/smart_corrections.txt"));
    p.replacements = std::make_unique<WordReplacements>(folder + QStringLiteral("/word_replacements.txt"));
    p.learner = std::make_unique<ShadowLearner>(folder + QStringLiteral("/shadow_learning.json"));
    p.dictionary = std::make_unique<DictionaryViewModel>(*p.vocabulary, *p.smart, *p.replacements, p.learner.get());

    p.index = std::make_shared<TranscriptSearchIndex>(folder + QStringLiteral("/index.sqlite"));
    // Both transcripts contain "meeting", and `walk` waits for exactly two hits on that word.
    // Another sample containing it would make that wait run to its time limit. The two differ in
    // length, age and audio so that their rows differ as well.
    p.index->upsert(transcript(0, QStringLiteral("so the meeting moved to thursday at ten and we still need a room"),
                               QStringLiteral("So the meeting moved to Thursday at 10, and we still need a room."), true));
    p.index->upsert(transcript(1, QStringLiteral("remind me to send the meeting notes to the whole team before the "
                                                 "review and to attach the slides from last week's planning session "
                                                 "which ran long because the budget discussion took most of the hour "
                                                 "and nobody had the final numbers ready for the quarterly meeting"),
                               QStringLiteral("Remind me to send the meeting notes to the whole team before the "
                                              "review, and to attach the slides from last week's planning session, "
                                              "which ran long because the budget discussion took most of the hour "
                                              "and nobody had the final numbers ready for the quarterly meeting."),
                               false));

    // The runner neither does anything nor calls its callback, so no request leaves the process
    // and a started run gets no outcome.
    p.playground = std::make_unique<PlaygroundStore>(
        [](const PlaygroundRunner::Request&, QObject*, std::function<void(const PlaygroundRunner::Outcome&)>) {},
        [index = p.index] { return index; });
    p.playground->setInputText(QStringLiteral("um so basically the meeting is moved to thursday"));

    p.model = std::make_unique<PreferencesViewModel>();
    p.model->setDictionaryViewModel(p.dictionary.get());
    p.model->addCustomPreset(QStringLiteral("Meeting notes"), QStringLiteral("Turn the dictation into tidy notes."));
    p.model->addSnippet(QStringLiteral("Email signature"), QStringLiteral("Best regards,\nAda Example"));
    p.model->addSnippet(QStringLiteral("Address"), QStringLiteral("Example Street 1, 12345 Example Town"));
    p.model->addAppProfile(QStringLiteral("org.kde.kate"), QStringLiteral("Kate"),
                           prefs.primaryPresetIdentity().storageKey());
    p.services.playground = p.playground.get();
    // Update checks likewise never answer, and each app icon is a null image, which keeps pages
    // independent of the network and of installed apps.
    p.services.checkForUpdates = [](const QString&, QObject*, std::function<void(const UpdateCheckOutcome&)>) {};
    p.services.appIcon = [](const QString&) { return QImage(); };

    // The factory captures `p` by reference. `Parts` lives on the heap behind `parts_`, so the
    // reference holds as long as the window does, and the model and services must outlive the
    // panes made here.
    p.window = std::make_unique<PreferencesWindow>(
        [&p](PreferencesSection section) { return makeSettingsPane(section, *p.model, p.services); });

    auto searchModel = std::make_shared<SearchHistoryViewModel>(p.index);
    p.search = std::make_unique<SearchHistoryWindowController>(searchModel);

    p.onboardingModel = std::make_unique<OnboardingViewModel>(OnboardingServices{});
    p.onboarding = std::make_unique<OnboardingWindow>(*p.onboardingModel);
}

// Windows go before the model their panes use, and the model goes while the credential store is
// still set. The shared preferences outlive the gallery, so the store is detached last; the other
// preferences set by the constructor are left as they are.
PaneGallery::~PaneGallery() {
    parts_->onboarding.reset();
    parts_->search.reset();
    parts_->window.reset();
    parts_->model.reset();
    PreferencesStore::shared().setCredentialStore(nullptr);
}

void PaneGallery::walk(QSize size, const Visit& visit) {
    Parts& p = *parts_;
    PreferencesWindow& window = *p.window;
    window.resize(size);
    window.present();
    (void)QTest::qWaitForWindowExposed(&window, 3000);
    int number = 0;
    for (const PreferencesSection section : kPreferencesSections) {
        window.select(section);
        settleEvents();
        // Numbers are padded to two digits and start at 1, so the fourth section gets "04-" and
        // names sort in section order.
        const QString page = QStringLiteral("%1-%2").arg(++number, 2, 10, QLatin1Char('0')).arg(rawValue(section));
        visit(page, &window);
        if (section == PreferencesSection::Playground) visitHistoryPicker(&window, page, visit);
        // Each row of a list, opened in turn (an open one as it is), then put back as it was.
        QStringList rows;
        // A row is recognised by naming: a widget "asr.deepgram" whose child is
        // "asr.deepgram.header". Names are collected instead of pointers, since a click may
        // replace the widgets.
        for (QWidget* header : window.pane()->findChildren<QWidget*>()) {
            const QWidget* row = header->parentWidget();
            if (row && header->objectName() == row->objectName() + QStringLiteral(".header")) rows << row->objectName();
        }
        for (const QString& name : rows) {
            // Both lookups run afresh on each call, so a widget replaced after a click is not used
            // through an old pointer.
            const auto header = [&] { return window.pane()->findChild<QWidget*>(name + QStringLiteral(".header")); };
            const auto row = [&] { return window.pane()->findChild<QWidget*>(name); };
            if (!header() || !header()->isVisible()) continue;
            const auto click = [&] {
                QWidget* h = header();
                if (!h) return;
                QTest::mouseClick(h, Qt::LeftButton, {}, QPoint(h->width() / 2, h->height() / 2));
                settleEvents();
            };
            // Height tells whether the click opened the row. A closed row growing from 40 to 200
            // counts as opened, is visited and is clicked shut again. A row that was already open
            // shrinks instead, so the second click reopens it and it stays open after the visit.
            const int closedHeight = row()->height();
            click();
            const bool opened = row() && row()->height() > closedHeight;
            if (!opened) click();
            if (auto* detail = window.findChild<QScrollArea*>(QStringLiteral("detail")); detail && header())
                detail->ensureWidgetVisible(header(), 0, 0);
            settleEvents();
            visit(page + u'.' + name, &window);
            if (opened) click();
        }
    }

    QWidget* search = p.search->window();
    search->resize(size);
    p.search->show();
    (void)QTest::qWaitForWindowExposed(search, 3000);
    p.search->viewModel()->setQuery(QStringLiteral("meeting"));
    // The result is ignored: if two hits do not arrive within the default 5 seconds, the window is
    // visited as it stands.
    waitUntil([&] { return p.search->viewModel()->results().size() == 2; });
    settleEvents();
    visit(QStringLiteral("searchHistory"), search);
    // The rows are whole at the least size the window takes, too.
    search->resize(search->minimumSizeHint().expandedTo(search->minimumSize()));
    settleEvents();
    visit(QStringLiteral("searchHistory.smallest"), search);
    search->hide();

    p.onboarding->show();
    (void)QTest::qWaitForWindowExposed(p.onboarding.get(), 3000);
    settleEvents();
    visit(QStringLiteral("onboarding"), p.onboarding.get());
    p.onboarding->hide();
    window.hide();
}

void PaneGallery::visitHistoryPicker(QWidget* window, const QString& page, const Visit& visit) {
    auto* load = window->findChild<QAbstractButton*>(QStringLiteral("loadFromHistory"));
    if (!load) return;
    load->click();
    QWidget* picker = nullptr;
    // Waits for a row as well as the dialog, because the rows may come later. `picker` is
    // refreshed on each pass, so a picker without rows is still visited after the time limit,
    // while a missing one ends the method.
    waitUntil([&] {
        picker = window->findChild<QWidget*>(QStringLiteral("historyPicker"));
        return picker && picker->findChild<QWidget*>(QStringLiteral("historyPicker.row"));
    });
    if (!picker) return;
    (void)QTest::qWaitForWindowExposed(picker, 3000);
    settleEvents();
    visit(page + QStringLiteral(".historyPicker"), picker);
    if (auto* cancel = picker->findChild<QAbstractButton*>(QStringLiteral("historyPicker.cancel"))) cancel->click();
    // Waits until the picker is no longer among the window's children, not merely hidden, so later
    // lookups and measurements of the window do not meet it.
    waitUntil([&] { return !window->findChild<QWidget*>(QStringLiteral("historyPicker")); });
}

// Looks at each visible descendant that is not a window itself. One widget can add several lines,
// and an empty list means that no check failed.
QStringList layoutFaults(QWidget* window) {
    QStringList faults;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->isWindow()) continue;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && area->horizontalScrollBar()->isVisible())
            faults << nameOf(w) + QStringLiteral(" scrolls sideways");
        QWidget* parent = w->parentWidget();
        // What a scroll area holds is larger than its viewport by design.
        const bool scrolled = qobject_cast<QAbstractScrollArea*>(parent ? parent->parentWidget() : nullptr) &&
                              parent == static_cast<QAbstractScrollArea*>(parent->parentWidget())->viewport();
        // Geometry is in the parent's coordinates: a child 100 wide at x 10 in a parent 100 wide
        // reaches out by 10. Only the direct child of a viewport is exempt; widgets deeper inside
        // it are checked against their own parents.
        if (parent && !scrolled && !parent->rect().contains(w->geometry()))
            faults << QStringLiteral("%1 at %2,%3 %4x%5 is outside its parent (%6x%7)")
                          .arg(nameOf(w))
                          .arg(w->x())
                          .arg(w->y())
                          .arg(w->width())
                          .arg(w->height())
                          .arg(parent->width())
                          .arg(parent->height());
        const QSizePolicy policy = w->sizePolicy();
        QSize minimum = w->minimumSizeHint();
        if (policy.horizontalPolicy() == QSizePolicy::Ignored) minimum.setWidth(0);
        if (policy.verticalPolicy() == QSizePolicy::Ignored) minimum.setHeight(0);
        // An explicit minimum replaces the hint, even when smaller, and also applies after an
        // Ignored policy zeroed it. A hint of 120x30 with Ignored width and a minimum width of 40
        // ends as 40x30.
        if (w->minimumWidth() > 0) minimum.setWidth(w->minimumWidth());
        if (w->minimumHeight() > 0) minimum.setHeight(w->minimumHeight());
        // A wrapping text's height depends on the width it was given.
        if (w->hasHeightForWidth()) minimum.setHeight(w->heightForWidth(w->width()));
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // As wide as its longest entry, unless its caller capped its width below that: then a
            // shown entry that does not fit is cut and is the tool tip.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            // The style adds its frame and arrow to the text size, so the result is comparable
            // with the whole width of the drop-down.
            const auto needs = [&](const QString& entry) {
                const QSize text(combo->fontMetrics().horizontalAdvance(entry), combo->fontMetrics().height());
                return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, combo).width();
            };
            QString longest;
            int widest = 0;
            for (int i = 0; i < combo->count(); ++i) {
                if (const int need = needs(combo->itemText(i)); need > widest) {
                    widest = need;
                    longest = combo->itemText(i);
                }
            }
            // With a widest entry of 200 and a width of 150, an uncapped drop-down is a fault.
            // Capped at 150, it is judged by its shown entry: one needing 120 passes, one needing
            // 180 passes only if the tool tip repeats it.
            if (combo->width() < widest && combo->maximumWidth() >= widest)
                faults << QStringLiteral("%1 is %2 wide, its longest entry \"%3\" needs %4")
                              .arg(nameOf(w))
                              .arg(w->width())
                              .arg(longest)
                              .arg(widest);
            else if (combo->width() < needs(combo->currentText()) && combo->toolTip() != combo->currentText())
                faults << QStringLiteral("%1 is %2 wide, \"%3\" needs %4 and is not its tool tip")
                              .arg(nameOf(w))
                              .arg(w->width())
                              .arg(combo->currentText())
                              .arg(needs(combo->currentText()));
            // Drop-downs skip the general minimum check below, which would fault a width its
            // caller capped on purpose.
            continue;
        }
        // A size is valid only when both sides are 0 or more, so a widget without a hint (-1x-1)
        // is skipped unless both sides were filled in above.
        if (minimum.isValid() && (w->width() < minimum.width() || w->height() < minimum.height()))
            faults << QStringLiteral("%1 is %2x%3, below its minimum %4x%5")
                          .arg(nameOf(w))
                          .arg(w->width())
                          .arg(w->height())
                          .arg(minimum.width())
                          .arg(minimum.height());
    }
    return faults;
}

}  // namespace tv::test
