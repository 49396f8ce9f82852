// The temporary files that the tool has open, in a table that a signal
// handler can read and that grows with the number of files: SIGINT, SIGTERM and SIGHUP remove every one of them and
// then end the tool with the signal's usual status, so that an interrupted
// run leaves no temporary file behind.
#pragma once

#include <cstddef>

namespace tonecut::pages {

// The longest path the table holds. A longer one is not registered, and
// CreateTemporaryFile says so before the file is made.
constexpr size_t kLongestTemporaryPath = 4096;  // PATH_MAX on Linux

// Enters `path` into the table and creates it exclusively (O_RDWR | O_CREAT |
// O_EXCL | O_CLOEXEC, mode 0666 before the umask). Returns the descriptor
// and sets `*slot`; or, with no file made, -1 with errno set (EINTR once a
// signal is being handled), kTableFull (no memory to grow the table) or
// kPathTooLong. Safe to call from several threads at once: a signal handled
// meanwhile waits for the file to exist before it removes the table's
// files, so none is made behind its back.
constexpr int kTableFull = -2;
constexpr int kPathTooLong = -3;
int CreateTemporaryFile(const char* path, int* slot);

// Takes a slot out of the table, once its file has been renamed into place or
// removed. -1 does nothing.
void ReleaseTemporaryFile(int slot);

// Installs the handler of SIGINT, SIGTERM and SIGHUP. The handler only
// unlinks the files in the table, restores the default action and raises the
// signal again: it uses nothing but async-signal-safe calls.
void RemoveTemporaryFilesOnSignals();

// True once one of those signals is being handled: the temporary files are
// being removed under the jobs still running, and what fails for them then
// is no news to the user.
bool EndingOnSignal();

}  // namespace tonecut::pages
