#include "shell/HotKeyBinding.h"

#include "platform/x11/X11KeyTable.h"

#include <QHashFunctions>

#include <limits>

namespace tv {

namespace {

const QString kCustomPrefix = QStringLiteral("custom:");

// Decimal digits with an optional "+" sign; "-" only before digits that are all zero. Anything
// else, and values beyond T, fail.
template <typename T>
std::optional<T> parseUnsigned(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) return std::nullopt;
    T value = 0;
    for (const QChar ch : text) {
        if (ch < u'0' || ch > u'9') return std::nullopt;
        const T digit = T(ch.unicode() - u'0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = T(value * 10 + digit);
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

struct Label {
    quint16 keyCode;
    const char* text;
};

// Labels by stored key code (US ANSI positions).
constexpr Label kLabels[] = {
    {0, "A"},        {1, "S"},          {2, "D"},        {3, "F"},        {4, "H"},        {5, "G"},
    {6, "Z"},        {7, "X"},          {8, "C"},        {9, "V"},        {11, "B"},       {12, "Q"},
    {13, "W"},       {14, "E"},         {15, "R"},       {16, "Y"},       {17, "T"},       {31, "O"},
    {32, "U"},       {34, "I"},         {35, "P"},       {37, "L"},       {38, "J"},       {40, "K"},
    {45, "N"},       {46, "M"},         {18, "1"},       {19, "2"},       {20, "3"},       {21, "4"},
    {22, "6"},       {23, "5"},         {25, "9"},       {26, "7"},       {28, "8"},       {29, "0"},
    {24, "="},       {27, "-"},         {30, "]"},       {33, "["},       {39, "'"},       {41, ";"},
    {42, "\\"},      {43, ","},         {44, "/"},       {47, "."},       {50, "`"},       {36, "\u21A9"},
    {48, "\u21E5"},  {49, "Space"},     {51, "\u232B"},  {53, "\u238B"},  {117, "\u2326"}, {123, "\u2190"},
    {124, "\u2192"}, {125, "\u2193"},   {126, "\u2191"}, {114, "Insert"}, {115, "Home"},   {116, "PageUp"},
    {119, "End"},    {121, "PageDown"}, {122, "F1"},     {120, "F2"},     {99, "F3"},      {118, "F4"},
    {96, "F5"},      {97, "F6"},        {98, "F7"},      {100, "F8"},     {101, "F9"},     {109, "F10"},
    {103, "F11"},    {111, "F12"},      {105, "F13"},    {107, "F14"},    {113, "F15"},    {106, "F16"},
    {64, "F17"},     {79, "F18"},       {80, "F19"},     {90, "F20"},
};

struct Symbol {
    quint64 flag;
    const char* text;
};

constexpr Symbol kSymbols[] = {
    {ModifierFlags::Control, "Ctrl+"},  {ModifierFlags::Option, "Alt+"},  {ModifierFlags::Shift, "Shift+"},
    {ModifierFlags::Command, "Super+"}, {ModifierFlags::Function, "Fn+"},
};

}  // namespace

std::optional<HotKeyPreset> HotKeyBinding::presetValue() const {
    if (const auto* preset = std::get_if<HotKeyPreset>(&value_)) return *preset;
    return std::nullopt;
}

std::optional<KeyChord> HotKeyBinding::customChord() const {
    if (const auto* chord = std::get_if<KeyChord>(&value_)) return *chord;
    return std::nullopt;
}

bool HotKeyBinding::supportsAdvancedTriggerStyles() const {
    const std::optional<HotKeyPreset> preset = presetValue();
    return preset && isModifierOnly(*preset);
}

std::optional<HotKeyChord> HotKeyBinding::chordKeyAndModifiers() const {
    std::optional<KeyChord> chord = customChord();
    if (!chord) chord = tv::chordKeyAndModifiers(*presetValue());
    if (!chord) return std::nullopt;
    const std::optional<HotKeyKeyError> error = hotKeyChordError({chord->keyCode, 0});
    if (error) return std::nullopt;
    return HotKeyChord{chord->keyCode, chord->modifiers};
}

HotKeyBinding::RegistrationKey HotKeyBinding::registrationKey() const {
    std::optional<KeyChord> chord = customChord();
    if (!chord) {
        const HotKeyPreset preset = *presetValue();
        chord = tv::chordKeyAndModifiers(preset);
        if (!chord && isModifierOnly(preset)) chord = KeyChord{keyCode(preset), 0};
    }
    if (!chord) return {std::nullopt, HotKeyKeyError::NoKey};
    const HotKeyChord key{chord->keyCode, chord->modifiers};
    if (const std::optional<HotKeyKeyError> error = hotKeyChordError(key)) return {std::nullopt, error};
    return {key, std::nullopt};
}

QString HotKeyBinding::rawString() const {
    if (const std::optional<KeyChord> chord = customChord()) {
        return kCustomPrefix + QString::number(chord->keyCode) + QLatin1Char(':') +
               QString::number(chord->modifiers);
    }
    return rawValue(*presetValue());
}

std::optional<HotKeyBinding> HotKeyBinding::fromRawString(const QString& text) {
    if (text.startsWith(kCustomPrefix)) {
        // Split once at a colon, skipping empty pieces: leading colons are passed over and the
        // second piece is everything after the first colon that ends a non-empty piece.
        QStringView rest = QStringView(text).mid(kCustomPrefix.size());
        while (rest.startsWith(u':')) rest = rest.mid(1);
        const qsizetype colon = rest.indexOf(u':');
        if (rest.isEmpty() || colon < 0) return std::nullopt;
        const QStringView first = rest.left(colon);
        const QStringView second = rest.mid(colon + 1);
        if (second.isEmpty()) return std::nullopt;
        const std::optional<quint16> keyCode = parseUnsigned<quint16>(first);
        const std::optional<quint64> modifiers = parseUnsigned<quint64>(second);
        if (!keyCode || !modifiers) return std::nullopt;
        return custom(*keyCode, *modifiers);
    }
    for (const HotKeyPreset preset : EnumCases<HotKeyPreset>::all) {
        if (rawValue(preset) == text) return HotKeyBinding::preset(preset);
    }
    return std::nullopt;
}

QString HotKeyBinding::displayName() const {
    if (const std::optional<KeyChord> chord = customChord())
        return formatChord(chord->keyCode, chord->modifiers);
    return tv::displayName(*presetValue());
}

std::optional<HotKeyBinding> HotKeyBinding::customFromX11(quint32 keysym, unsigned mask) {
    const std::optional<quint16> keyCode = x11::keyCodeForKeysym(keysym);
    if (!keyCode) return std::nullopt;
    return custom(*keyCode, x11::modifierFlagsForMask(mask));
}

QString HotKeyBinding::formatChord(quint16 keyCode, quint64 modifiers) {
    QString text;
    for (const Symbol& symbol : kSymbols) {
        if (modifiers & symbol.flag) text += QString::fromUtf8(symbol.text);
    }
    return text + keyDisplayName(keyCode);
}

QString HotKeyBinding::keyDisplayName(quint16 keyCode) {
    for (const Label& label : kLabels) {
        if (label.keyCode == keyCode) return QString::fromUtf8(label.text);
    }
    return QStringLiteral("Key ") + QString::number(keyCode);
}

size_t qHash(const HotKeyBinding& binding, size_t seed) {
    if (const std::optional<KeyChord> chord = binding.customChord()) {
        return qHashMulti(seed, 1, chord->keyCode, chord->modifiers);
    }
    return qHashMulti(seed, 0, static_cast<int>(*binding.presetValue()));
}

HotKeyBinding hotKey(const PresetIdentity& identity, const PreferencesStore& store) {
    if (const std::optional<QString> text = store.hotKeyText(identity)) {
        if (std::optional<HotKeyBinding> binding = HotKeyBinding::fromRawString(*text)) return *binding;
    }
    return HotKeyBinding::preset(PreferencesStore::defaultHotKey(identity));
}

void setHotKey(const HotKeyBinding& binding, const PresetIdentity& identity, PreferencesStore& store) {
    store.setHotKeyText(binding.rawString(), identity);
}

}  // namespace tv
