#pragma once

// Never returns: for a thread that finds the program being stopped by a
// signal, which ends it, so that the thread reports nothing of its own.
[[noreturn]] void awaitProgramEnd();
