#pragma once

#include "settings/Binding.h"

#include <QString>
#include <QUuid>

class QWidget;

namespace tv {

class PreferencesViewModel;

// The open content of the LLM Service rows: every control bound to the view model, every edit
// stored at once. Each form is named `name`; its controls carry the names of docs/settings.md.
QWidget* localLLMForm(PreferencesViewModel& model, const QString& name);
QWidget* doubaoForm(PreferencesViewModel& model, const QString& name);
QWidget* endpointForm(PreferencesViewModel& model, const QUuid& id, const QString& name);

// A "Base URL" field and, below it, what endpointFieldNote says of the text (<name>.note, hidden
// while there is nothing to say), redrawn with every change of the value.
QWidget* baseURLField(const QString& name, const QString& placeholder, const Binding<QString>& text);

}  // namespace tv
