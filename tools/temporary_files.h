// The temporary files that the tool has open, in a fixed table that a signal
// handler can read: SIGINT, SIGTERM and SIGHUP remove every one of them and
// then end the tool with the signal's usual status, so that an interrupted
// run leaves no temporary file behind.
#pragma once

#include <cstddef>

namespace tonecut::tool {

// The longest path the table holds. A longer one is not registered, and
// RegisterTemporaryFile says so before the file is made.
constexpr size_t kLongestTemporaryPath = 4096;  // PATH_MAX on Linux

// Enters `path` (a file about to be created) into the table. Returns its
// slot, or -1 when the table is full or the path too long: the caller then
// makes no temporary file. Safe to call from several threads at once.
int RegisterTemporaryFile(const char* path);

// Takes a slot out of the table, once its file has been renamed into place or
// removed. -1 does nothing.
void ReleaseTemporaryFile(int slot);

// Installs the handler of SIGINT, SIGTERM and SIGHUP. The handler only
// unlinks the files in the table, restores the default action and raises the
// signal again: it uses nothing but async-signal-safe calls.
void RemoveTemporaryFilesOnSignals();

}  // namespace tonecut::tool
