#pragma once
// A failure nothing caught (an exception out of the event loop) ends the program the way the
// system reports crashes: on Windows its error reporting sees it; elsewhere the abort signal. Its
// words go to standard error and the run's details first. No dump file of our own is written.
void reportUnhandledFailuresToTheSystem();

// Ends the process as a crash the system records; never returns.
[[noreturn]] void endAsCrash();
