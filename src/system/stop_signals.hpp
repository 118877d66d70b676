#pragma once

// Resets what a parent may have left (SIGCHLD ignored would make every child's
// status unreadable), ignores SIGPIPE (a closed standard output shows as a
// failed write instead of killing the run) and SIGXFSZ (a file past the size
// limit shows as a failed write, reported, its temporary file removed), and
// has SIGINT, SIGTERM, SIGQUIT
// and SIGHUP stop the whole program: every child gets the same signal, every
// temporary file is removed, and the program dies by that signal. Call it
// before any thread starts.
void installStopHandling();
