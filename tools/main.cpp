// tonecut: scanned pages (BMP, TIFF, PNG, PNM) to 1-bit pages (BMP, Group 4
// TIFF, PNG, PBM), through the library's own conversion.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/convert_page.h"
#include "bmp_file.h"
#include "convert_input.h"
#include "file_io.h"
#include "input_pages.h"
#include "options.h"
#include "page_outputs.h"
#include "plan.h"
#include "temporary_files.h"

namespace tonecut::tool {
namespace {

constexpr int kExitConverted = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotWritten = 3;
// Not an exit status of its own: the tool ends by SIGPIPE (128 + 13 to a
// shell) when the reader of standard output goes away.
constexpr int kExitBrokenPipe = 141;

// A single page at least this large shows its progress on a terminal.
constexpr int64_t kLargePagePixels = int64_t{4} << 20;

std::string Printable(const std::string& name) { return PrintableName(name, false); }

// How the pages of a run ended, for the progress bar and its last line.
enum class PageEnd { kConverted, kRefused, kFailed };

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
  explicit Console(bool showProgress) : showProgress_(showProgress), start_(std::chrono::steady_clock::now()) {}

  void Message(const std::string& line) {
    // A write that fails because a signal took its temporary file away is
    // not an error to tell about: the tool is ending by that signal.
    if (EndingOnSignal()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    std::fprintf(stderr, "tonecut: %s\n", line.c_str());
    if (barShown_) DrawLocked();
  }

  // The run has `files` files to go through.
  void Begin(size_t files) {
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = files;
    start_ = std::chrono::steady_clock::now();
  }

  // A page was converted; `beyondFirst` when its file had another before it
  // (the total grows by one).
  void PageConverted(bool beyondFirst) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (beyondFirst) ++total_;
    ++done_;
    ++converted_;
    pagePercent_ = 0;
    DrawLocked();
  }

  // A file ended: `converted` of its pages had been counted as converted,
  // and they end as `end`; `extra` is a page that ended so without being
  // converted (a refused page, or a file that could not be read), the
  // file's first unless `extraBeyondFirst`.
  void FileEnded(size_t converted, PageEnd end, bool extra, bool extraBeyondFirst) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (end != PageEnd::kConverted) {
      converted_ -= converted;
      (end == PageEnd::kRefused ? refused_ : failed_) += converted;
    }
    if (extra) {
      if (extraBeyondFirst) ++total_;
      ++done_;
      (end == PageEnd::kFailed ? failed_ : refused_) += 1;
    }
    pagePercent_ = 0;
    DrawLocked();
  }

  // How far the conversion of the one page in work has come.
  void PagePercent(unsigned percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    pagePercent_ = std::min(percent, 100u);
    DrawLocked();
  }

  // Clears the bar and leaves the last line: "N pages converted, M refused,
  // K failed in T s".
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!showProgress_) return;
    ClearLocked();
    std::fprintf(stderr, "%zu page%s converted, %zu refused, %zu failed in %.1f s\n", converted_,
                 converted_ == 1 ? "" : "s", refused_, failed_, SecondsLocked());
    std::fflush(stderr);
  }

 private:
  double SecondsLocked() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

  void DrawLocked() {
    if (!showProgress_) return;
    const double seconds = SecondsLocked();
    const double total = double(std::max<size_t>(total_, 1));
    const double fraction = std::min(1.0, (double(done_) + pagePercent_ / 100.0) / total);
    shownFraction_ = std::max(shownFraction_, fraction);
    constexpr int kWidth = 24;
    const int filled = int(shownFraction_ * kWidth);
    std::string bar = "[" + std::string(size_t(filled), '#') + std::string(size_t(kWidth - filled), '.') + "]";
    char line[160];
    int length = std::snprintf(line, sizeof line, "%s %zu of %zu pages, %.1f pages/s", bar.c_str(), done_, total_,
                               seconds > 0 ? double(converted_) / seconds : 0.0);
    if (done_ > 0 && done_ < total_ && length > 0 && size_t(length) < sizeof line) {
      const long left = std::lround(seconds / double(done_) * double(total_ - done_));
      std::snprintf(line + length, sizeof line - size_t(length), ", %ld:%02ld left", left / 60, left % 60);
    }
    std::fprintf(stderr, "\r\033[K%s", line);
    std::fflush(stderr);
    barShown_ = true;
    drawn_ = true;
  }
  void ClearLocked() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
  }

  std::mutex mutex_;
  const bool showProgress_;
  std::chrono::steady_clock::time_point start_;
  bool barShown_ = false;  // the bar is up, and comes back after a message
  bool drawn_ = false;     // the bar is on the screen now
  size_t total_ = 0, done_ = 0, converted_ = 0, refused_ = 0, failed_ = 0;
  unsigned pagePercent_ = 0;
  double shownFraction_ = 0;
};

// Passes the library's progress of one large page to the bar: it reports
// the percent of the work done at each stage of the block-adaptive method.
class PageProgress : public ProgressSink {
 public:
  explicit PageProgress(Console* console) : console_(console) {}
  void Begin() override { console_->PagePercent(0); }
  void Step(unsigned int total) override { console_->PagePercent(total); }
  void End() override {}

 private:
  Console* console_;
};

struct Job {
  std::string input;        // the first of `inputs`, which names the job in messages
  std::string output;       // "-": standard output
  std::string duplicateOf;  // another input already writes `output`
  // Every input whose pages go, in order, into `output`: one, or several
  // into one document.
  std::vector<std::string> inputs;
  // The output's format; none for standard output without -f, which keeps
  // the format of its input (read before it is known).
  std::optional<formats::OutputFormat> format;
};

// The outputs that inputs write, so that no two inputs write the same file:
// first the names that -d gives every input, then the per-page names of
// multi-page inputs as they are written.
class OutputClaims {
 public:
  void Plan(const std::string& output, const std::string& input) { owners_.emplace(output, input); }

  // False, with the input that holds it, when `output` belongs to another input.
  bool Claim(const std::string& output, const std::string& input, std::string* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [it, isNew] = owners_.emplace(output, input);
    *owner = it->second;
    return isNew || it->second == input;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> owners_;
};

struct Run {
  Options options;
  TuningLevels levels;
  std::vector<FileIdentity> inputIdentities;
  OutputClaims* claims = nullptr;
  Console* console = nullptr;
};

std::string DescribeResolution(const DibHeader& header) {
  if (header.biXPelsPerMeter == 0 && header.biYPelsPerMeter == 0) {
    const double assumed = formats::ResolutionWritten(formats::OutputFormat::kPdf, 0, 0).x;
    return "resolution not set (a PDF takes " + std::to_string(std::lround(assumed)) + " dpi)";
  }
  const auto dpi = [](int32_t perMeter) { return std::to_string(std::lround(perMeter * 0.0254)); };
  return dpi(header.biXPelsPerMeter) + " x " + dpi(header.biYPelsPerMeter) + " dpi";
}

// Compression and header size belong to BMP files; decoded pages always
// have neither.
std::string DescribePage(const DibHeader& header, formats::PageFormat format) {
  const std::string size = std::to_string(header.biWidth) + " x " + std::to_string(header.biHeight) + ", " +
                           std::to_string(header.biBitCount) + " bits, ";
  if (format != formats::PageFormat::kBmp) return size + DescribeResolution(header);
  return size + DescribeCompression(header) + ", " + std::to_string(header.biSize) + "-byte header, " +
         DescribeResolution(header);
}

// Converts one input page by page: each page is read, converted and written
// before the next is read, so that a job holds one page. Returns its exit
// code. A page that is refused or fails leaves every output of its input
// unwritten; so does a page for which memory runs out, which is reported
// with its size, whatever part of the work ran out.
int ConvertOne(const Run& run, const Job& job, bool showPageProgress) {
  Console& console = *run.console;
  const std::string name = Printable(job.input);
  const std::string outputName = PrintableName(job.output);
  // The bar counts each page as it converts; how the job ends settles them.
  size_t convertedHere = 0;  // pages of this job counted as converted
  size_t pagesOfInput = 0;   // pages of the input in work that reached the output
  const auto settle = [&](PageEnd end) { console.FileEnded(convertedHere, end, false, false); };
  const auto endUnread = [&](PageEnd end) {  // every input of the job, none of them read
    for (size_t i = 0; i < job.inputs.size(); ++i) console.FileEnded(0, end, true, false);
  };

  if (!job.duplicateOf.empty()) {
    console.Message(name + ": not written: " + outputName + " is already the output of " +
                    Printable(job.duplicateOf));
    endUnread(PageEnd::kFailed);
    return kExitNotWritten;
  }
  const auto isAnInput = [&](const std::string& output) {
    FileIdentity identity;
    const bool exists = output == "-" ? IdentifyStandardOutput(&identity) : IdentifyFile(output, &identity);
    return exists && std::find(run.inputIdentities.begin(), run.inputIdentities.end(), identity) !=
                         run.inputIdentities.end();
  };
  if (isAnInput(job.output)) {
    console.Message(name + ": not written: " + outputName + " is one of the inputs");
    endUnread(PageEnd::kFailed);
    return kExitNotWritten;
  }

  // The per-page names of a multi-page input are checked as they come.
  const PageOutput::NameCheck mayWrite = [&](const std::string& path, std::string* reason) {
    std::string owner;
    if (!run.claims->Claim(path, job.input, &owner)) {
      *reason = PrintableName(path) + " is already the output of " + Printable(owner);
      return false;
    }
    if (isAnInput(path)) {
      *reason = PrintableName(path) + " is one of the inputs";
      return false;
    }
    return true;
  };

  std::unique_ptr<PageOutput> output;  // made once the format is known
  // The input and the plan of each page, for -v.
  std::vector<std::pair<std::string, std::string>> descriptions;
  bool counting = false;                 // only counting the pages that standard output cannot take
  bool discarding = false;               // an input failed: the output will not be written
  std::vector<std::string> warnings;     // degenerate pages, told once they are written
  const std::string* current = nullptr;  // the input being converted
  formats::OutputFormat outputFormat = formats::OutputFormat::kBmp;
  const ConvertedPageSink write = [&](int number, HGLOBAL page, const std::string& description,
                                      const std::string& warning, bool*, std::string* reason) {
    if (!counting && !discarding && !output->Append(page, reason)) {
      // Standard output cannot take this page: count the rest for the message.
      counting = output->NeedsFiles();
      if (!counting) return false;
    }
    console.PageConverted(pagesOfInput++ > 0);
    ++convertedHere;
    if (counting || discarding) return true;
    // The resolution that the output gives the page, when it is doubtful.
    std::string resolution;
    if (const void* bytes = GlobalLock(page)) {
      resolution = DescribeDoubtfulResolution(outputFormat, ReadDibHeader(bytes));
      GlobalUnlock(page);
    }
    descriptions.emplace_back(Printable(*current), description + (resolution.empty() ? "" : "; " + resolution));
    if (!warning.empty()) warnings.push_back(Printable(*current) + ": " + warning);
    // --dpi says what the page is meant to be.
    if (!resolution.empty() && run.options.dpiX <= 0) {
      const std::string pageLabel = number > 1 ? "page " + std::to_string(number) + ": " : "";
      warnings.push_back(Printable(*current) + ": " + pageLabel + "warning: " + resolution +
                         "; give the resolution with --dpi");
    }
    return true;
  };
  PageProgress progress(&console);
  const ProgressChooser progressFor = [&](const DibHeader& header) -> ProgressSink* {
    const bool large = int64_t{header.biWidth} * header.biHeight >= kLargePagePixels;
    return showPageProgress && !counting && large ? &progress : nullptr;
  };

  // Every input is converted, so that each refusal is reported; the output
  // is committed only when all of them converted.
  std::string reason;
  int status = kExitConverted;
  for (const std::string& input : job.inputs) {
    const std::string inputName = Printable(input);
    current = &input;
    pagesOfInput = 0;
    PageInWork inWork;
    InputFailure failure = InputFailure::kNone;
    // One handler for every page's reading, conversion and writing: memory
    // that runs out anywhere there fails the page, and only its input.
    bool read = false;
    try {
      // One file buffer per worker thread, kept from input to input.
      thread_local FileBytes bytes;
      read = ReadWholeFile(input, &bytes, &reason, run.options.maxPixels);
      if (read && !output) {
        // Standard output without -f takes the format of its input.
        outputFormat = job.format.value_or(KeptFormat(formats::DetectFormat(bytes.data(), bytes.size())));
        output = std::make_unique<PageOutput>(outputFormat, job.output, mayWrite);
      }
      read = read && ConvertInputPages(bytes.data(), bytes.size(), run.options, run.levels, progressFor, write,
                                       &inWork, &failure, &reason);
    } catch (const std::bad_alloc&) {
      const std::string pageLabel = inWork.number > 1 ? "page " + std::to_string(inWork.number) + ": " : "";
      console.Message(inputName + ": " + pageLabel + "not enough memory for a " + std::to_string(inWork.width) +
                      " x " + std::to_string(inWork.height) + " page");
      status = std::max(status, kExitRefused);
      discarding = true;
      console.FileEnded(0, PageEnd::kFailed, true, pagesOfInput > 0);
      continue;
    }
    if (counting && read) {
      console.Message(inputName + ": not written: its " + std::to_string(inWork.number - 1) +
                      " pages need a file each, or -f tiff, pdf or pbm, not standard output");
      settle(PageEnd::kFailed);
      return kExitNotWritten;
    }
    if (!read) {
      console.Message(inputName + ": " + reason);
      if (failure == InputFailure::kStoppedBySink) {  // the output itself failed, at this page
        console.FileEnded(0, PageEnd::kFailed, true, pagesOfInput > 0);
        settle(PageEnd::kFailed);
        return kExitNotWritten;
      }
      status = std::max(status, kExitRefused);
      discarding = true;
      console.FileEnded(0, PageEnd::kRefused, true, pagesOfInput > 0);
    }
  }
  if (discarding) {
    if (job.inputs.size() > 1) console.Message(outputName + ": not written: not every input converted");
    settle(PageEnd::kRefused);
    return status;
  }
  bool committed = false;
  try {
    committed = output->Commit(&reason);
  } catch (const std::bad_alloc&) {
    reason = "cannot write " + outputName + ": not enough memory";
  }
  if (!committed) {
    settle(PageEnd::kFailed);
    // Only the output that is standard output (by "-" or by its name) sets this.
    if (StandardOutputBroken()) return kExitBrokenPipe;
    console.Message(name + ": " + reason);
    return kExitNotWritten;
  }
  for (const std::string& skipped : output->Skipped()) console.Message(name + ": " + skipped);
  // Such pages are written all the same: the warning names what made them so.
  if (!run.options.quiet) {
    for (const std::string& warning : warnings) console.Message(warning);
  }
  if (run.options.verbose) {
    const size_t pages = output->Pages();
    for (size_t page = 0; page < pages && page < descriptions.size(); ++page) {
      const std::string label = pages > 1 ? " page " + std::to_string(page + 1) : "";
      console.Message(descriptions[page].first + label + " -> " + PrintableName(output->PathOf(page)) + ": " +
                      descriptions[page].second);
    }
  }
  return output->Skipped().empty() ? kExitConverted : kExitNotWritten;
}

int PrintInfo(const Run& run) {
  int status = kExitConverted;
  for (const std::string& input : run.options.inputs) {
    const std::string name = Printable(input);
    std::vector<std::string> lines;
    formats::PageFormat format = formats::PageFormat::kUnknown;
    const PageVisitor describe = [&](LoadedPage page, int, std::string*) {
      // The resolution that the output would have.
      if (run.options.dpiX > 0) SetResolution(page.block, run.options.dpiX, run.options.dpiY, &page.header);
      Plan plan = PlanPage(page.header, GlobalSize(page.block), run.options, run.levels);
      if (plan.action == Action::kConvert)
        plan.description += LearnPageChoices(page.block, run.options, run.levels);
      GlobalFree(page.block);
      const std::string word = plan.errorWord >= 0 ? " (error word " + std::to_string(plan.errorWord) + ")" : "";
      // A BMP file whose pixels were remade is described as it stores them.
      const bool remade = page.stored.biSize != 0;
      lines.push_back(DescribePage(remade ? page.stored : page.header, format) +
                      (remade ? ", read as " + std::to_string(page.header.biBitCount) + " bits" : "") + "; " +
                      (plan.action == Action::kRefuse ? "refused: " : "") + plan.description + word);
      if (plan.action == Action::kRefuse) status = kExitRefused;
      return true;
    };
    std::string reason;
    bool read = false;
    formats::DecodeLimits limits;
    limits.maxPixels = run.options.maxPixels;
    int64_t width = 0, height = 0;
    limits.width = &width;
    limits.height = &height;
    try {
      FileBytes bytes;
      read = ReadWholeFile(input, &bytes, &reason, run.options.maxPixels) &&
             VisitPages(bytes.data(), bytes.size(), limits, describe, &format, &reason,
                        run.options.call ? BmpRows::kAsStored : BmpRows::kBottomUp);
    } catch (const std::bad_alloc&) {
      reason = "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " page";
    }
    // A BMP file is its page; other files name the page and the format.
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string where;
      if (format != formats::PageFormat::kBmp) {
        where = std::string(" (") + formats::PageFormatName(format) +
                (read && lines.size() == 1
                     ? ""
                     : " page " + std::to_string(i + 1) + (read ? " of " + std::to_string(lines.size()) : "")) +
                ")";
      }
      std::printf("%s%s: %s\n", name.c_str(), where.c_str(), lines[i].c_str());
    }
    if (!read) {
      std::printf("%s: refused: %s\n", name.c_str(), reason.c_str());
      status = kExitRefused;
    }
  }
  std::fflush(stdout);
  return status;
}

int ConvertAll(const Run& run, bool progressOnTerminal) {
  const Options& options = run.options;
  std::vector<Job> jobs;
  if (options.output) {
    jobs.push_back({options.inputs.front(), *options.output, {}, options.inputs, FixedOutputFormat(options)});
  } else {
    std::string reason;
    if (!EnsureDirectory(*options.outputDir, &reason)) {
      run.console->Message(Printable(*options.outputDir) + ": " + reason);
      return kExitNotWritten;
    }
    std::map<std::string, std::string> writers;  // output -> the input that writes it
    for (const std::string& input : options.inputs) {
      const formats::OutputFormat format = OutputFormatForFile(options, input);
      Job job{input, OutputInDirectory(*options.outputDir, input, format), {}, {input}, format};
      const auto [it, isNew] = writers.emplace(job.output, input);
      if (!isNew) job.duplicateOf = it->second;
      run.claims->Plan(job.output, input);
      jobs.push_back(job);
    }
  }

  const bool batch = jobs.size() > 1;
  unsigned workers = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<size_t>(workers, jobs.size()));

  size_t files = 0;
  for (const Job& job : jobs) files += job.inputs.size();
  run.console->Begin(files);
  std::atomic<size_t> next{0};
  std::atomic<int> status{kExitConverted};
  const auto start = std::chrono::steady_clock::now();
  const auto work = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      int result = kExitRefused;
      try {
        // A large page shows its own progress in the bar when it is the only
        // page in work.
        result = ConvertOne(run, jobs[i], progressOnTerminal && workers == 1);
      } catch (const std::bad_alloc&) {
        // Outside a page's work (ConvertOne has its own handler for that):
        // this input fails, the others go on.
        run.console->Message(Printable(jobs[i].input) + ": not enough memory");
      }
      // Not for a second job of the same output: the first one may still
      // write there, and its reader must wait for it.
      if (result != kExitConverted && jobs[i].duplicateOf.empty()) ReleaseWaitingReader(jobs[i].output);
      for (int seen = status.load(); result > seen && !status.compare_exchange_weak(seen, result);) {
      }
    }
  };

  // The calling thread works too; a worker that cannot be started only
  // leaves more files to the others.
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  run.console->End();
  if (options.verbose && batch && !progressOnTerminal) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[64];
    std::snprintf(line, sizeof line, "%zu files in %.2f s", jobs.size(), seconds);
    run.console->Message(line);
  }
  return status.load();
}

// A page's buffers (the file, its block, the level image) are tens of
// megabytes, and the C library would map each afresh and return it to the
// system when freed: every page would then pay for faulting in and zeroing
// memory it had the moment before. Taken from the heap and kept there, the
// next page reuses them, so memory stays at what the largest page needs.
void KeepPageBuffersInTheHeap() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value glibc accepts
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

int Main(int argc, char** argv) {
  KeepPageBuffersInTheHeap();
  Run run;
  std::string error;
  switch (ParseCommandLine(argc, argv, &run.options, &error)) {
    case ParseOutcome::kHelp:
      std::printf("%s\n%s", HelpText(), DescribeBuildFormats().c_str());
      return kExitConverted;
    case ParseOutcome::kVersion:
      std::printf("tonecut %s\n", TONECUT_VERSION);
      if (!formats::LibraryVersions().empty()) std::printf("with %s\n", formats::LibraryVersions().c_str());
      std::printf("%s", DescribeBuildFormats().c_str());
      return kExitConverted;
    case ParseOutcome::kUsageError:
      std::fprintf(stderr, "tonecut: %s\nTry 'tonecut --help'.\n", Printable(error).c_str());
      return kExitUsage;
    case ParseOutcome::kRun: break;
  }
  const Options& options = run.options;
  if (options.output && NamesStandardOutput(*options.output) && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "tonecut: refusing to write image data to a terminal; redirect standard output\n");
    return kExitUsage;
  }

  for (const std::string& input : options.inputs) {
    if (input == "-" && isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "tonecut: refusing to read image data from a terminal; redirect standard input\n");
      return kExitUsage;
    }
  }

  // Levels given on the command line win; the settings supply the others.
  if (!options.bwLevel || !options.adjoinDiffLevel)
    ReadTuningLevels(&run.levels.adjoinDiffLevel, &run.levels.bwLevel);
  if (options.bwLevel) run.levels.bwLevel = *options.bwLevel;
  if (options.adjoinDiffLevel) run.levels.adjoinDiffLevel = *options.adjoinDiffLevel;

  if (options.info) {
    Console console(false);
    run.console = &console;
    return PrintInfo(run);
  }

  for (const std::string& input : options.inputs) {
    FileIdentity identity;
    if (IdentifyFile(input, &identity)) run.inputIdentities.push_back(identity);
  }
  // A reader that goes away gives a write error rather than ending the
  // process at once, so that nothing is left half done; a closed standard
  // output then ends the tool by SIGPIPE after all, as pipeline tools end.
  signal(SIGPIPE, SIG_IGN);
  RemoveTemporaryFilesOnSignals();
  const bool progressOnTerminal = !options.quiet && isatty(STDERR_FILENO);
  Console console(progressOnTerminal);
  run.console = &console;
  OutputClaims claims;
  run.claims = &claims;
  const int status = ConvertAll(run, progressOnTerminal);
  if (status == kExitBrokenPipe) {
    std::fflush(stderr);
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  return status;
}

}  // namespace
}  // namespace tonecut::tool

int main(int argc, char** argv) { return tonecut::tool::Main(argc, argv); }
