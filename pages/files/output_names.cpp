/*
 * Derives output names and formats, then settles which job may write a file that several would
 * write. Names known beforehand are entered with Plan; names known only after reading are
 * announced as stems with Expect; both end in Decide. Claims on page files go into the same owner
 * map. That map and the per-input stems and outputs are touched only under one mutex, and a
 * condition variable wakes jobs waiting for an earlier input.
 */
#include "files/output_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tonecut::pages {

std::string PagePath(const std::string& path, size_t number) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.find_last_of('.');
  // The dot is sought in the last component alone, and a leading dot belongs to the name. For
  // "out/a.png" the cut is 9 - (5 - 1) = 5, so page 2 is "out/a" + "-p2" + ".png"; ".cfg" becomes
  // ".cfg-p2".
  const size_t cut = dot != std::string::npos && dot > 0 ? path.size() - (name.size() - dot) : path.size();
  return path.substr(0, cut) + "-p" + std::to_string(number) + path.substr(cut);
}

std::string OutputStemInDirectory(const std::string& directory, const std::string& input) {
  std::string stem = FileNameOf(input);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  const bool slash = !directory.empty() && directory.back() == '/';
  return directory + (slash ? "" : "/") + stem;
}

std::string OutputInDirectory(const std::string& directory, const std::string& input,
                              formats::OutputFormat format) {
  return OutputStemInDirectory(directory, input) + "." + formats::OutputFormatName(format);
}

bool IsStreamOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat target;
  // A path that stat cannot reach, such as a new name, counts as a named file.
  if (stat(path.c_str(), &target) != 0) return false;
  struct stat standardOutput;
  // Catches a regular file that standard output is redirected to, which the file type test below
  // would miss.
  if (fstat(STDOUT_FILENO, &standardOutput) == 0 && standardOutput.st_dev == target.st_dev &&
      standardOutput.st_ino == target.st_ino) {
    return true;
  }
  return S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode);
}

std::optional<formats::OutputFormat> FixedOutputFormat(std::optional<formats::OutputFormat> format,
                                                       const std::string& output) {
  if (format) return format;
  formats::OutputFormat named = formats::OutputFormat::kBmp;
  if (!output.empty() && !IsStreamOutput(output) && formats::OutputFormatFromPath(output, &named)) return named;
  return std::nullopt;
}

formats::OutputFormat KeptFormat(formats::PageFormat input) {
  using formats::OutputFormat;
  switch (input) {
    case formats::PageFormat::kTiff: return OutputFormat::kTiff;
    case formats::PageFormat::kPng: return OutputFormat::kPng;
    case formats::PageFormat::kPnm: return OutputFormat::kPbm;
    case formats::PageFormat::kJpeg:
      return formats::CanWrite(OutputFormat::kTiff) ? OutputFormat::kTiff : OutputFormat::kBmp;
    default: return OutputFormat::kBmp;
  }
}

formats::OutputFormat KeptFormatInDirectory(const FileBytes& input) {
  if (!input.fromRegularFile()) return formats::OutputFormat::kBmp;
  return KeptFormat(formats::DetectFormat(input.data(), input.size()));
}

formats::OutputFormat PeekOutputFormat(std::optional<formats::OutputFormat> fixed, const std::string& input) {
  if (fixed) return *fixed;
  uint8_t start[8] = {};
  ssize_t got = 0;
  // O_NONBLOCK keeps the open from waiting for a writer when the input is a FIFO.
  const int fd = input == "-" ? -1 : open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    // Only a regular file: reading from a pipe or a device would take bytes
    // that the conversion needs.
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = read(fd, start, sizeof start);
    close(fd);
  }
  return KeptFormat(formats::DetectFormat(start, got > 0 ? size_t(got) : 0));
}

// The sizes come from the member inputs_, declared before stems_ and outputs_ and so already
// filled; the parameter has been moved from by then.
OutputClaims::OutputClaims(std::vector<std::string> inputs, std::string inputsWord)
    : inputs_(std::move(inputs)),
      inputsWord_(std::move(inputsWord)),
      stems_(inputs_.size()),
      outputs_(inputs_.size()) {
  for (const std::string& input : inputs_) {
    FileIdentity identity;
    if (IdentifyFile(input, &identity)) identities_.push_back(identity);
  }
}

void OutputClaims::Plan(size_t index, const std::string& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing owner in place, so the earliest input wins only if the calls come
  // in input order.
  owners_.emplace(output, index);
}

void OutputClaims::Expect(size_t index, const std::string& stem) {
  std::lock_guard<std::mutex> lock(mutex_);
  stems_[index] = stem;
}

bool OutputClaims::Decide(size_t index, const std::string& output, std::string* reason) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto taken = [&](size_t owner) {
    *reason = PrintableName(output) + " is already the output of " + PrintableName(inputs_[owner], false);
    return false;
  };
  if (!stems_[index].empty()) {
    // Published before the waiting starts, so that later inputs can compare against it. Waits go
    // only to lower indexes, so no two jobs wait for each other. With stem "out/a" for inputs 0
    // and 1, "out/a.bmp" and "out/a.png" both pass; if both are "out/a.png", input 1 is refused.
    outputs_[index] = output;
    decided_.notify_all();
    // Inputs are taken in order, so each earlier one is being read or done
    // with: its decision comes without waiting for this one.
    for (size_t earlier = 0; earlier < index; ++earlier) {
      if (stems_[earlier] != stems_[index]) continue;
      decided_.wait(lock, [&] { return outputs_[earlier].has_value(); });
      if (*outputs_[earlier] == output) return taken(earlier);
    }
  }
  // Planned outputs are settled here alone; an expected one is also checked against files already
  // claimed.
  const auto [owner, isNew] = owners_.emplace(output, index);
  return isNew || owner->second == index || taken(owner->second);
}

void OutputClaims::Abandon(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stems_[index].empty() || outputs_[index].has_value()) return;
  outputs_[index].emplace();  // an empty name, which no output has
  decided_.notify_all();
}

// Does not wait: the first input to ask keeps the path, and may ask for it again.
bool OutputClaims::Claim(size_t index, const std::string& path, std::string* reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [owner, isNew] = owners_.emplace(path, index);
  if (isNew || owner->second == index) return true;
  *reason = PrintableName(path) + " is already the output of " + PrintableName(inputs_[owner->second], false);
  return false;
}

void OutputClaims::Protect(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  protected_.push_back(path);
}

// Takes no lock: identities_ is fixed by the constructor, and Protect must be done before jobs
// start. Protected paths match only as spelled, inputs by device and inode; a path with no file
// yet cannot match an identity.
bool OutputClaims::IsAnInput(const std::string& path, std::string* reason) const {
  if (std::find(protected_.begin(), protected_.end(), path) != protected_.end()) {
    *reason = PrintableName(path) + " is " + inputsWord_;
    return true;
  }
  FileIdentity identity;
  const bool exists = path == "-" ? IdentifyStandardOutput(&identity) : IdentifyFile(path, &identity);
  for (const FileIdentity& input : identities_) {
    if (exists && input == identity) {
      *reason = PrintableName(path) + " is " + inputsWord_;
      return true;
    }
  }
  return false;
}

}  // namespace tonecut::pages
