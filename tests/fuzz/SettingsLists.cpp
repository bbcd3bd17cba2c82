// The JSON lists of the settings file as a hand edit may leave them: the same text stored under
// each list's key, then read through the store.
#include "FuzzSupport.h"

#include "config/PreferencesStore.h"
#include "config/SettingsDomain.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(tv::fuzz::bytes(data, size));
    {
        auto settings = tv::openSettingsDomain();
        for (const char* key : {"snippets", "customPresets", "openAICompatEndpoints", "appProfiles"})
            settings->setValue(QLatin1String(key), text);
        settings->sync();
    }
    const tv::PreferencesStore& store = tv::PreferencesStore::shared();
    (void)store.snippets();
    const QList<tv::CustomPreset> presets = store.customPresets();
    (void)store.openAICompatEndpoints();
    for (const tv::AppProfile& profile : store.appProfiles()) (void)profile.resolvedPresetIdentity(presets);
    return 0;
}
