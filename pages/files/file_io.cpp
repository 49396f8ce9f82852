#include "file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "temporary_files.h"

namespace tonecut::tool {
namespace {

// BMP sizes are 32-bit; anything larger is no BMP file we could convert.
constexpr size_t kLargestInput = static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 32, SIZE_MAX));

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Chunk {
  const void* data;
  size_t size;
};

bool WriteAll(int fd, const Chunk* chunks, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const auto* p = static_cast<const uint8_t*>(chunks[i].data);
    size_t left = chunks[i].size;
    while (left > 0) {
      const ssize_t written = write(fd, p, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += written;
      left -= static_cast<size_t>(written);
    }
  }
  return true;
}

}  // namespace

FileBytes::~FileBytes() { std::free(data_); }

bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = SystemError("cannot open");
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    if (!standardInput) close(fd);
    *reason = "is a directory";
    return false;
  }
  size_t wanted = S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 65536;
  if (wanted > kLargestInput) wanted = kLargestInput;
  bytes->size_ = 0;
  if (bytes->capacity_ < wanted) {
    std::free(bytes->data_);
    bytes->data_ = static_cast<uint8_t*>(std::malloc(wanted));
    bytes->capacity_ = bytes->data_ != nullptr ? wanted : 0;
  }
  size_t size = 0;
  bool ok = bytes->data_ != nullptr;
  if (!ok) *reason = "out of memory reading the file";
  while (ok) {
    if (size == bytes->capacity_) {
      if (bytes->capacity_ >= kLargestInput) {
        *reason = "too large for a BMP file";
        ok = false;
        break;
      }
      const size_t grown = bytes->capacity_ * 2 > kLargestInput ? kLargestInput : bytes->capacity_ * 2;
      auto* larger = static_cast<uint8_t*>(std::realloc(bytes->data_, grown));
      if (larger == nullptr) {
        *reason = "out of memory reading the file";
        ok = false;
        break;
      }
      bytes->data_ = larger;
      bytes->capacity_ = grown;
    }
    const ssize_t got = read(fd, bytes->data_ + size, bytes->capacity_ - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      *reason = SystemError("cannot read");
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      size += static_cast<size_t>(got);
    }
  }
  if (!standardInput) close(fd);
  if (!ok) return false;
  bytes->size_ = size;
  return true;
}

bool IdentifyFile(const std::string& path, FileIdentity* identity) {
  struct stat status {};
  if (path == "-") {
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  } else if (stat(path.c_str(), &status) != 0) {
    return false;
  }
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

bool IdentifyStandardOutput(FileIdentity* identity) {
  struct stat status {};
  if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  return true;
}

std::string PrintableName(const std::string& name, bool output) {
  if (name == "-") return output ? "standard output" : "standard input";
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EnsureDirectory(const std::string& directory, std::string* reason) {
  struct stat status {};
  if (stat(directory.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    *reason = "exists and is not a directory";
    return false;
  }
  if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    *reason = SystemError("cannot create the directory");
    return false;
  }
  return true;
}

namespace {

// Messages for the errors a user can act on; the rest in the system's words.
std::string WriteError() {
  if (errno == ENOSPC) return "no space left on the device";
  if (errno == EDQUOT) return "the disk quota is exhausted";
  return std::strerror(errno);
}

bool WriteAllAt(int fd, const uint8_t* p, size_t left, uint64_t offset) {
  while (left > 0) {
    const ssize_t written = pwrite(fd, p, left, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += written;
    offset += static_cast<uint64_t>(written);
    left -= static_cast<size_t>(written);
  }
  return true;
}

// The file that `path` leads to through symbolic links: `path` itself when
// it is no link, the last name of the chain when that does not exist yet.
bool FollowLinks(const std::string& path, std::string* target, std::string* reason) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = current;
      return true;
    }
    std::string link(4096, '\0');
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) >= link.size()) {
      *reason = SystemError("cannot follow its symbolic link");
      return false;
    }
    link.resize(static_cast<size_t>(length));
    current = link.front() == '/' ? link : DirectoryOf(current) + "/" + link;
  }
  *reason = "too many levels of symbolic links";
  return false;
}

// A file of no name, for an output that is written in place on Commit.
int OpenScratchFile() {
  const int fd = memfd_create("tonecut-output", MFD_CLOEXEC);
  if (fd >= 0 || errno != ENOSYS) return fd;
  const char* directory = std::getenv("TMPDIR");
  std::string pattern =
      std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/.tonecut-XXXXXX";
  const int file = mkostemp(pattern.data(), O_CLOEXEC);
  if (file >= 0) unlink(pattern.c_str());
  return file;
}

}  // namespace

bool OutputFile::Open(const std::string& path, std::string* reason) {
  static std::atomic<unsigned> serial{0};
  Abandon();
  end_ = 0;
  struct stat status {};
  const bool exists = path != "-" && stat(path.c_str(), &status) == 0;
  if (NamesStandardOutput(path)) {
    kind_ = Kind::kStandardOutput;
  } else if (exists && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) {
      *reason = "is a directory";
      return false;
    }
    kind_ = Kind::kInPlace;  // a device, a FIFO or a socket: renaming would replace it
    target_ = path;
  } else {
    kind_ = Kind::kReplace;
    if (!FollowLinks(path, &target_, reason)) return false;
  }
  if (kind_ != Kind::kReplace) {
    fd_ = OpenScratchFile();
    if (fd_ < 0) {
      *reason = SystemError("no scratch file can be made");
      return false;
    }
    return true;
  }

  // A short name of our own, unique to this process and call; O_EXCL makes
  // sure that no file already there is opened, whoever made it. The name is
  // in the table before the file exists, so a signal can never miss it.
  const std::string directory = DirectoryOf(target_);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = directory + "/.tonecut-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
    fd_ = CreateTemporaryFile(temporary_.c_str(), &slot_);
    if (fd_ == kTableFull || fd_ == kPathTooLong) {
      *reason = fd_ == kTableFull ? "no memory for another temporary file"
                                  : "its directory's name is too long for a temporary file beside it";
      fd_ = -1;
      temporary_.clear();
      return false;
    }
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    *reason = SystemError("no temporary file can be made beside it");
    temporary_.clear();
    return false;
  }
  // The replacement keeps what the old file had: its owner first (changing
  // the owner clears the set-user-ID bit), then its permission bits.
  if (exists) {
    if (geteuid() == 0 && fchown(fd_, status.st_uid, status.st_gid) != 0) {
      *reason = SystemError("cannot give the new file the old one's owner");
      Abandon();
      return false;
    }
    if (fchmod(fd_, status.st_mode & 07777) != 0) {
      *reason = SystemError("cannot give the new file the old one's permissions");
      Abandon();
      return false;
    }
  }
  return true;
}

bool OutputFile::Append(const void* data, size_t size, std::string* reason) {
  if (fd_ < 0) {
    *reason = "the output is not open";
    return false;
  }
  if (!WriteAllAt(fd_, static_cast<const uint8_t*>(data), size, end_)) {
    *reason = WriteError();
    return false;
  }
  end_ += size;
  return true;
}

bool OutputFile::Finish(std::string* reason) {
  if (kind_ != Kind::kReplace || fd_ < 0) return true;
  bool ok = true;
  if (fsync(fd_) != 0) {
    *reason = SystemError("flushing it to the disk failed");
    ok = false;
  }
  if (close(fd_) != 0 && ok) {
    *reason = WriteError();
    ok = false;
  }
  fd_ = -1;
  if (!ok) Abandon();
  return ok;
}

namespace {
std::atomic<bool> standardOutputBroken{false};
void NoteStandardOutputBroken() { standardOutputBroken = true; }
}  // namespace

bool OutputFile::Commit(std::string* reason) {
  if (fd_ < 0 && temporary_.empty()) {
    *reason = "the output is not open";
    return false;
  }
  if (kind_ != Kind::kReplace) {
    // Copy the scratch file into the output, as it is, in order.
    const int out =
        kind_ == Kind::kStandardOutput ? STDOUT_FILENO : open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
      *reason = SystemError("cannot open");
      Abandon();
      return false;
    }
    // Writers that seek (TIFF) write through the descriptor: the file's
    // size, not what Append saw, is what there is to copy.
    struct stat written {};
    const uint64_t size = fstat(fd_, &written) == 0 ? std::max<uint64_t>(end_, uint64_t(written.st_size)) : end_;
    std::vector<uint8_t> buffer(size_t{1} << 16);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size;) {
      const ssize_t got = pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        *reason = SystemError("cannot read back the scratch file");
        ok = false;
        break;
      }
      const Chunk chunk = {buffer.data(), static_cast<size_t>(got)};
      if (!WriteAll(out, &chunk, 1)) {
        if (kind_ == Kind::kStandardOutput && errno == EPIPE) NoteStandardOutputBroken();
        *reason = WriteError();
        ok = false;
      }
      at += static_cast<uint64_t>(got);
    }
    if (out != STDOUT_FILENO && close(out) != 0 && ok) {
      *reason = WriteError();
      ok = false;
    }
    Abandon();
    return ok;
  }

  bool ok = Finish(reason);
  if (ok && rename(temporary_.c_str(), target_.c_str()) != 0) {
    *reason = SystemError("renaming it into place failed");
    ok = false;
  }
  if (!ok) {
    Abandon();
    return false;
  }
  ReleaseTemporaryFile(slot_);
  slot_ = -1;
  temporary_.clear();
  // Make the rename itself durable; a directory that cannot be flushed
  // (some file systems refuse) still holds the complete file.
  const int directoryFd = open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    fsync(directoryFd);
    close(directoryFd);
  }
  return true;
}

void OutputFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  ReleaseTemporaryFile(slot_);
  slot_ = -1;
}

bool StandardOutputBroken() { return standardOutputBroken; }

void ReleaseWaitingReader(const std::string& path) {
  struct stat status {};
  if (path == "-" || stat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

bool NamesStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat status {
  }, standardOutput{};
  return stat(path.c_str(), &status) == 0 && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
         standardOutput.st_dev == status.st_dev && standardOutput.st_ino == status.st_ino;
}

}  // namespace tonecut::tool
