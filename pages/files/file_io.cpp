#include "files/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "files/temporary_files.h"

namespace tonecut::pages {
namespace {

// What DetectFormat needs to judge a file.
constexpr size_t kFormatBytes = 8;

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

// Reads up to `size` bytes, fewer only at the end of the file. False on a
// read error, with errno set.
bool ReadUpTo(int fd, uint8_t* into, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = read(fd, into + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

// A BMP file's header, read apart from the rest with `bmpRest`.
constexpr size_t kBmpFileHeader = 14;

}  // namespace

FileBytes::~FileBytes() {
  std::free(data_);
  if (rest_ != nullptr) GlobalFree(rest_);
}

bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* reason, uint64_t maxPixels,
                   bool bmpRest) {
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
  const bool stream = !S_ISREG(status.st_mode);
  size_t largest = kLargestInput;
  if (stream && maxPixels != 0 && maxPixels < (kLargestInput - (1u << 20)) / kStreamBytesPerPixel) {
    largest = static_cast<size_t>(maxPixels * kStreamBytesPerPixel + (1u << 20));
  }
  size_t wanted = !stream && status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 65536;
  if (wanted > largest) wanted = largest;
  bytes->size_ = 0;
  bytes->regular_ = S_ISREG(status.st_mode);
  if (bytes->rest_ != nullptr) GlobalFree(bytes->rest_);
  bytes->rest_ = nullptr;
  // A BMP file's rest goes straight into the block that becomes its page.
  // Whatever was read before the file turned out otherwise (shorter or longer
  // than it said, or no BMP file) is kept and read on from.
  uint8_t head[kBmpFileHeader + 1];  // and one byte to see the end
  size_t headSize = 0;
  HGLOBAL rest = nullptr;
  const uint8_t* restBytes = nullptr;
  size_t restSize = 0;
  size_t beyond = 0;  // of head[kBmpFileHeader], after the rest
  if (bmpRest && !stream && status.st_size > static_cast<off_t>(kBmpFileHeader) &&
      static_cast<uint64_t>(status.st_size) < largest) {
    if (!ReadUpTo(fd, head, kBmpFileHeader, &headSize)) {
      *reason = SystemError("cannot read");
      if (!standardInput) close(fd);
      return false;
    }
    const size_t announced = static_cast<size_t>(status.st_size) - kBmpFileHeader;
    if (headSize == kBmpFileHeader && head[0] == 'B' && head[1] == 'M') {
      rest = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(announced));
    }
    auto* into = rest != nullptr ? static_cast<uint8_t*>(GlobalLock(rest)) : nullptr;
    if (into != nullptr) {
      bool read = ReadUpTo(fd, into, announced, &restSize);
      if (read && restSize == announced) read = ReadUpTo(fd, head + kBmpFileHeader, 1, &beyond);
      if (!read) {
        *reason = SystemError("cannot read");
        GlobalUnlock(rest);
        GlobalFree(rest);
        if (!standardInput) close(fd);
        return false;
      }
      if (restSize == announced && beyond == 0) {
        GlobalUnlock(rest);
        if (!standardInput) close(fd);
        if (bytes->capacity_ < kBmpFileHeader) {
          std::free(bytes->data_);
          bytes->data_ = static_cast<uint8_t*>(std::malloc(kBmpFileHeader));
          bytes->capacity_ = bytes->data_ != nullptr ? kBmpFileHeader : 0;
          if (bytes->data_ == nullptr) {
            GlobalFree(rest);
            *reason = "out of memory reading the file";
            return false;
          }
        }
        std::memcpy(bytes->data_, head, kBmpFileHeader);
        bytes->size_ = kBmpFileHeader;
        bytes->rest_ = rest;
        return true;
      }
      restBytes = into;
    } else if (rest != nullptr) {
      GlobalFree(rest);
      rest = nullptr;
    }
  }
  if (bytes->capacity_ < wanted) {
    std::free(bytes->data_);
    bytes->data_ = static_cast<uint8_t*>(std::malloc(wanted));
    bytes->capacity_ = bytes->data_ != nullptr ? wanted : 0;
  }
  size_t size = 0;
  bool judged = !stream;  // by its first bytes
  bool ok = bytes->data_ != nullptr;
  if (!ok) *reason = "out of memory reading the file";
  if (ok && headSize > 0) {  // at most the file's size and one byte: within `wanted`
    std::memcpy(bytes->data_, head, headSize);
    if (restSize > 0) std::memcpy(bytes->data_ + headSize, restBytes, restSize);
    if (beyond > 0) bytes->data_[headSize + restSize] = head[kBmpFileHeader];
    size = headSize + restSize + beyond;
  }
  if (rest != nullptr) {
    GlobalUnlock(rest);
    GlobalFree(rest);
  }
  while (ok) {
    if (!judged && size >= kFormatBytes) {
      judged = true;
      if (formats::DetectFormat(bytes->data_, size) == formats::PageFormat::kUnknown) {
        *reason = "not a BMP, TIFF, PNG, PNM or JPEG file";
        ok = false;
        break;
      }
    }
    if (size >= largest) {
      *reason = largest < kLargestInput ? "more than " + std::to_string(largest) +
                                              " bytes, the most read from a pipe or device for a page-size limit "
                                              "of " +
                                              std::to_string(maxPixels) + " pixels"
                                        : "too large for a BMP file";
      ok = false;
      break;
    }
    if (size == bytes->capacity_) {
      const size_t grown = bytes->capacity_ * 2 > largest ? largest : bytes->capacity_ * 2;
      auto* larger = static_cast<uint8_t*>(std::realloc(bytes->data_, grown));
      if (larger == nullptr) {
        *reason = "out of memory reading the file";
        ok = false;
        break;
      }
      bytes->data_ = larger;
      bytes->capacity_ = grown;
    }
    // A stream's first bytes are read alone, before anything more.
    const size_t room = judged ? bytes->capacity_ - size : kFormatBytes - size;
    const ssize_t got = read(fd, bytes->data_ + size, room);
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

namespace {

// Why a file or directory cannot be made in `directory` when the system
// says ENOENT or ENOTDIR: the directory itself is missing, or is no
// directory; "" when it is there.
std::string MissingDirectory(const std::string& directory) {
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0) return "directory " + directory + " does not exist";
  if (!S_ISDIR(status.st_mode)) return directory + " is not a directory";
  return "";
}

}  // namespace

bool EnsureDirectory(const std::string& directory, std::string* reason) {
  struct stat status {};
  if (stat(directory.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    *reason = "exists and is not a directory";
    return false;
  }
  if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    const int error = errno;
    const std::string missing =
        error == ENOENT || error == ENOTDIR ? MissingDirectory(DirectoryOf(directory)) : "";
    errno = error;
    *reason = missing.empty() ? SystemError("cannot create the directory") : "cannot create it: " + missing;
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

// Whether a file that another user may have planted is to be refused: one
// in a sticky directory that everyone may write to, owned neither by the
// user running the tool nor by the directory's owner. This is the kernel's
// protected_symlinks rule for links (and protected_fifos' for FIFOs),
// applied here because the tool resolves links and opens special files
// itself, where those settings may be off or do not reach.
bool PlantedByAnotherUser(const std::string& path, const struct stat& status) {
  struct stat directory {};
  if (stat(DirectoryOf(path).c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return shared && status.st_uid != geteuid() && status.st_uid != directory.st_uid;
}

constexpr const char* kSharedDirectory =
    "in a sticky directory that everyone may write to, and owned by another user";

// The file that `path` leads to through symbolic links: `path` itself when
// it is no link, the last name of the chain when that does not exist yet.
// `*status` is that file's (lstat), and `*exists` whether there is one.
bool FollowLinks(const std::string& path, std::string* target, struct stat* status, bool* exists,
                 std::string* reason) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    *exists = lstat(current.c_str(), status) == 0;
    if (!*exists || !S_ISLNK(status->st_mode)) {
      *target = current;
      return true;
    }
    if (PlantedByAnotherUser(current, *status)) {
      *reason = std::string(current == path ? "is" : "leads to") + " a symbolic link " + kSharedDirectory +
                ": not followed";
      return false;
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

const char* KindOfSpecialFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a socket";
}

// This host's name as it goes into a temporary file's name: letters,
// digits, dots and dashes only.
const std::string& HostTag() {
  static const std::string tag = [] {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "localhost");
    std::string kept;
    for (const char* c = name; *c != '\0'; ++c) {
      const bool plain = std::isalnum(static_cast<unsigned char>(*c)) != 0 || *c == '.' || *c == '-';
      kept += plain ? *c : '_';
    }
    return kept;
  }();
  return tag;
}

constexpr const char kTemporaryPrefix[] = ".tonecut-";
constexpr const char kTemporarySuffix[] = ".tmp";

// ".tonecut-HOST-PID-N.tmp": hidden, and only ever made here.
std::string TemporaryName(pid_t pid, unsigned serial) {
  return kTemporaryPrefix + HostTag() + "-" + std::to_string(pid) + "-" + std::to_string(serial) +
         kTemporarySuffix;
}

// The process that made a temporary file of `name`, when the name is one
// that TemporaryName makes on this host; 0 otherwise.
pid_t MakerOnThisHost(const std::string& name) {
  const std::string prefix = kTemporaryPrefix + HostTag() + "-";
  const size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() <= prefix.size() + suffix || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) {
    return 0;
  }
  const std::string numbers = name.substr(prefix.size(), name.size() - prefix.size() - suffix);
  const size_t dash = numbers.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == numbers.size() || dash > 9 ||
      numbers.find_first_not_of("0123456789-") != std::string::npos ||
      numbers.find('-', dash + 1) != std::string::npos) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(numbers.substr(0, dash)));
}

// Removes from `directory` the temporary files that a run killed before
// it could remove them has left (kill -9, a crash, the power): regular
// files of our names whose process on this host is gone. Each directory is
// looked through once a run; a file this user may not remove stays.
void RemoveLeftovers(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done.insert(directory).second) return;
  }
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const pid_t maker = MakerOnThisHost(entry->d_name);
    if (maker <= 0 || maker == getpid() || kill(maker, 0) == 0 || errno != ESRCH) continue;
    struct stat status {};
    if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
      unlinkat(dirfd(listing), entry->d_name, 0);
    }
  }
  closedir(listing);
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
  bool exists = false;
  if (NamesStandardOutput(path)) {
    kind_ = Kind::kStandardOutput;
  } else {
    if (!FollowLinks(path, &target_, &status, &exists, reason)) return false;
    if (exists && S_ISDIR(status.st_mode)) {
      *reason = "is a directory";
      return false;
    }
    kind_ = exists && !S_ISREG(status.st_mode) ? Kind::kInPlace : Kind::kReplace;
  }
  if (kind_ == Kind::kInPlace) {
    // A device, a FIFO or a socket: renaming would replace it.
    if (PlantedByAnotherUser(target_, status)) {
      *reason = std::string(target_ == path ? "is " : "leads to ") + KindOfSpecialFile(status.st_mode) + " " +
                kSharedDirectory + ": not written";
      return false;
    }
    checked_.device = status.st_dev;
    checked_.inode = status.st_ino;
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
  RemoveLeftovers(directory);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = directory + "/" + TemporaryName(getpid(), serial++);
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
    const int error = errno;
    const std::string missing = error == ENOENT || error == ENOTDIR ? MissingDirectory(directory) : "";
    errno = error;
    *reason = missing.empty() ? SystemError("no temporary file can be made beside it") : missing;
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

// Opens the device, FIFO or socket that Open checked for writing: not
// through a link (a link put there since would be refused), not waiting
// for a device, and only when it is the same file. A FIFO without a reader
// yet is waited for, as the output is there to be read.
int OpenChecked(const std::string& path, const FileIdentity& checked, std::string* reason) {
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(path.c_str(), kFlags | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO) fd = open(path.c_str(), kFlags);
  if (fd < 0) {
    *reason = errno == ELOOP ? "has become a symbolic link since it was checked: not written"
                             : SystemError("cannot open");
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_dev != checked.device || status.st_ino != checked.inode) {
    close(fd);
    *reason = "is no longer the file that was checked: not written";
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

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
    const int out = kind_ == Kind::kStandardOutput ? STDOUT_FILENO : OpenChecked(target_, checked_, reason);
    if (out < 0) {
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
  if (path == "-") return;
  // Under the same rule as an output: another user's link or FIFO in a
  // shared directory is left alone.
  struct stat status {};
  bool exists = false;
  std::string target, reason;
  if (!FollowLinks(path, &target, &status, &exists, &reason) || !exists || !S_ISFIFO(status.st_mode) ||
      PlantedByAnotherUser(target, status)) {
    return;
  }
  const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) close(fd);
}

bool NamesStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat status {
  }, standardOutput{};
  return stat(path.c_str(), &status) == 0 && fstat(STDOUT_FILENO, &standardOutput) == 0 &&
         standardOutput.st_dev == status.st_dev && standardOutput.st_ino == status.st_ino;
}

}  // namespace tonecut::pages
