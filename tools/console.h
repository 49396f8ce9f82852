// Everything the tool says on standard error while it converts: messages,
// the progress bar and its last line. The console is the file jobs'
// observer (pages/convert_file.h) for the tool.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "convert_file.h"
#include "progress/progress.h"

namespace tonecut::tool {

// All of standard error goes through here, so that the progress bar is
// cleared before a message and messages of several workers never mix.
//
// The bar (on a terminal only) counts pages: the total starts at one page a
// file and grows as files turn out to hold more; pages are counted done as
// they are converted, and the end of each file settles how its pages ended.
// Every count only grows, under one lock, so the bar never goes back
// whatever order the workers end in; its filled part never shrinks either,
// even when the total grows. Pages per second count converted pages only.
class Console {
 public:
  explicit Console(bool showProgress);

  // "tonecut: LINE" on standard error.
  void Message(const std::string& line);

  // The run has `files` files to go through.
  void Begin(size_t files);

  // A page was converted; `beyondFirst` when its file had another before it
  // (the total grows by one).
  void PageConverted(bool beyondFirst);

  // A file ended, as `end` says.
  void FileEnded(const pages::InputEnd& end);

  // How far the conversion of the one page in work has come.
  void PagePercent(unsigned percent);

  // Clears the bar and leaves the last line: "N pages converted, M refused,
  // K failed in T s".
  void End();

 private:
  double SecondsLocked() const;
  void DrawLocked();
  void ClearLocked();

  std::mutex mutex_;
  const bool showProgress_;
  std::chrono::steady_clock::time_point start_;
  bool barShown_ = false;  // the bar is up, and comes back after a message
  bool drawn_ = false;     // the bar is on the screen now
  size_t total_ = 0, done_ = 0, converted_ = 0, refused_ = 0, failed_ = 0;
  unsigned pagePercent_ = 0;
  double shownFraction_ = 0;
};

// One file job's observer: its problems, warnings (unless -q) and pages
// written (with -v) go to the console as messages, and a large page shows
// its progress in the bar when `pageProgress`.
class ConsoleReporter : public pages::FileJobObserver, private ProgressSink {
 public:
  ConsoleReporter(Console* console, bool quiet, bool verbose, bool pageProgress)
      : console_(console), quiet_(quiet), verbose_(verbose), pageProgress_(pageProgress) {}

  void PageConverted(bool beyondFirst) override { console_->PageConverted(beyondFirst); }
  void InputEnded(const pages::InputEnd& end) override { console_->FileEnded(end); }
  void Problem(const std::string& subject, const std::string& reason) override;
  void Warning(const std::string& input, const std::string& warning) override;
  void DoubtfulResolution(const std::string& input, const std::string& warning) override {
    Warning(input, warning);
  }
  void PageWritten(const std::string& input, size_t index, size_t pages, const std::string& path,
                   const std::string& description) override;
  ProgressSink* ProgressFor(const DibHeader& header) override;

 private:
  // The library's progress of one large page: the percent of the work done
  // at each stage of the block-adaptive method.
  void Begin() override { console_->PagePercent(0); }
  void Step(unsigned int total) override { console_->PagePercent(total); }
  void End() override {}

  Console* console_;
  bool quiet_;
  bool verbose_;
  bool pageProgress_;
};

}  // namespace tonecut::tool
