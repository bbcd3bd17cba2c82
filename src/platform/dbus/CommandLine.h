#pragma once

#include <optional>

namespace tv::CommandLine {

// The shortcut verbs (`start-dictation`, `paste-snippet <id>`, `last-transcript`, `snippets`)
// and `--help`. A verb asks the running application over the session bus from a bare core
// application: no display, no second instance. Returns the exit code when argv named a verb,
// help, or an unknown command; none when the application itself should start. Call it before
// any application object exists.
std::optional<int> run(int argc, char** argv);

}  // namespace tv::CommandLine
