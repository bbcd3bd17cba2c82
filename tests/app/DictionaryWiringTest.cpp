// The Dictionary pane's model as the application object makes it: over the very dictionary
// objects the dictation cycle reads, so that what the pane accepts is used by the next dictation.
#include "app/AppDelegateFixture.h"

#include "app/LayerAdapters.h"
#include "config/DataLocation.h"
#include "refinement/DictionaryViewModel.h"
#include "refinement/ShadowLearner.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

class DictionaryWiring : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        ASSERT_TRUE(data.isValid());
        storeRaw(DataLocation::kOverrideKey, data.path());
    }

    // The application on the layers' own dictionary objects and learner in the private folder.
    void launchWithRealDictionaries() {
        AppServices s = services();
        s.makeVocabulary = LayerAdapters::makeVocabulary;
        s.makeWordReplacements = LayerAdapters::makeWordReplacements;
        s.makeSmartCorrections = LayerAdapters::makeSmartCorrections;
        s.makeShadowLearner = LayerAdapters::makeShadowLearner;
        app = std::make_unique<AppDelegate>(std::move(s));
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(QTest::qWaitFor([this] { return app->transcriber()->isReady(); }, 5000));
    }

    QTemporaryDir data;
};

TEST_F(DictionaryWiring, AnAcceptedSuggestionReachesTheNextDictation) {
    {
        ShadowLearner seed(data.path() + "/shadow_learning.json");
        for (int i = 0; i < 3; ++i) seed.record("we deploy to cooper netties today", "we deploy to Kubernetes today");
    }
    launchWithRealDictionaries();
    app->showPreferences();
    app->preferencesWindow()->select(PreferencesSection::Dictionary);
    DictionaryViewModel* dictionary = app->preferencesModel()->dictionaryViewModel();
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary, app->dictionaryModel()) << "one model while the objects stay";
    ASSERT_EQ(dictionary->suggestions().size(), 1);
    EXPECT_EQ(dictionary->acceptSuggestion(dictionary->suggestions().first()), QString());

    engine->results = std::vector<WhisperResult>{{QStringLiteral("we deploy to cooper netties today"), "en", {}}};
    dictate(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(waitForCycleEnd());
    EXPECT_EQ(pasted, QStringList{"we deploy to Kubernetes today"});

    // The window's Dictionary pane, built again, is the pane of that model.
    app->preferencesWindow()->select(PreferencesSection::General);
    app->preferencesWindow()->select(PreferencesSection::Dictionary);
    EXPECT_EQ(app->preferencesModel()->dictionaryViewModel(), dictionary);
    ASSERT_NE(app->preferencesWindow()->pane(), nullptr);
    const QString row = "replacement." + dictionary->replacementRules().first().id.toString(QUuid::WithoutBraces);
    EXPECT_NE(app->preferencesWindow()->pane()->findChild<QWidget*>(row), nullptr);
}

TEST_F(DictionaryWiring, WithoutTheLayersOwnObjectsThereIsNoDictionary) {
    launch();
    app->showPreferences();
    EXPECT_EQ(app->dictionaryModel(), nullptr);
    app->preferencesWindow()->select(PreferencesSection::Dictionary);
    EXPECT_EQ(app->preferencesWindow()->pane()->objectName(), "dictionaryMissing");
}

}  // namespace
}  // namespace tv::test
