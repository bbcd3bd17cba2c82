#pragma once

namespace tv {

// Ends the process with `code` once its own objects are gone, without the libraries' exit-time
// destructors. Qt Multimedia 6.4 tears its audio server connection down at exit without the
// connection thread's lock, and libpulse then aborts now and then as the thread runs beside it.
// Buffered output is written and, under the address sanitizer, the leak check still runs.
[[noreturn]] void exitWithoutLibraryTeardown(int code);

}  // namespace tv
