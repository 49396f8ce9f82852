#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tonecut::tool {
namespace {

// BMP sizes are 32-bit; anything larger is no BMP file we could convert.
constexpr size_t kLargestInput = static_cast<size_t>(std::min<uint64_t>(uint64_t{1} << 32, SIZE_MAX));

// Reads errno when called, so it must come straight after the failed call, before another system
// call can change it.
std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Uses plain write, not pwrite, because its target may be a pipe or terminal, which has no
// positions. A short write continues from where it stopped, and a call interrupted by a signal is
// repeated. On false, errno still belongs to the failed write, which Commit relies on.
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
  size_t capacity =
      S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 65536;
  if (capacity > kLargestInput) capacity = kLargestInput;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(capacity));
  size_t size = 0;
  bool ok = data != nullptr;
  if (!ok) *reason = "out of memory reading the file";
  while (ok) {
    if (size == capacity) {
      if (capacity >= kLargestInput) {
        *reason = "too large for a BMP file";
        ok = false;
        break;
      }
      const size_t grown = capacity * 2 > kLargestInput ? kLargestInput : capacity * 2;
      auto* larger = static_cast<uint8_t*>(std::realloc(data, grown));
      if (larger == nullptr) {
        *reason = "out of memory reading the file";
        ok = false;
        break;
      }
      data = larger;
      capacity = grown;
    }
    const ssize_t got = read(fd, data + size, capacity - size);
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
  if (!ok) {
    std::free(data);
    return false;
  }
  std::free(bytes->data_);
  bytes->data_ = data;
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

// "a/b.tif" gives "a", "b.tif" gives "." and "/b.tif" gives "/", so the result followed by "/" and
// a name is a usable path.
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
  // Only the last component is made; a missing parent is an error. EEXIST passes because another
  // process or thread may have made the directory since the stat above.
  if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    *reason = SystemError("cannot create the directory");
    return false;
  }
  return true;
}

bool WriteFileSafely(const std::string& path, const Chunk* chunks, size_t count, std::string* reason) {
  static std::atomic<unsigned> serial{0};
  const std::string directory = DirectoryOf(path);

  // A short name of our own, unique to this process and call; O_EXCL makes
  // sure that no file already there is opened, whoever made it.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = directory + "/.tonecut-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *reason = SystemError("no temporary file can be made beside it");
    return false;
  }

  bool ok = WriteAll(fd, chunks, count);
  if (!ok) *reason = std::strerror(errno);
  if (ok && fsync(fd) != 0) {
    *reason = SystemError("flushing it to the disk failed");
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    *reason = SystemError("renaming it into place failed");
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; a directory that cannot be flushed
  // (some file systems refuse) still holds the complete file.
  const int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    fsync(directoryFd);
    close(directoryFd);
  }
  return true;
}

namespace {
std::atomic<bool> standardOutputBroken{false};
}  // namespace

bool WriteStandardOutput(const Chunk* chunks, size_t count, std::string* reason) {
  if (!WriteAll(STDOUT_FILENO, chunks, count)) {
    if (errno == EPIPE) standardOutputBroken = true;
    *reason = std::strerror(errno);
    return false;
  }
  return true;
}

bool StandardOutputBroken() { return standardOutputBroken; }

}  // namespace tonecut::tool
