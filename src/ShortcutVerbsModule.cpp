// The shortcut verbs and --help as a module the front end opens only when it has arguments: a
// plain start then execs the application without first loading Qt Core and Qt DBus.
#include "platform/dbus/CommandLine.h"

extern "C" __attribute__((visibility("default"))) int talvaron_shortcut_verbs(int argc, char** argv) {
    const auto exitCode = tv::CommandLine::run(argc, argv);
    return exitCode ? *exitCode : -1;
}
