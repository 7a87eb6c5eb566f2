#pragma once
// Ends the process at once: stdio is flushed, then nothing else runs — no destructors, no
// atexit handlers, no waiting for other threads; a started child keeps running.
[[noreturn]] void endProcessNow(int exitCode);
