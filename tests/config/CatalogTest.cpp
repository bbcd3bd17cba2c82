#include "PreferencesFixture.h"

#include "config/AppProfile.h"
#include "config/Choices.h"
#include "config/LLMSelection.h"
#include "config/PresetIdentity.h"
#include "config/Provider.h"
#include "config/Uuid.h"

#include <QSet>

using namespace tv;
using tv::test::PreferencesFixture;

// The raw values are what the settings file keeps: pin them, their order and exact matching.
TEST(ProviderTest, RawValuesInDeclarationOrderAndExactParsing) {
    QStringList raw;
    for (Provider p : allCases<Provider>()) raw.append(rawValue(p));
    EXPECT_EQ(raw,
              (QStringList{"local_whisper", "local_mlx", "volcengine", "doubao", "openai_compat", "dashscope",
                           "deepgram", "soniox", "tencent", "assemblyai", "iflytek", "speechmatics"}));
    for (Provider p : allCases<Provider>()) {
        EXPECT_EQ(fromRawValue<Provider>(rawValue(p)), p);
        EXPECT_NE(supportsASR(p), supportsLLM(p)) << rawValue(p).toStdString();
    }
    EXPECT_EQ(fromRawValue<Provider>("Deepgram"), std::nullopt);
    EXPECT_EQ(fromRawValue<Provider>(""), std::nullopt);

    EXPECT_EQ(providersSupportingLLM(),
              (QList<Provider>{Provider::LocalMLX, Provider::Doubao, Provider::OpenAICompat}));
    EXPECT_EQ(providersSupportingASR().size(), 9);
    EXPECT_EQ(providersSupportingASR().first(), Provider::LocalWhisper);
    EXPECT_EQ(providersSupportingASR().last(), Provider::Speechmatics);

    EXPECT_EQ(displayName(Provider::LocalMLX), "Local LLM (Qwen)");
    EXPECT_EQ(displayName(Provider::Iflytek), "iFlytek 讯飞");
}

TEST(ProviderTest, VocabularySupportComparesKindAndText) {
    EXPECT_EQ(vocabularySupport(Provider::Dashscope).kind, VocabularySupport::Kind::ServerSideLibrary);
    EXPECT_EQ(vocabularySupport(Provider::AssemblyAI).kind, VocabularySupport::Kind::Unsupported);
    EXPECT_EQ(vocabularySupport(Provider::Doubao), VocabularySupport::inlineTerms());
    EXPECT_EQ(vocabularySupport(Provider::Tencent).text,
              "Tencent ASR console > 热词管理; paste the hot-word ID into the field above.");
    EXPECT_NE(vocabularySupport(Provider::Dashscope), vocabularySupport(Provider::Tencent));
    EXPECT_NE(VocabularySupport::unsupported("x"), VocabularySupport::serverSideLibrary("x"));
}

class PresetIdentityTest : public PreferencesFixture {};

TEST_F(PresetIdentityTest, FromStorageKeyValidatesAgainstTheList) {
    const CustomPreset existing = CustomPreset::make("Mine", "p", true);
    const QList<CustomPreset> list{existing};
    struct Case {
        QString key;
        std::optional<PresetIdentity> expected;
    };
    const Case cases[] = {
        {"custom_" + uuidString(existing.id), PresetIdentity::custom(existing.id)},
        {"custom_" + existing.id.toString(QUuid::WithoutBraces), PresetIdentity::custom(existing.id)},
        {"custom_" + uuidString(QUuid::createUuid()), std::nullopt},
        {"custom_not-a-uuid", std::nullopt},
        {"custom_{" + uuidString(existing.id) + "}", std::nullopt},
        {"custom_", std::nullopt},
        {"Minimal", std::nullopt},
        {"minimalTranslate", PresetIdentity::builtIn(PolishPreset::MinimalTranslate)},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PresetIdentity::fromStorageKey(c.key, list), c.expected) << c.key.toStdString();
}

TEST_F(PresetIdentityTest, FormsAndLookups) {
    const QUuid id = *parseUuid("5b0c1a2e-9d1f-4c3b-8a7e-0123456789ab");
    const auto custom = PresetIdentity::custom(id);
    EXPECT_EQ(custom.id(), "custom:5B0C1A2E-9D1F-4C3B-8A7E-0123456789AB");
    EXPECT_EQ(custom.storageKey(), "custom_5B0C1A2E-9D1F-4C3B-8A7E-0123456789AB");
    EXPECT_EQ(PresetIdentity::builtIn(PolishPreset::ShapeTranslate).id(), "builtin:shapeTranslate");

    // Not stored: the fallbacks.
    EXPECT_EQ(custom.displayName(), "Custom");
    EXPECT_FALSE(custom.outputsTranslation());
    EXPECT_TRUE(custom.runsLLM());

    // Stored: found afresh on every read, so a rename shows at once.
    store.upsertCustomPreset({id, "Translate to German", "p", true});
    EXPECT_EQ(custom.displayName(), "Translate to German");
    EXPECT_TRUE(custom.outputsTranslation());
    store.upsertCustomPreset({id, "Edit", "p", true});
    EXPECT_EQ(custom.displayName(), "Edit");
    EXPECT_FALSE(custom.isEdit());

    const auto& all = PresetIdentity::allBuiltIn();
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all.first(), PresetIdentity::builtIn(PolishPreset::Verbatim));
    EXPECT_EQ(all.last(), PresetIdentity::builtIn(PolishPreset::Edit));
    for (const PresetIdentity& p : all) {
        EXPECT_EQ(p.isEdit(), p.builtInPreset() == PolishPreset::Edit);
        EXPECT_EQ(p.runsLLM(), p.builtInPreset() != PolishPreset::Verbatim);
        EXPECT_EQ(p.outputsTranslation(), p.builtInPreset() == PolishPreset::MinimalTranslate ||
                                              p.builtInPreset() == PolishPreset::ShapeTranslate);
    }
    // A custom identity and a built-in one never collide in a set.
    QSet<PresetIdentity> set{custom, PresetIdentity::builtIn(PolishPreset::Minimal),
                             PresetIdentity::custom(id)};
    EXPECT_EQ(set.size(), 2);
}

TEST(ChoicesTest, ParsingIsExact) {
    EXPECT_EQ(fromRawValue<ModelChoice>("openai_whisper-large-v3-v20240930_turbo"),
              ModelChoice::LargeV3Turbo);
    EXPECT_EQ(fromRawValue<ModelChoice>("openai_whisper-large-v3_turbo"), std::nullopt);
    EXPECT_EQ(fromRawValue<HotKeyPreset>("right_command"), HotKeyPreset::RightCommand);
    EXPECT_EQ(fromRawValue<HotKeyPreset>("Right_command"), std::nullopt);
    EXPECT_EQ(fromRawValue<HotKeyPreset>("option+space"), HotKeyPreset::OptionSpace);
    EXPECT_EQ(fromRawValue<HotKeyTriggerStyle>("double_tap"), HotKeyTriggerStyle::DoubleTap);
    EXPECT_EQ(fromRawValue<LocalLLMChoice>("qwen2_5_7b_4bit"), LocalLLMChoice::Qwen2_5_7B);
    EXPECT_EQ(fromRawValue<PolishPreset>("Edit"), std::nullopt);
}

TEST(ChoicesTest, HotKeyPresetShapes) {
    const std::optional<KeyChord> chords[] = {chordKeyAndModifiers(HotKeyPreset::OptionSpace),
                                              chordKeyAndModifiers(HotKeyPreset::ControlSpace),
                                              chordKeyAndModifiers(HotKeyPreset::CommandSpace)};
    EXPECT_EQ(chords[0], (KeyChord{49, 0x80000}));
    EXPECT_EQ(chords[1], (KeyChord{49, 0x40000}));
    EXPECT_EQ(chords[2], (KeyChord{49, 0x100000}));
    for (HotKeyPreset p : allCases<HotKeyPreset>()) {
        EXPECT_EQ(requiresSuppression(p), p == HotKeyPreset::Fn);
        // A preset is a modifier on its own, a chord, or disabled: never two of these.
        EXPECT_LE(int(isModifierOnly(p)) + int(chordKeyAndModifiers(p).has_value()), 1);
        if (chordKeyAndModifiers(p)) {
            EXPECT_EQ(keyCode(p), 49);
        }
    }
    EXPECT_EQ(modifierFlag(HotKeyPreset::Fn), 0x800000u);
    EXPECT_EQ(keyCode(HotKeyPreset::Disabled), 0);
    EXPECT_FALSE(isModifierOnly(HotKeyPreset::Disabled));
}

TEST(ChoicesTest, VolcengineModes) {
    EXPECT_EQ(endpoint(VolcengineMode::Faithful).scheme(), "wss");
    EXPECT_EQ(endpoint(VolcengineMode::Faithful).path(), "/api/v3/sauc/bigmodel_async");
    EXPECT_EQ(endpoint(VolcengineMode::Polished).path(), "/api/v3/sauc/bigmodel_nostream");
    EXPECT_FALSE(enableRescoring(VolcengineMode::Polished));
    EXPECT_FALSE(streamsPartialsToHUD(VolcengineMode::Polished));
    EXPECT_TRUE(enableRescoring(VolcengineMode::Faithful) && streamsPartialsToHUD(VolcengineMode::Faithful));
}

TEST(StoredRecordsTest, JsonFormsAndStrictDecoding) {
    const CustomPreset preset = CustomPreset::make("n", "p", true);
    EXPECT_EQ(CustomPreset::fromJson(preset.toJson()), preset);
    QJsonObject noFlag = preset.toJson();
    noFlag.remove("outputsTranslation");
    EXPECT_EQ(CustomPreset::fromJson(noFlag), std::nullopt);
    QJsonObject badId = preset.toJson();
    badId["id"] = "nope";
    EXPECT_EQ(CustomPreset::fromJson(badId), std::nullopt);

    // A selection keeps a provider it does not know; the id is left out when absent.
    const LLMSelection unknown{"future_llm", std::nullopt};
    EXPECT_FALSE(unknown.toJson().contains("openAICompatEndpointID"));
    EXPECT_EQ(LLMSelection::fromJson(unknown.toJson()), unknown);
    EXPECT_EQ(unknown.provider(), std::nullopt);
    const LLMSelection withId = LLMSelection::endpoint(QUuid::createUuid());
    EXPECT_EQ(LLMSelection::fromJson(withId.toJson()), withId);
    EXPECT_NE(withId, LLMSelection::fixed(Provider::OpenAICompat));
    EXPECT_EQ(LLMSelection::fixed(Provider::OpenAICompat), (LLMSelection{"openai_compat", std::nullopt}));

    AppProfile profile = AppProfile::make("b", "A", "shape");
    EXPECT_FALSE(profile.toJson().contains("llmSelection"));
    EXPECT_EQ(AppProfile::fromJson(profile.toJson()), profile);
    profile.llmSelection = withId;
    EXPECT_EQ(AppProfile::fromJson(profile.toJson()), profile);
    QJsonObject extra = profile.toJson();
    extra["somethingNew"] = 1;
    EXPECT_EQ(AppProfile::fromJson(extra), profile);

    const auto endpoint = OpenAICompatEndpoint::make("e", "https://x/v1", "sk-1", "m");
    EXPECT_FALSE(endpoint.toJson().contains("apiKey"));
    OpenAICompatEndpoint keyless = endpoint;
    keyless.apiKey.clear();
    EXPECT_EQ(OpenAICompatEndpoint::fromJson(endpoint.toJson()), keyless);
}
