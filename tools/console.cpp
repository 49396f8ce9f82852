#include "console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "files/temporary_files.h"

namespace tonecut::tool {
namespace {

// A single page at least this large shows its progress on a terminal.
constexpr int64_t kLargePagePixels = int64_t{4} << 20;

}  // namespace

Console::Console(bool showProgress) : showProgress_(showProgress), start_(std::chrono::steady_clock::now()) {}

void Console::Message(const std::string& line) {
  // A write that fails because a signal took its temporary file away is
  // not an error to tell about: the tool is ending by that signal.
  if (pages::EndingOnSignal()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  std::fprintf(stderr, "tonecut: %s\n", line.c_str());
  if (barShown_) DrawLocked();
}

void Console::Begin(size_t files) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = files;
  start_ = std::chrono::steady_clock::now();
}

void Console::PageConverted(bool beyondFirst) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (beyondFirst) ++total_;
  ++done_;
  ++converted_;
  pagePercent_ = 0;
  DrawLocked();
}

void Console::FileEnded(const pages::InputEnd& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (end.end != pages::PageEnd::kConverted) {
    converted_ -= end.converted;
    (end.end == pages::PageEnd::kRefused ? refused_ : failed_) += end.converted;
  }
  if (end.extraPage) {
    if (end.extraBeyondFirst) ++total_;
    ++done_;
    (end.end == pages::PageEnd::kFailed ? failed_ : refused_) += 1;
  }
  pagePercent_ = 0;
  DrawLocked();
}

void Console::PagePercent(unsigned percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  pagePercent_ = std::min(percent, 100u);
  DrawLocked();
}

void Console::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!showProgress_) return;
  ClearLocked();
  std::fprintf(stderr, "%zu page%s converted, %zu refused, %zu failed in %.1f s\n", converted_,
               converted_ == 1 ? "" : "s", refused_, failed_, SecondsLocked());
  std::fflush(stderr);
}

double Console::SecondsLocked() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Console::DrawLocked() {
  if (!showProgress_) return;
  const double seconds = SecondsLocked();
  const double total = double(std::max<size_t>(total_, 1));
  const double fraction = std::min(1.0, (double(done_) + pagePercent_ / 100.0) / total);
  shownFraction_ = std::max(shownFraction_, fraction);
  constexpr int kWidth = 24;
  const int filled = int(shownFraction_ * kWidth);
  std::string bar = "[" + std::string(size_t(filled), '#') + std::string(size_t(kWidth - filled), '.') + "]";
  char line[160];
  int length = std::snprintf(line, sizeof line, "%s %zu of %zu page%s, %.1f pages/s", bar.c_str(), done_, total_,
                             total_ == 1 ? "" : "s", seconds > 0 ? double(converted_) / seconds : 0.0);
  if (done_ > 0 && done_ < total_ && length > 0 && size_t(length) < sizeof line) {
    const long left = std::lround(seconds / double(done_) * double(total_ - done_));
    std::snprintf(line + length, sizeof line - size_t(length), ", %ld:%02ld left", left / 60, left % 60);
  }
  std::fprintf(stderr, "\r\033[K%s", line);
  std::fflush(stderr);
  barShown_ = true;
  drawn_ = true;
}

void Console::ClearLocked() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  drawn_ = false;
}

void ConsoleReporter::Problem(const std::string& subject, const std::string& reason) {
  console_->Message(subject + ": " + reason);
}

void ConsoleReporter::Warning(const std::string& input, const std::string& warning) {
  if (!quiet_) console_->Message(input + ": " + warning);
}

void ConsoleReporter::PageWritten(const std::string& input, size_t index, size_t pages, const std::string& path,
                                  const std::string& description) {
  if (!verbose_) return;
  const std::string label = pages > 1 ? " page " + std::to_string(index + 1) : "";
  console_->Message(input + label + " -> " + path + ": " + description);
}

ProgressSink* ConsoleReporter::ProgressFor(const DibHeader& header) {
  const bool large = int64_t{header.biWidth} * header.biHeight >= kLargePagePixels;
  return pageProgress_ && large ? this : nullptr;
}

}  // namespace tonecut::tool
