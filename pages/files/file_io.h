// Reading inputs and writing outputs so that nothing is lost: an output
// appears only complete, and an existing file is replaced only by a finished
// one. File names are passed to the system as they are, never to a shell.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/page_formats.h"
#include "platform/platform.h"

namespace tonecut::pages {

// A whole file in memory, released by the destructor. Reading another file
// into the same FileBytes reuses its buffer when it is large enough, so that
// a worker reading page after page does not ask the system for fresh memory
// each time.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Whether the bytes came from a regular file (not a pipe, a device or
  // standard input that is one of those).
  bool fromRegularFile() const { return regular_; }
  // A BMP file read with `bmpRest`: everything after its 14-byte file header,
  // which data() then holds alone, in an unlocked movable block of exactly
  // that size (LoadBmpRest); null otherwise. Freed with the FileBytes or by
  // the next read unless taken, by setting it to null.
  HGLOBAL* bmpRest() { return &rest_; }

 private:
  friend bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason, uint64_t maxPixels,
                            bool bmpRest);
  HGLOBAL rest_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool regular_ = false;
};

// Reads `path` ("-": standard input) into `bytes`. False with a reason such as
// "cannot read: No such file or directory"; `bytes` then holds nothing.
// Standard input, a FIFO or a device (whatever is not a regular file, whose
// size is known) is judged by its first bytes before the rest is read, so
// that endless bytes of no page format are refused at once; and no more is
// read from it than kStreamBytesPerPixel bytes for each pixel of the
// page-size limit `maxPixels` (0: no limit), and 1 MiB more. With `bmpRest`,
// a regular file that starts as a BMP file does is read in two parts
// (FileBytes::bmpRest), so that its page need not be copied out of it.
constexpr uint64_t kStreamBytesPerPixel = 8;  // 16-bit RGBA, uncompressed
bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason,
                   uint64_t maxPixels = formats::kDefaultMaxPixels, bool bmpRest = false);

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

// One output file being written. Every output is written into a file that
// can be read back and written at any position (TIFF goes back to link its
// pages), and appears at its path only on Commit, complete:
//   - a regular file or a new name: a temporary file beside it, created
//     exclusively, flushed to the disk and renamed over it. A file that
//     exists keeps its permission bits (and its owner and group when the
//     tool runs as root). A symbolic link is followed, through any chain of
//     links, and the file it leads to is replaced the same way, beside it;
//     the link stays a link. A file linked to under another name as well
//     (a hard link) is replaced, not rewritten: the other name keeps the
//     old content.
//   - standard output ("-", or a path that names the file standard output
//     is), a character device, a FIFO or a socket: an anonymous scratch file,
//     copied into the output itself on Commit, in place, never by rename;
//     write errors (a full device) are reported. The file is opened without
//     following a link (any link was resolved and checked on Open), without
//     waiting where it need not (O_NONBLOCK), and must then be the very file
//     that was checked (the same device and inode).
// In a sticky directory that everyone may write to (as /tmp), a symbolic
// link, FIFO, device or socket is used only when it belongs to the user
// running the tool or to the directory's owner, the rule that the kernel's
// protected_symlinks and protected_fifos settings apply: what another user
// planted there is refused with a reason, never followed or written.
// Leftover temporary files of an earlier run that was killed (names that
// only this code makes, of a process on this host that is gone) are removed
// from a directory the first time an output goes into it.
// Until Commit nothing at the output's path changes; Abandon, or the
// destructor of an output not committed, removes the temporary file. The
// temporary file is entered in the table of temporary_files.h, so that a
// signal removes it too. Safe to use from several threads at once, one
// OutputFile per thread.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abandon(); }

  // Prepares the output at `path`. False with a reason when no temporary or
  // scratch file can be made.
  bool Open(const std::string& path, std::string* reason);

  // The file being written, open for reading and writing; -1 before Open.
  int Descriptor() const { return fd_; }

  // Appends `size` bytes at the end of what was written. False with a reason
  // (such as "no space left on the device").
  bool Append(const void* data, size_t size, std::string* reason);

  // Ends the writing: a temporary file is flushed to the disk and closed,
  // but not yet renamed, so that an input of many pages holds no descriptor
  // per page. Descriptor() is -1 afterwards. False with a reason.
  bool Finish(std::string* reason);

  // Puts the finished file in place (finishing it first if need be). False
  // with a reason; the temporary file is then removed and a regular file at
  // the path is untouched.
  bool Commit(std::string* reason);

  // Removes the temporary file; the output stays as it was.
  void Abandon();

 private:
  enum class Kind { kReplace, kInPlace, kStandardOutput };
  Kind kind_ = Kind::kReplace;
  int fd_ = -1;
  int slot_ = -1;          // in the table of temporary files
  std::string target_;     // the file that Commit replaces or writes into
  std::string temporary_;  // kReplace: the temporary file beside it
  FileIdentity checked_;   // kInPlace: the file that Open checked
  uint64_t end_ = 0;       // bytes written so far
};

// A file name as it can be shown on one line, control bytes escaped; "-" is
// "standard input" or, for an output, "standard output".
std::string PrintableName(const std::string& name, bool output = true);

// True for "-" and for a path that leads to the file that standard output is
// (/dev/stdout, /dev/fd/1, the pipe's or terminal's own name).
bool NamesStandardOutput(const std::string& path);

// For an output that is a FIFO and is not written (its input was refused or
// failed): opens it without waiting and closes it again, so that a reader
// waiting at its other end sees the end of the data, as a reader of standard
// output does when the tool ends. Nothing else is touched: no other kind of
// file is opened, and a FIFO without a reader is left as it is.
void ReleaseWaitingReader(const std::string& path);

// True once a write to standard output has failed because its reader closed
// it (EPIPE, with SIGPIPE ignored).
bool StandardOutputBroken();

// The directory part of `path` ("." when it has none) and its last component.
std::string DirectoryOf(const std::string& path);
std::string FileNameOf(const std::string& path);

// Makes `directory` unless it exists as a directory. False with a reason.
bool EnsureDirectory(const std::string& directory, std::string* reason);

}  // namespace tonecut::pages
