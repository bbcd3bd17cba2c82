/*
 * Keeps a cached copy of the preferences for a settings window. The constructor reads it from the
 * shared store, and the write-through setters change the cache, hand the value to the store and
 * then emit the change signal. Changes made elsewhere come back through refreshFromStore, which
 * calls those setters for values that differ. Credentials take a slower path: the text is staged
 * at once and sent to the credential store when typing pauses or flushCredentialWrites ends the
 * edit, and the answer arrives later as an error text for the field. Bindings give one field a
 * getter, a setter and a change signal, and find list elements by id. Connection tests answer
 * through callbacks, and a generation counter drops answers that arrive after a cancel.
 */
#include "settings/PreferencesViewModel.h"

#include "base/CredentialText.h"
#include "base/Notifications.h"
#include "config/Uuid.h"

#include <algorithm>

namespace tv {
namespace {

// Shown when headerSafeCredential returns nothing for the typed text; in that case editSecret
// sends no write at all.
const QString kControlCharacter =
    QStringLiteral("Not saved: the key contains a line break or another control character.");
// Stands in when a credential write is refused without a reason of its own.
const QString kNotSaved = QStringLiteral("Not saved: the credential store refused the key.");

// Returns a pointer into the given list, so it is valid only while that list lives and is not
// changed. With duplicate ids the first one wins, and an unknown id gives nullptr.
template <class Record>
const Record* firstWithID(const QList<Record>& list, const QUuid& id) {
    for (const Record& r : list)
        if (r.id == id) return &r;
    return nullptr;
}

// An empty error removes the entry; true when what the field shows changed.
template <class Key>
bool putError(QHash<Key, QString>& errors, const Key& key, const QString& error) {
    // A missing key reads as an empty string, so clearing an error that was never set returns
    // false and the callers emit no signal for it.
    if (errors.value(key) == error) return false;
    if (error.isEmpty())
        errors.remove(key);
    else
        errors.insert(key, error);
    return true;
}

// Takes the list by value, so the caller's list stays as it was and the result can be passed to a
// setter that compares or replaces it. Every element with the id goes, and an unknown id gives
// back an equal list.
template <class Record>
QList<Record> without(QList<Record> list, const QUuid& id) {
    list.removeIf([&](const Record& r) { return r.id == id; });
    return list;
}

}  // namespace

// The fields are filled directly and not through the setters, so opening the view model writes
// nothing back to the store and emits no signals.
PreferencesViewModel::PreferencesViewModel(LoginItemService& loginItems, QObject* parent)
    : QObject(parent), store_(PreferencesStore::shared()), loginItems_(loginItems) {
// The property lists are macros that expand one line per property. In the credential list the
// property's name, turned into a string, is also the account the secret is stored under, so
// renaming a property there makes it look for its secret under another account.
#define TV_VM_READ(Type, name, Name) name##_ = store_.name();
    TV_VM_STORED_PROPERTIES(TV_VM_READ)
#undef TV_VM_READ
#define TV_VM_READ_CREDENTIAL(name, Name) name##_ = store_.credential(QStringLiteral(#name));
    TV_VM_CREDENTIAL_PROPERTIES(TV_VM_READ_CREDENTIAL)
#undef TV_VM_READ_CREDENTIAL
    modelChoice_ = store_.modelChoice();
    asrProvider_ = store_.asrProvider();
    llmProvider_ = store_.llmProvider();
    // An unset value and an empty one look the same from here on: both are an empty string in the
    // field.
    preferredLanguage_ = store_.preferredLanguage().value_or(QString());
    dataDirectoryPath_ = store_.dataDirectoryPath().value_or(QString());
    shortDictationMaxCJKCharacters_ = store_.shortDictationMaxCJKCharacters();
    shortDictationMaxWords_ = store_.shortDictationMaxWords();
    // Read from the login-item service and not from the stored setting, so the switch shows what
    // is really applied. refreshFromStore compares against the same source.
    launchAtLogin_ = LaunchAtLogin::isApplied(loginItems_);
    openAICompatEndpoints_ = store_.openAICompatEndpoints();
    activeOpenAICompatEndpointID_ = store_.activeOpenAICompatEndpointID();
    hiddenProviders_ = store_.hiddenProviders();
    customPresets_ = store_.customPresets();
    snippets_ = store_.snippets();
    appProfiles_ = store_.appProfiles();
    primaryPresetIdentity_ = store_.primaryPresetIdentity();
    localLLMStatus_ = QStringLiteral("Available");

    // Each built-in and each custom preset gets a config entry here. The hot key comparison skips
    // identities that have none, so a preset left out would not be reported as sharing a key.
    QList<PresetIdentity> identities = PresetIdentity::allBuiltIn();
    for (const CustomPreset& preset : customPresets_) identities.append(PresetIdentity::custom(preset.id));
    for (const PresetIdentity& identity : identities)
        presetConfigs_.insert(identity,
                              PresetConfig{hotKey(identity, store_), store_.triggerStyle(identity),
                                           store_.promptOverride(identity), store_.isPresetEnabled(identity),
                                           store_.shortDictationBypassEnabled(identity)});

    credentialPause_ = new QTimer(this);
    // Single shot, and editSecret calls start() on every accepted keystroke, which restarts the
    // interval. The timeout therefore comes only once typing has paused for kCredentialPause.
    credentialPause_->setSingleShot(true);
    credentialPause_->setInterval(kCredentialPause);
    connect(credentialPause_, &QTimer::timeout, this, [this] { writeSecrets(true); });

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Queued: the store posts inside the writer's call, and the refresh must see what it wrote.
    changeObserver_ = ScopedObserver(center, center.addObserver(
                                                 Notifications::PreferencesDidChange, this,
                                                 [this](const Notification&) { refreshFromStore(); },
                                                 NotificationCenter::Delivery::Queued));
    // Immediate: a refusal during one of our own writes belongs to that write.
    refusalObserver_ = ScopedObserver(
        center,
        center.addObserver(Notifications::PreferencesWriteFailed, this, [this](const Notification& n) {
            const QString why = n.userInfo.value(Notifications::ErrorUserInfo).toString();
            // With no write of ours running the refusal is shown at once. Inside writeSettings it
            // is only remembered, and the first reason is kept, because the outermost
            // writeSettings publishes the result when it ends.
            if (writeDepth_ == 0)
                setSettingsWriteError(why);
            else if (refusedWrite_.isEmpty())
                refusedWrite_ = why;
        }));
}

PreferencesViewModel::~PreferencesViewModel() {
    // Text typed less than one pause ago exists only as a staged entry, and the timer dies with
    // this object, so without the flush that last edit would never be handed to the store.
    flushCredentialWrites();
    if (onCancelConnectionTests) onCancelConnectionTests();
}

// --- Write-through

void PreferencesViewModel::writeSettings(const std::function<void()>& write) {
    // Calls may nest, and only the outermost one clears the remembered refusal and publishes it.
    // With an inner call, depth goes 0, 1, 2, 1, 0 and the error is set once, at the final 0. A
    // run without a refusal leaves refusedWrite_ empty, which also takes down the error of an
    // earlier write. The error is per write and not per setting.
    if (writeDepth_++ == 0) refusedWrite_.clear();
    write();
    if (--writeDepth_ == 0 && settingsWriteError_ != refusedWrite_) setSettingsWriteError(refusedWrite_);
}

// The cache changes before the store is called, so whatever reads this object during the write
// sees the new value. The signal follows the write, when settingsWriteError_ is already up to
// date. There is no test for an equal value, and a refused write leaves the cache at the new
// value.
#define TV_VM_WRITE(Type, name, Name)                         \
    void PreferencesViewModel::set##Name(const Type& value) { \
        name##_ = value;                                      \
        writeSettings([&] { store_.set##Name(value); });      \
        emit name##Changed();                                 \
    }
TV_VM_STORED_PROPERTIES(TV_VM_WRITE)
#undef TV_VM_WRITE

#define TV_VM_WRITE_CREDENTIAL(name, Name)                       \
    void PreferencesViewModel::set##Name(const QString& value) { \
        name##_ = value;                                         \
        editSecret(QStringLiteral(#name), value, std::nullopt);  \
        emit name##Changed();                                    \
    }
TV_VM_CREDENTIAL_PROPERTIES(TV_VM_WRITE_CREDENTIAL)
#undef TV_VM_WRITE_CREDENTIAL

#define TV_VM_ASSIGN(Type, name, Name)                        \
    void PreferencesViewModel::set##Name(const Type& value) { \
        name##_ = value;                                      \
        emit name##Changed();                                 \
    }
TV_VM_STATE_PROPERTIES(TV_VM_ASSIGN)
#undef TV_VM_ASSIGN

// A keystroke never waits on the keyring: the text is staged (readers use it from now on) and
// written when typing pauses or the edit ends, one write per pause, so that a locked keyring asks
// once per edit rather than per key.
bool PreferencesViewModel::editSecret(const QString& account, const QString& typed,
                                      const std::optional<QUuid>& endpoint) {
    // The first keystroke after a flush opens an edit and gives it a number. Later keystrokes,
    // even after a pause that wrote, belong to the same edit until flushCredentialWrites clears
    // openEdits_.
    if (!openEdits_.contains(account)) {
        openEdits_.insert(account, ++editCount_);
        refusedInEdit_.remove(account);  // a new edit may ask again
    }
    const auto secret = headerSafeCredential(typed);
    if (!secret) {
        // The earlier staged text has to go too. If "abc" was staged and the field then gets "abc"
        // plus a line break, the next pause would otherwise store "abc" while the field reports
        // that nothing was saved.
        unsavedSecrets_.remove(account);
        awaitedSecrets_.remove(account);  // a write under way is no longer the field's text
        store_.unstageCredential(account);
        showSecretError(account, endpoint, kControlCharacter);
        return false;
    }
    // What is kept and staged is the result of headerSafeCredential, not the raw text. A later
    // keystroke replaces the entry for the account, so one pause writes only the latest text.
    unsavedSecrets_.insert(account, {*secret, endpoint});
    store_.stageCredential(account, *secret);
    credentialPause_->start();
    // True means the text is staged; setOpenAICompatEndpoints uses this to collect the endpoints
    // whose keys are on their way.
    return true;
}

// Ends the edits of all fields at once, not just of the one that lost focus, since openEdits_ is
// cleared as a whole.
void PreferencesViewModel::flushCredentialWrites() { writeSecrets(false); }

// Once a write of the field was refused in this edit (a locked keyring whose prompt was
// dismissed), neither its pauses nor its end ask again: what was typed after stays unsaved, the
// field keeps the refusal, and readers go back to the stored value. The next keystroke begins a
// new edit.
void PreferencesViewModel::writeSecrets(bool afterPause) {
    // A flush must cancel the pending pause, or the timer would run this a second time for the
    // same edit.
    credentialPause_->stop();
    for (auto it = unsavedSecrets_.begin(); it != unsavedSecrets_.end();) {
        const QString account = it.key();
        // After a pause the entry stays, so credentialWritesPending still reports the unsaved
        // text. At the end of the edit it is dropped and unstaged, which is what sends readers
        // back to the stored value.
        if (refusedInEdit_.contains(account)) {
            if (afterPause) {
                ++it;
            } else {
                it = unsavedSecrets_.erase(it);
                store_.unstageCredential(account);
            }
            continue;
        }
        // The account, endpoint and secret are copied out first because erase destroys the entry
        // they come from. The iterator that erase returns carries the loop on.
        const std::optional<QUuid> endpoint = it->endpoint;
        const QString secret = it->secret;
        it = unsavedSecrets_.erase(it);
        // From here until the answer the account counts as awaited, so credentialWritesPending
        // stays true although the unsaved entry is already gone.
        awaitedSecrets_.insert(account);
        // The callback carries the number of the edit that sent the write. Say edit 3 is refused:
        // while it is still open, openEdits_ gives 3 and the account is marked, so its later
        // pauses do not ask again. After a flush the lookup gives 0, or 4 if typing has resumed,
        // so the late refusal shows its message but marks nothing. On success the empty error
        // clears the field's message.
        store_.saveCredentialLater(
            account, secret, this,
            [this, account, endpoint, edit = openEdits_.value(account)](bool ok, const QString& why) {
                awaitedSecrets_.remove(account);
                // A refusal heard after its edit ended holds back no later edit.
                if (!ok && edit != 0 && openEdits_.value(account) == edit) refusedInEdit_.insert(account);
                showSecretError(account, endpoint, ok ? QString() : why.isEmpty() ? kNotSaved : why);
            });
    }
    // A pause leaves the edit open, so a refusal keeps holding for the keystrokes that follow.
    // Only the end of the edit forgets both the numbers and the refusals.
    if (!afterPause) {
        openEdits_.clear();
        refusedInEdit_.clear();
    }
}

// Covers both stages of a write: text that is staged but not yet sent, and text that was sent and
// has no answer yet.
bool PreferencesViewModel::credentialWritesPending() const {
    return !unsavedSecrets_.isEmpty() || !awaitedSecrets_.isEmpty();
}

// Endpoint keys report their errors by endpoint id and the fixed credentials by account name,
// because their bindings listen to different signals.
void PreferencesViewModel::showSecretError(const QString& account, const std::optional<QUuid>& endpoint,
                                           const QString& error) {
    if (endpoint)
        setEndpointKeyError(*endpoint, error);
    else
        setCredentialError(account, error);
}

void PreferencesViewModel::setEndpointKeyError(const QUuid& id, const QString& error) {
    if (putError(endpointKeyErrors_, id, error)) emit endpointKeyErrorChanged(id);
}

void PreferencesViewModel::setCredentialError(const QString& key, const QString& error) {
    if (putError(credentialErrors_, key, error)) emit credentialWriteErrorChanged(key);
}

// The callback runs after the store write, so a handler that reads the store finds the new choice.
// As refreshFromStore uses this setter, a choice made elsewhere reaches onModelChange as well.
void PreferencesViewModel::setModelChoice(const ModelChoice& value) {
    modelChoice_ = value;
    writeSettings([&] { store_.setModelChoice(value); });
    if (onModelChange) onModelChange(value);
    emit modelChoiceChanged();
}

// The store writes only a provider of the right role.
void PreferencesViewModel::setAsrProvider(const Provider& value) {
    asrProvider_ = value;
    writeSettings([&] { store_.setASRProvider(value); });
    emit asrProviderChanged();
}

void PreferencesViewModel::setLlmProvider(const Provider& value) {
    llmProvider_ = value;
    writeSettings([&] { store_.setLLMProvider(value); });
    emit llmProviderChanged();
}

void PreferencesViewModel::setPreferredLanguage(const QString& value) {
    preferredLanguage_ = value;
    writeSettings([&] { store_.setPreferredLanguage(value); });
    emit preferredLanguageChanged();
}

void PreferencesViewModel::setDataDirectoryPath(const QString& value) {
    dataDirectoryPath_ = value;
    writeSettings([&] { store_.setDataDirectoryPath(value); });
    emit dataDirectoryPathChanged();
}

// The cache keeps the number as entered while the store receives at least 1. Entering 0 leaves 0
// in the cache and sends 1 to the store; when a refresh then reads 1, it differs from 0 and the
// cache moves to 1.
void PreferencesViewModel::setShortDictationMaxCJKCharacters(const int& value) {
    shortDictationMaxCJKCharacters_ = value;
    writeSettings([&] { store_.setShortDictationMaxCJKCharacters(std::max(1, value)); });
    emit shortDictationMaxCJKCharactersChanged();
}

// Same split as for the CJK limit: the entered number is cached, and the store never receives less
// than 1.
void PreferencesViewModel::setShortDictationMaxWords(const int& value) {
    shortDictationMaxWords_ = value;
    writeSettings([&] { store_.setShortDictationMaxWords(std::max(1, value)); });
    emit shortDictationMaxWordsChanged();
}

// The login-item service records "launchAtLogin" itself once the change succeeded.
void PreferencesViewModel::setLaunchAtLogin(const bool& value) {
    launchAtLogin_ = value;
    QString why;
    bool applied = false;
    // Run inside writeSettings so that a store refusal during the change is reported like that of
    // any other setting. The result and reason of the change itself go to launchAtLoginError_.
    writeSettings([&] { applied = LaunchAtLogin::setEnabled(value, loginItems_, store_, &why); });
    const QString error = applied ? QString()
                                  : QStringLiteral("Launch at login could not be changed: %1")
                                        .arg(why.isEmpty() ? QStringLiteral("the desktop refused.") : why);
    // The error is settled before launchAtLoginChanged is emitted, because launchAtLoginBinding
    // redraws on that signal and reads the error then. The signal is emitted on failure too, so a
    // refused change still redraws.
    if (error != launchAtLoginError_) setLaunchAtLoginError(error);
    emit launchAtLoginChanged();
}

// Only the keys the user changed are written: a key that read empty while the keyring was locked
// must not replace the stored one when another field or another endpoint is edited.
void PreferencesViewModel::setOpenAICompatEndpoints(const QList<OpenAICompatEndpoint>& value) {
    // The old list must be copied before the member is replaced: the pointers that firstWithID
    // returns below point into this copy, and the key comparison needs the old text.
    const QList<OpenAICompatEndpoint> before = openAICompatEndpoints_;
    openAICompatEndpoints_ = value;
    // Changed keys go the way of the other secrets, off this thread; the list itself is stored
    // now, with every key left as the credential store holds it. Nothing here asks the keyring:
    // this runs on every keystroke in an endpoint's fields.
    QSet<QUuid> seen;
    // Ids whose new key was accepted by editSecret. A key rejected for a control character is left
    // out, so the store is not told that a new one is coming.
    QSet<QUuid> typed;
    for (const OpenAICompatEndpoint& e : value) {
        if (seen.contains(e.id)) continue;  // the first element of an id is the one stored
        seen.insert(e.id);
        const OpenAICompatEndpoint* old = firstWithID(before, e.id);
        // For a known endpoint only a different key counts, so "k1" changed to an empty string is
        // an edit. For a new endpoint only a non-empty key counts, so one just added without a key
        // queues nothing.
        if (old ? old->apiKey == e.apiKey : e.apiKey.isEmpty()) continue;
        if (editSecret(uuidString(e.id), e.apiKey, e.id)) typed.insert(e.id);
    }
    for (const OpenAICompatEndpoint& old : before) {
        if (firstWithID(value, old.id)) continue;
        // A removed endpoint's key is deleted by the store, behind whatever was queued for it.
        const QString account = uuidString(old.id);
        // All traces of the endpoint's edit go, so no later pause writes a key for an endpoint
        // that is no longer in the list, and credentialWritesPending does not wait for it.
        awaitedSecrets_.remove(account);
        openEdits_.remove(account);
        refusedInEdit_.remove(account);
        if (unsavedSecrets_.remove(account)) store_.unstageCredential(account);
    }
    writeSettings([&] { store_.setOpenAICompatEndpointList(value, typed); });
    emit openAICompatEndpointsChanged();
}

void PreferencesViewModel::setActiveOpenAICompatEndpointID(const std::optional<QUuid>& value) {
    activeOpenAICompatEndpointID_ = value;
    writeSettings([&] { store_.setActiveOpenAICompatEndpointID(value); });
    emit activeOpenAICompatEndpointIDChanged();
}

void PreferencesViewModel::setHiddenProviders(const QSet<Provider>& value) {
    hiddenProviders_ = value;
    writeSettings([&] { store_.setHiddenProviders(value); });
    emit hiddenProvidersChanged();
}

void PreferencesViewModel::setPrimaryPresetIdentity(const PresetIdentity& value) {
    primaryPresetIdentity_ = value;
    writeSettings([&] { store_.setPrimaryPresetIdentity(value); });
    emit primaryPresetIdentityChanged();
}

void PreferencesViewModel::setSelectedMicrophoneUID(const std::optional<QString>& value) {
    selectedMicrophoneUID_ = value;
    // Without a device manager only the cached choice and the signal change. With one, the manager
    // does the storing, and running it inside writeSettings ties a refusal to this change.
    if (microphones_) writeSettings([&] { microphones_->setSelectedUID(value); });
    emit selectedMicrophoneUIDChanged();
}

// --- Refresh: the settings other parts of the program change (the menu, onboarding)

void PreferencesViewModel::refreshFromStore() {
    // The comparisons also stop a loop. A setter writes the value back to the store, which may
    // post another change; the queued refresh that follows finds cache and store equal and does
    // nothing. A setter called here without its comparison could keep triggering itself.
    if (const bool v = LaunchAtLogin::isApplied(loginItems_); v != launchAtLogin_) setLaunchAtLogin(v);
    if (const ModelChoice v = store_.modelChoice(); v != modelChoice_) setModelChoice(v);
    if (const LocalLLMChoice v = store_.localLLMChoice(); v != localLLMChoice_) setLocalLLMChoice(v);
    if (const Provider v = store_.asrProvider(); v != asrProvider_) setAsrProvider(v);
    if (const Provider v = store_.llmProvider(); v != llmProvider_) setLlmProvider(v);
    if (const auto v = store_.activeOpenAICompatEndpointID(); v != activeOpenAICompatEndpointID_)
        setActiveOpenAICompatEndpointID(v);
    if (const int v = store_.shortDictationMaxCJKCharacters(); v != shortDictationMaxCJKCharacters_)
        setShortDictationMaxCJKCharacters(v);
    if (const int v = store_.shortDictationMaxWords(); v != shortDictationMaxWords_)
        setShortDictationMaxWords(v);
}

// --- Microphones

void PreferencesViewModel::refreshMicrophones() {
    // The refresh comes first so that both the device list and the selection below are current.
    // Without a device manager the list becomes empty and the selection unset.
    if (microphones_) microphones_->refresh();
    setAvailableMicrophones(microphones_ ? microphones_->devices() : std::vector<AudioInputInfo>{});
    const std::optional<QString> target = microphones_ ? microphones_->selectedUID() : std::nullopt;
    // The device manager's choice is taken in, not written back: opening the window writes
    // nothing and moves no device.
    if (selectedMicrophoneUID_ == target) return;
    selectedMicrophoneUID_ = target;
    emit selectedMicrophoneUIDChanged();
}

// --- List bindings: one scheme for the four lists

template <class Record, class Field>
Binding<Field> PreferencesViewModel::elementBinding(
    const QList<Record>& (PreferencesViewModel::*list)() const, void (PreferencesViewModel::*changed)(),
    const QUuid& id, Field Record::*field,
    void (PreferencesViewModel::*commit)(const QList<Record>&, const Record&)) {
    // The binding may outlive the view model, so its functions hold a guarded pointer and test it
    // on each call.
    QPointer<PreferencesViewModel> self(this);
    Binding<Field> b;
    // The element is looked up by id on every read, so the binding survives reordering and changes
    // to other elements. Once the element or the view model is gone, it reads the field of a
    // default-constructed record.
    b.get = [self, list, id, field]() -> Field {
        const Record* r = self ? firstWithID(((*self).*list)(), id) : nullptr;
        return r ? (*r).*field : Record{}.*field;
    };
    b.set = [self, list, id, field, commit](const Field& value) {
        if (!self) return;
        // Works on a copy, since the commit replaces the member list. The commit gets the whole
        // new list for the cache and the changed record for the store. If the id is no longer in
        // the list nothing is written, so a late edit cannot bring a removed element back.
        QList<Record> items = ((*self).*list)();
        for (Record& r : items) {
            if (r.id != id) continue;
            r.*field = value;
            ((*self).*commit)(items, r);
            return;
        }
    };
    b.observe = [self, changed](QObject* context, std::function<void()> fn) {
        // With the view model gone there is nothing to watch, and the caller gets an empty
        // connection.
        if (!self) return QMetaObject::Connection();
        return QObject::connect(self.data(), changed, context, [fn = std::move(fn)] { fn(); });
    };
    return b;
}

// The list setter takes care of the cache and the signal, then the store is given just the one
// changed record.
void PreferencesViewModel::commitCustomPreset(const QList<CustomPreset>& list, const CustomPreset& changed) {
    setCustomPresets(list);
    writeSettings([&] { store_.upsertCustomPreset(changed); });
}

void PreferencesViewModel::commitSnippet(const QList<Snippet>& list, const Snippet& changed) {
    setSnippets(list);
    writeSettings([&] { store_.upsertSnippet(changed); });
}

void PreferencesViewModel::commitAppProfile(const QList<AppProfile>& list, const AppProfile& changed) {
    setAppProfiles(list);
    writeSettings([&] { store_.upsertAppProfile(changed); });
}

// The list's own write-through stores it.
void PreferencesViewModel::commitEndpoint(const QList<OpenAICompatEndpoint>& list,
                                          const OpenAICompatEndpoint&) {
    setOpenAICompatEndpoints(list);
}

// --- Endpoints

QUuid PreferencesViewModel::addEndpoint(const OpenAICompatPreset& preset) {
    const OpenAICompatEndpoint endpoint = preset.makeEndpoint();
    QList<OpenAICompatEndpoint> list = openAICompatEndpoints_;
    list.append(endpoint);
    setOpenAICompatEndpoints(list);
    // A new endpoint has no key yet: taking over a working active one would break every polish.
    const auto active = store_.activeOpenAICompatEndpointID();
    // The active id is read from the store, and one that names nothing in the list counts as no
    // active endpoint. With the list [A, new], an active A stays; an active id X that is not in
    // the list, or none at all, makes the new endpoint active.
    if (!active || !firstWithID(list, *active)) setActiveOpenAICompatEndpointID(endpoint.id);
    return endpoint.id;
}

// Writing the list without the endpoint also deletes its key from the credential store.
void PreferencesViewModel::removeEndpoint(const QUuid& id) {
    setOpenAICompatEndpoints(without(openAICompatEndpoints_, id));
    // Runs after the list was replaced, so first() is an endpoint that remains. Removing the
    // active A from [A, B, C] activates B, removing an inactive one changes nothing here, and an
    // empty list leaves no active endpoint.
    if (activeOpenAICompatEndpointID_ == id)
        setActiveOpenAICompatEndpointID(openAICompatEndpoints_.isEmpty()
                                            ? std::nullopt
                                            : std::optional<QUuid>(openAICompatEndpoints_.first().id));
}

Binding<QString> PreferencesViewModel::endpointBinding(const QUuid& id,
                                                       QString OpenAICompatEndpoint::*field) {
    Binding<QString> b = elementBinding(&PreferencesViewModel::openAICompatEndpoints,
                                        &PreferencesViewModel::openAICompatEndpointsChanged, id, field,
                                        &PreferencesViewModel::commitEndpoint);
    // Only the key is a secret. Other endpoint fields keep the plain binding, with no error of
    // their own and no commit step.
    if (field == &OpenAICompatEndpoint::apiKey) {
        QPointer<PreferencesViewModel> self(this);
        b.writeError = [self, id] { return self ? self->endpointKeyError(id) : QString(); };
        makeSecretBinding(b, &PreferencesViewModel::endpointKeyErrorChanged, id);
    }
    return b;
}

void PreferencesViewModel::runEndpointTest(const QUuid& id) {
    const OpenAICompatEndpoint* found = firstWithID(openAICompatEndpoints_, id);
    if (!found || !onTestOpenAICompatEndpoint) return;
    OpenAICompatEndpoint endpoint = *found;
    // The test sends what would be stored.
    if (const auto safe = headerSafeCredential(endpoint.apiKey)) endpoint.apiKey = *safe;
    // The testing mark is set before the callback is started; set afterwards, it would overwrite
    // an answer that came back immediately.
    EndpointTestResults results = endpointTestResults_;
    results.insert(id, kTesting);
    setEndpointTestResults(results);
    QPointer<PreferencesViewModel> self(this);
    onTestOpenAICompatEndpoint(endpoint, [self, id, generation = testGeneration_](const QString& line) {
        // The results are read again when the answer arrives, because other endpoints may have
        // finished in the meantime and writing back the earlier copy would lose their lines.
        if (!self || self->testGeneration_ != generation) return;
        EndpointTestResults done = self->endpointTestResults_;
        done.insert(id, line);
        self->setEndpointTestResults(done);
    });
}

// --- Connection tests

void PreferencesViewModel::runConnectionTest(
    const ConnectionTest& test, void (PreferencesViewModel::*setResult)(const std::optional<QString>&)) {
    // Without a callback the result line is left alone; marking it as testing would leave it
    // waiting for nothing.
    if (!test) return;
    (this->*setResult)(kTesting);
    QPointer<PreferencesViewModel> self(this);
    // The answer is used only if no cancel came in between. A test started at generation 4 and
    // cancelled finds 5 when it answers, and its line is dropped.
    test([self, setResult, generation = testGeneration_](const QString& line) {
        if (self && self->testGeneration_ == generation) ((*self).*setResult)(line);
    });
}

void PreferencesViewModel::cancelConnectionTests() {
    // Raised before the cancel callback runs, so that even an answer delivered during that call is
    // already out of date.
    ++testGeneration_;
    if (onCancelConnectionTests) onCancelConnectionTests();
    // A line left at "Testing..." would wait for an answer that never comes.
    const auto clear = [this](const std::optional<QString>& result,
                              void (PreferencesViewModel::*setResult)(const std::optional<QString>&)) {
        // Finished results stay visible; only a line that still holds the testing mark is reset. A
        // new provider test needs its own clear call below.
        if (result == kTesting) (this->*setResult)(std::nullopt);
    };
    clear(doubaoTestResult_, &PreferencesViewModel::setDoubaoTestResult);
    clear(volcengineASRTestResult_, &PreferencesViewModel::setVolcengineASRTestResult);
    clear(dashscopeASRTestResult_, &PreferencesViewModel::setDashscopeASRTestResult);
    clear(deepgramASRTestResult_, &PreferencesViewModel::setDeepgramASRTestResult);
    clear(sonioxASRTestResult_, &PreferencesViewModel::setSonioxASRTestResult);
    clear(tencentASRTestResult_, &PreferencesViewModel::setTencentASRTestResult);
    clear(assemblyAIASRTestResult_, &PreferencesViewModel::setAssemblyAIASRTestResult);
    clear(iflytekASRTestResult_, &PreferencesViewModel::setIflytekASRTestResult);
    clear(speechmaticsASRTestResult_, &PreferencesViewModel::setSpeechmaticsASRTestResult);
    EndpointTestResults results = endpointTestResults_;
    // The same rule for endpoints: only entries still under test are removed, and the signal is
    // spared when there were none.
    if (results.removeIf([](const auto& entry) { return entry.value() == kTesting; }) > 0)
        setEndpointTestResults(results);
}

void PreferencesViewModel::runDoubaoConnectionTest() {
    runConnectionTest(onTestDoubaoConnection, &PreferencesViewModel::setDoubaoTestResult);
}
void PreferencesViewModel::runVolcengineASRConnectionTest() {
    runConnectionTest(onTestVolcengineASRConnection, &PreferencesViewModel::setVolcengineASRTestResult);
}
void PreferencesViewModel::runDashScopeASRConnectionTest() {
    runConnectionTest(onTestDashScopeASRConnection, &PreferencesViewModel::setDashscopeASRTestResult);
}
void PreferencesViewModel::runDeepgramASRConnectionTest() {
    runConnectionTest(onTestDeepgramASRConnection, &PreferencesViewModel::setDeepgramASRTestResult);
}
void PreferencesViewModel::runSonioxASRConnectionTest() {
    runConnectionTest(onTestSonioxASRConnection, &PreferencesViewModel::setSonioxASRTestResult);
}
void PreferencesViewModel::runTencentASRConnectionTest() {
    runConnectionTest(onTestTencentASRConnection, &PreferencesViewModel::setTencentASRTestResult);
}
void PreferencesViewModel::runAssemblyAIASRConnectionTest() {
    runConnectionTest(onTestAssemblyAIASRConnection, &PreferencesViewModel::setAssemblyAIASRTestResult);
}
void PreferencesViewModel::runIflytekASRConnectionTest() {
    runConnectionTest(onTestIflytekASRConnection, &PreferencesViewModel::setIflytekASRTestResult);
}
void PreferencesViewModel::runSpeechmaticsASRConnectionTest() {
    runConnectionTest(onTestSpeechmaticsASRConnection, &PreferencesViewModel::setSpeechmaticsASRTestResult);
}

void PreferencesViewModel::loadStats() {
    if (!onLoadStats) return;
    // The snapshot may arrive after the view model is gone, so the callback checks the guarded
    // pointer first.
    QPointer<PreferencesViewModel> self(this);
    onLoadStats([self](const StatsSnapshot& snapshot) {
        if (self) self->setStats(snapshot);
    });
}

// --- Provider rows

void PreferencesViewModel::hideProvider(Provider provider) {
    // Changing a copy and passing it to the setter is what gets the new set stored and announced;
    // editing the member directly would do neither.
    QSet<Provider> hidden = hiddenProviders_;
    hidden.insert(provider);
    setHiddenProviders(hidden);
}

void PreferencesViewModel::showProvider(Provider provider) {
    QSet<Provider> hidden = hiddenProviders_;
    hidden.remove(provider);
    setHiddenProviders(hidden);
}

// --- Custom styles, snippets, application profiles

void PreferencesViewModel::removeCustomPreset(const QUuid& id) {
    // The list shrinks before the config goes, the reverse of addCustomPreset. Listeners to either
    // signal then never find a listed preset without its config.
    setCustomPresets(without(customPresets_, id));
    PresetConfigs configs = presetConfigs_;
    configs.remove(PresetIdentity::custom(id));
    setPresetConfigs(configs);
    writeSettings([&] { store_.removeCustomPreset(id); });
}

Binding<QString> PreferencesViewModel::customPresetBinding(const QUuid& id, QString CustomPreset::*field) {
    return elementBinding(&PreferencesViewModel::customPresets, &PreferencesViewModel::customPresetsChanged,
                          id, field, &PreferencesViewModel::commitCustomPreset);
}

Binding<bool> PreferencesViewModel::customPresetBinding(const QUuid& id, bool CustomPreset::*field) {
    return elementBinding(&PreferencesViewModel::customPresets, &PreferencesViewModel::customPresetsChanged,
                          id, field, &PreferencesViewModel::commitCustomPreset);
}

QUuid PreferencesViewModel::addSnippet(const QString& name, const QString& body) {
    const Snippet snippet = Snippet::make(name, body);
    // Takes the same path as an edit, so the new snippet is in the list before the store's upsert
    // receives it.
    commitSnippet(snippets_ + QList<Snippet>{snippet}, snippet);
    return snippet.id;
}

void PreferencesViewModel::removeSnippet(const QUuid& id) {
    setSnippets(without(snippets_, id));
    writeSettings([&] { store_.removeSnippet(id); });
}

Binding<QString> PreferencesViewModel::snippetBinding(const QUuid& id, QString Snippet::*field) {
    return elementBinding(&PreferencesViewModel::snippets, &PreferencesViewModel::snippetsChanged, id, field,
                          &PreferencesViewModel::commitSnippet);
}

QUuid PreferencesViewModel::addAppProfile(const QString& bundleID, const QString& appName,
                                          const QString& presetStorageKey) {
    const AppProfile profile = AppProfile::make(bundleID, appName, presetStorageKey);
    // Like a new snippet, a new profile goes through the commit used for edits, which updates the
    // list and then the store.
    commitAppProfile(appProfiles_ + QList<AppProfile>{profile}, profile);
    return profile.id;
}

void PreferencesViewModel::removeAppProfile(const QUuid& id) {
    setAppProfiles(without(appProfiles_, id));
    writeSettings([&] { store_.removeAppProfile(id); });
}

Binding<QString> PreferencesViewModel::appProfileBinding(const QUuid& id, QString AppProfile::*field) {
    return elementBinding(&PreferencesViewModel::appProfiles, &PreferencesViewModel::appProfilesChanged, id,
                          field, &PreferencesViewModel::commitAppProfile);
}

Binding<std::optional<LLMSelection>> PreferencesViewModel::appProfileLLMSelectionBinding(const QUuid& id) {
    return elementBinding(&PreferencesViewModel::appProfiles, &PreferencesViewModel::appProfilesChanged, id,
                          &AppProfile::llmSelection, &PreferencesViewModel::commitAppProfile);
}

// --- Styles

void PreferencesViewModel::updatePresetConfig(const PresetIdentity& identity,
                                              const std::optional<HotKeyBinding>& hotKey,
                                              const std::optional<HotKeyTriggerStyle>& triggerStyle,
                                              const std::optional<QString>& promptOverride,
                                              const std::optional<bool>& enabled,
                                              const std::optional<bool>& shortDictationBypassEnabled) {
    // Starts from the cached config so that fields passed as nullopt keep their value: a call with
    // only enabled set to false leaves hot key, trigger style, prompt and bypass alone. An
    // identity without a config starts from a disabled hot key, single tap, no prompt override and
    // enabled.
    PresetConfig record =
        presetConfigs_.contains(identity)
            ? presetConfigs_.value(identity)
            : PresetConfig{HotKeyBinding::preset(HotKeyPreset::Disabled), HotKeyTriggerStyle::SingleTap,
                           QString(), true, store_.shortDictationBypassEnabled(identity)};
    // The store first: a listener to its notification reads the new value there.
    writeSettings([&] {
        // Up to five store writes share one writeSettings call. Separate calls would let a later
        // success clear the error of an earlier refusal. The record takes the new values whether
        // or not the store refuses them.
        if (hotKey) {
            setHotKey(*hotKey, identity, store_);
            record.hotKey = *hotKey;
        }
        if (triggerStyle) {
            store_.setTriggerStyle(*triggerStyle, identity);
            record.triggerStyle = *triggerStyle;
        }
        if (promptOverride) {
            store_.setPromptOverride(*promptOverride, identity);
            record.promptOverride = *promptOverride;
        }
        if (enabled) {
            store_.setPresetEnabled(*enabled, identity);
            record.enabled = *enabled;
        }
        if (shortDictationBypassEnabled) {
            store_.setShortDictationBypassEnabled(*shortDictationBypassEnabled, identity);
            record.shortDictationBypassEnabled = *shortDictationBypassEnabled;
        }
    });
    PresetConfigs configs = presetConfigs_;
    configs.insert(identity, record);
    setPresetConfigs(configs);
}

QList<PresetIdentity> PreferencesViewModel::identitiesWithSameHotKey(const HotKeyBinding& binding,
                                                                     const PresetIdentity& excluding) const {
    // Disabled is not a key that can be shared. Without this check, all presets with no hot key
    // would be reported as clashing with each other.
    if (binding.isDisabled()) return {};
    QList<PresetIdentity> candidates = PresetIdentity::allBuiltIn();
    for (const CustomPreset& preset : customPresets_) candidates.append(PresetIdentity::custom(preset.id));
    QList<PresetIdentity> out;
    for (const PresetIdentity& candidate : candidates) {
        if (candidate == excluding) continue;
        // Compares the cached configs and ignores whether a preset is enabled. The result lists
        // built-in presets first and then custom ones in list order.
        const auto it = presetConfigs_.constFind(candidate);
        if (it != presetConfigs_.constEnd() && it->hotKey == binding) out.append(candidate);
    }
    return out;
}

QList<PresetIdentity> PreferencesViewModel::activeIdentitiesWithSameHotKey(
    const HotKeyBinding& binding, const PresetIdentity& excluding) const {
    QList<PresetIdentity> out = identitiesWithSameHotKey(binding, excluding);
    // Each identity from the first call has a config, so value() does not fall back to a default
    // here. Switched-off presets are dropped because their key is shared but not in use.
    out.removeIf([&](const PresetIdentity& identity) { return !presetConfigs_.value(identity).enabled; });
    return out;
}

// --- Adding a custom style

QUuid PreferencesViewModel::addCustomPreset(const QString& name, const QString& prompt) {
    const CustomPreset preset = CustomPreset::make(name, prompt, false);
    writeSettings([&] { store_.upsertCustomPreset(preset); });
    // The config goes in before the preset joins the list, so a listener to the list's signal can
    // already look up the new preset's config.
    PresetConfigs configs = presetConfigs_;
    configs.insert(PresetIdentity::custom(preset.id),
                   PresetConfig{HotKeyBinding::preset(HotKeyPreset::Disabled), HotKeyTriggerStyle::SingleTap,
                                QString(), true, false});
    setPresetConfigs(configs);
    setCustomPresets(customPresets_ + QList<CustomPreset>{preset});
    return preset.id;
}

// --- Bindings that carry their refusal

// A secret's field ends its edit through `commit`, and redraws when the keyring's answer (its
// error, or none) arrives after the keystroke.
template <class Key>
void PreferencesViewModel::makeSecretBinding(Binding<QString>& b,
                                             void (PreferencesViewModel::*errorChanged)(const Key&),
                                             const Key& which) {
    // Called after the binding has its plain observer, because that observer is captured below and
    // wrapped, not replaced.
    QPointer<PreferencesViewModel> self(this);
    b.commit = [self] {
        if (self) self->flushCredentialWrites();
    };
    b.observe = [self, errorChanged, which, follow = b.observe](QObject* context,
                                                                std::function<void()> changed) {
        // Adds a second trigger for the same redraw, filtered to this field's own error. The
        // callback is copied into this connection before it is moved into the original observer,
        // so the order of the two matters. Both connections are bound to the context, and the
        // handle returned is the one for the value's signal.
        if (self)
            QObject::connect(self.data(), errorChanged, context, [which, changed](const Key& key) {
                if (key == which) changed();
            });
        return follow ? follow(context, std::move(changed)) : QMetaObject::Connection();
    };
}

Binding<QString> PreferencesViewModel::credentialBinding(const QString& key) {
    Binding<QString> b;
// Expands to one comparison per credential property. The key must equal the property's name, which
// is also the account its setter files errors under.
#define TV_VM_CREDENTIAL_BINDING(name, Name)                                                              \
    if (key == QLatin1String(#name))                                                                      \
        b = propertyBinding<QString>(this, &PreferencesViewModel::name, &PreferencesViewModel::set##Name, \
                                     &PreferencesViewModel::name##Changed);
    TV_VM_CREDENTIAL_PROPERTIES(TV_VM_CREDENTIAL_BINDING)
#undef TV_VM_CREDENTIAL_BINDING
    QPointer<PreferencesViewModel> self(this);
    // An unknown key matched no property, so the binding comes back unset, without error or commit
    // functions; callers can tell by its empty get.
    if (!b.get) return b;
    b.writeError = [self, key] { return self ? self->credentialWriteError(key) : QString(); };
    makeSecretBinding(b, &PreferencesViewModel::credentialWriteErrorChanged, key);
    return b;
}

Binding<bool> PreferencesViewModel::launchAtLoginBinding() {
    Binding<bool> b = propertyBinding<bool>(this, &PreferencesViewModel::launchAtLogin,
                                            &PreferencesViewModel::setLaunchAtLogin,
                                            &PreferencesViewModel::launchAtLoginChanged);
    QPointer<PreferencesViewModel> self(this);
    // The error is read when asked for, so a redraw after a failed change shows the current
    // reason, and an empty string once a change succeeds.
    b.writeError = [self] { return self ? self->launchAtLoginError() : QString(); };
    return b;
}

}  // namespace tv
