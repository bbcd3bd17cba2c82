#pragma once

#include <QHash>
#include <QString>

namespace tv::PulseSourceProperties {

// Whether each source of the audio server is built into the machine, by source name: its
// "device.form_factor" is "internal" or its "device.bus" is "pci". Asked of the server on every
// call (a few milliseconds); empty when the server does not answer within a second.
QHash<QString, bool> builtInByName();

}  // namespace tv::PulseSourceProperties
