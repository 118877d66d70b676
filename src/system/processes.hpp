#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The child processes the program starts, kept in a list so that a stop
// reaches every one of them.

// Starts program, found on the search path, with arguments (arguments[0] is
// its name), in the current folder, with the default signal dispositions and
// no signal blocked. Its standard output and error go to the given
// descriptors, or are ours where a descriptor is -1. Returns its process id,
// or -1 with errno set (ECANCELED once the program is being stopped).
pid_t startProcess(const std::vector<std::string>& arguments, int outputDescriptor, int errorDescriptor);

// Waits for a started process to end and returns its raw wait status, or -1
// if it cannot be read. If the program is being stopped meanwhile, this never
// returns: the program ends first.
int waitForProcess(pid_t process);

// Sends signal to every child that runs, and starts no more from now on.
void stopAllProcesses(int signal);
