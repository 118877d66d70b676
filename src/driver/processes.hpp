#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The program's dealings with the operating system beyond its files: the
// standard streams it is given, the signals that stop it, and the child
// processes it starts.

// Puts /dev/null on any of descriptors 0 to 2 that is closed, before anything
// else is opened, so no file of ours takes a standard stream's place. Returns
// true if standard output was among them: what is written there is lost.
bool openClosedStandardStreams();

// Resets what a parent may have left (SIGCHLD ignored would make every child's
// status unreadable), ignores SIGPIPE (a closed standard output shows as a
// failed write instead of killing the run), and has SIGINT, SIGTERM, SIGQUIT
// and SIGHUP stop the whole program: every child gets the same signal, every
// temporary file is removed, and the program dies by that signal. Call it
// before any thread starts.
void installStopHandling();

// Starts program, found on the search path, with arguments (arguments[0] is
// its name), in the current folder, with the default signal dispositions. Its
// standard output and error go to the given descriptors, or are ours where a
// descriptor is -1. Returns its process id, or -1 with errno set.
pid_t startProcess(const std::vector<std::string>& arguments, int outputDescriptor, int errorDescriptor);

// Waits for a started process to end and returns its raw wait status, or -1
// if it cannot be read. If the program is being stopped meanwhile, this never
// returns: the program ends first.
int waitForProcess(pid_t process);
