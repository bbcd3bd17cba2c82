// The verbs alone, in an executable that maps only Qt Core and Qt DBus: what a verb costs
// without the application's libraries (compared by tv_bench_shortcut_verb).
#include "platform/dbus/CommandLine.h"

int main(int argc, char** argv) { return tv::CommandLine::run(argc, argv).value_or(2); }
