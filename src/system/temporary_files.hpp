#pragma once

#include <string>

// Every temporary file of the process, so that a program stopped by a signal
// leaves none behind. Creating, renaming and removing one happen under one
// lock, so no temporary file exists outside this registry.

// Creates a new file beside finalName under a hidden name of its own
// (".<name>.tmp<pid>-<n>"), never following a link, and returns its
// descriptor with temporaryName set; -1 with errno set if it cannot.
int createTemporaryFile(const std::string& finalName, std::string& temporaryName);

// Renames the temporary file over its final name; if that fails, removes it
// and returns false with errno set by the rename.
bool renameTemporaryFile(const std::string& temporaryName, const std::string& finalName);

// Removes the temporary file.
void removeTemporaryFile(const std::string& temporaryName);

// Removes every temporary file, for a program that is about to die by a
// signal: from then on, creating or renaming one waits for that end.
void removeAllTemporaryFiles();
