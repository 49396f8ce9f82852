// tonecut: scanned pages (BMP, TIFF, PNG, PNM) to 1-bit pages (BMP, Group 4
// TIFF, PNG, PBM), through the library's own conversion.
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

// All of standard error goes through here, so that a progress line is
// cleared before a message and messages of several workers never mix.
class Console {
 public:
  explicit Console(bool showProgress) : showProgress_(showProgress) {}

  void Message(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    std::fprintf(stderr, "tonecut: %s\n", line.c_str());
    if (!progress_.empty()) ShowLocked();
  }

  void Progress(const std::string& line) {
    if (!showProgress_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    progress_ = line;
    ShowLocked();
  }

  void EndProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    progress_.clear();
  }

 private:
  void ShowLocked() {
    std::fprintf(stderr, "\r\033[K%s", progress_.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void ClearLocked() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

  std::mutex mutex_;
  const bool showProgress_;
  bool shown_ = false;
  std::string progress_;
};

// Shows the library's progress of one large page: it reports the percent of
// the work done at each stage of the block-adaptive method.
class PageProgress : public ProgressSink {
 public:
  PageProgress(Console* console, std::string name) : console_(console), name_(std::move(name)) {}
  void Begin() override { Show(0); }
  void Step(unsigned int total) override { Show(std::min(total, 100u)); }
  void End() override { console_->EndProgress(); }

 private:
  void Show(unsigned percent) { console_->Progress(name_ + ": " + std::to_string(percent) + "%"); }
  Console* console_;
  std::string name_;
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
  if (header.biXPelsPerMeter == 0 && header.biYPelsPerMeter == 0) return "resolution not set";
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

  if (!job.duplicateOf.empty()) {
    console.Message(name + ": not written: " + outputName + " is already the output of " +
                    Printable(job.duplicateOf));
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
  bool counting = false;    // only counting the pages that standard output cannot take
  bool discarding = false;  // an input failed: the output will not be written
  std::vector<std::string> warnings;  // degenerate pages, told once they are written
  const std::string* current = nullptr;  // the input being converted
  const ConvertedPageSink write = [&](int, HGLOBAL page, const std::string& description,
                                      const std::string& warning, bool*, std::string* reason) {
    if (counting || discarding) return true;
    if (!output->Append(page, reason)) {
      // Standard output cannot take this page: count the rest for the message.
      counting = output->NeedsFiles();
      return counting;
    }
    descriptions.emplace_back(Printable(*current), description);
    if (!warning.empty()) warnings.push_back(Printable(*current) + ": " + warning);
    return true;
  };
  PageProgress progress(&console, name);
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
    PageInWork inWork;
    InputFailure failure = InputFailure::kNone;
    // One handler for every page's reading, conversion and writing: memory
    // that runs out anywhere there fails the page, and only its input.
    bool read = false;
    try {
      FileBytes bytes;
      read = ReadWholeFile(input, &bytes, &reason);
      if (read && !output) {
        // Standard output without -f takes the format of its input.
        output = std::make_unique<PageOutput>(
            job.format.value_or(KeptFormat(formats::DetectFormat(bytes.data(), bytes.size()))), job.output,
            mayWrite);
      }
      read = read && ConvertInputPages(bytes.data(), bytes.size(), run.options, run.levels, progressFor, write,
                                       &inWork, &failure, &reason);
    } catch (const std::bad_alloc&) {
      const std::string pageLabel = inWork.number > 1 ? "page " + std::to_string(inWork.number) + ": " : "";
      console.Message(inputName + ": " + pageLabel + "not enough memory for a " + std::to_string(inWork.width) +
                      " x " + std::to_string(inWork.height) + " page");
      status = std::max(status, kExitRefused);
      discarding = true;
      continue;
    }
    if (counting && read) {
      console.Message(inputName + ": not written: its " + std::to_string(inWork.number - 1) +
                      " pages need a file each, or -f tiff, pdf or pbm, not standard output");
      return kExitNotWritten;
    }
    if (!read) {
      console.Message(inputName + ": " + reason);
      if (failure == InputFailure::kStoppedBySink) return kExitNotWritten;  // the output itself failed
      status = std::max(status, kExitRefused);
      discarding = true;
    }
  }
  if (discarding) {
    if (job.inputs.size() > 1) console.Message(outputName + ": not written: not every input converted");
    return status;
  }
  bool committed = false;
  try {
    committed = output->Commit(&reason);
  } catch (const std::bad_alloc&) {
    reason = "cannot write " + outputName + ": not enough memory";
  }
  if (!committed) {
    if (job.output == "-" && StandardOutputBroken()) return kExitBrokenPipe;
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
      Plan plan = PlanPage(page.header, GlobalSize(page.block), run.options, run.levels);
      if (plan.action == Action::kConvert) plan.description += LearnPageChoices(page.block, run.options, run.levels);
      GlobalFree(page.block);
      const std::string word =
          plan.errorWord >= 0 ? " (error word " + std::to_string(plan.errorWord) + ")" : "";
      lines.push_back(DescribePage(page.header, format) + "; " +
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
      read = ReadWholeFile(input, &bytes, &reason) &&
             VisitPages(bytes.data(), bytes.size(), limits, describe, &format, &reason);
    } catch (const std::bad_alloc&) {
      reason = "not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " page";
    }
    // A BMP file is its page; other files name the page and the format.
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string where;
      if (format != formats::PageFormat::kBmp) {
        where = std::string(" (") + formats::PageFormatName(format) +
                (read && lines.size() == 1 ? ""
                                           : " page " + std::to_string(i + 1) +
                                                 (read ? " of " + std::to_string(lines.size()) : "")) +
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

  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<int> status{kExitConverted};
  const auto start = std::chrono::steady_clock::now();
  const auto work = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      int result = kExitRefused;
      try {
        result = ConvertOne(run, jobs[i], progressOnTerminal && !batch);
      } catch (const std::bad_alloc&) {
        // Outside a page's work (ConvertOne has its own handler for that):
        // this input fails, the others go on.
        run.console->Message(Printable(jobs[i].input) + ": not enough memory");
      }
      for (int seen = status.load(); result > seen && !status.compare_exchange_weak(seen, result);) {
      }
      const size_t finished = ++done;
      if (batch && progressOnTerminal) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char line[96];
        std::snprintf(line, sizeof line, "%zu of %zu files, %.1f pages/s", finished, jobs.size(),
                      seconds > 0 ? static_cast<double>(finished) / seconds : 0.0);
        run.console->Progress(line);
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
  run.console->EndProgress();
  if (options.verbose && batch) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[64];
    std::snprintf(line, sizeof line, "%zu files in %.2f s", jobs.size(), seconds);
    run.console->Message(line);
  }
  return status.load();
}

int Main(int argc, char** argv) {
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
  if (options.output && *options.output == "-" && isatty(STDOUT_FILENO)) {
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
