#pragma once

// Puts /dev/null on any of descriptors 0 to 2 that is closed, before anything
// else is opened, so no file of ours takes a standard stream's place. Returns
// true if standard output was among them: what is written there is lost.
bool openClosedStandardStreams();

// Flushes standard output; false if anything written there was lost (a full
// disk, a reader that went away, or a descriptor that was closed at the start).
bool standardOutputWritten(bool outputWasClosed);
