// Reading inputs and writing outputs so that nothing is lost: an output
// appears only complete, and an existing file is replaced only by a finished
// one. File names are passed to the system as they are, never to a shell.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonecut::tool {

// A whole file in memory, released by the destructor.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  friend bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason);
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Reads `path` ("-": standard input) into `bytes`. False with a reason such as
// "cannot read: No such file or directory".
bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason);

// Device and inode: the same file whatever path leads to it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of the file at `path` ("-": standard input, when it is a regular
// file), following symbolic links. False when there is none.
bool IdentifyFile(const std::string& path, FileIdentity* identity);

// The identity of standard output when it is a regular file.
bool IdentifyStandardOutput(FileIdentity* identity);

struct Chunk {
  const void* data;
  size_t size;
};

// Writes the chunks to a new temporary file in the directory of `path`
// (created exclusively under a unique name), flushes it to the disk and only
// then renames it to `path`. On failure the temporary file is removed, `path`
// is untouched and `reason` says what went wrong. Safe to call from several
// threads at once.
bool WriteFileSafely(const std::string& path, const Chunk* chunks, size_t count, std::string* reason);

// Writes the chunks to standard output. False with a reason on a write error.
bool WriteStandardOutput(const Chunk* chunks, size_t count, std::string* reason);

// True once a write to standard output has failed because its reader closed
// it (EPIPE, with SIGPIPE ignored).
bool StandardOutputBroken();

// The directory part of `path` ("." when it has none) and its last component.
std::string DirectoryOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// Makes `directory` unless it exists as a directory. False with a reason.
bool EnsureDirectory(const std::string& directory, std::string* reason);

}  // namespace tonecut::tool
