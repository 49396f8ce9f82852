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

// A file name as it can be shown on one line: control bytes are escaped.
std::string Printable(const std::string& name) {
  if (name == "-") return "standard input";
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

// Converts every page of one input, then writes them. Returns its exit code.
// A page that is refused or fails leaves every output of its input
// unwritten.
int ConvertOne(const Run& run, const Job& job, bool showPageProgress) {
  Console& console = *run.console;
  const std::string name = Printable(job.input);
  const std::string outputName = job.output == "-" ? "standard output" : Printable(job.output);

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

  PageProgress progress(&console, name);
  const ProgressChooser progressFor = [&](const DibHeader& header) -> ProgressSink* {
    const bool large = int64_t{header.biWidth} * header.biHeight >= kLargePagePixels;
    return showPageProgress && large ? &progress : nullptr;
  };
  ConvertedPages results;
  std::string reason;
  std::optional<formats::OutputFormat> chosen = job.format;
  // Every input is converted, so that each refusal is reported; the output
  // is written only when all of them converted.
  bool allConverted = true;
  for (const std::string& input : job.inputs) {
    FileBytes bytes;
    if (!ReadWholeFile(input, &bytes, &reason) ||
        !ConvertInputPages(bytes.data(), bytes.size(), run.options, run.levels, progressFor, &results, &reason)) {
      console.Message(Printable(input) + ": " + reason);
      allConverted = false;
      continue;
    }
    if (!chosen) chosen = KeptFormat(formats::DetectFormat(bytes.data(), bytes.size()));
  }
  if (!allConverted) {
    if (job.inputs.size() > 1) console.Message(outputName + ": not written: not every input converted");
    return kExitRefused;
  }
  const formats::OutputFormat format = chosen.value_or(formats::OutputFormat::kBmp);

  // One file holds every page, or each page has a file of its own.
  const size_t pages = results.blocks.size();
  const bool oneFile = pages == 1 || formats::HoldsManyPages(format);
  if (!oneFile && job.output == "-") {
    console.Message(name + ": not written: its " + std::to_string(pages) + " pages need a file each, or -f tiff, pdf or pbm, " +
                    "not standard output");
    return kExitNotWritten;
  }
  int status = kExitConverted;
  for (size_t i = 0; i < (oneFile ? 1 : pages); ++i) {
    const std::string output = oneFile ? job.output : PagePath(job.output, i + 1);
    const std::string shownOutput = oneFile ? outputName : Printable(output);
    std::string owner;
    if (!oneFile && !run.claims->Claim(output, job.input, &owner)) {
      console.Message(name + ": not written: " + shownOutput + " is already the output of " + Printable(owner));
      status = kExitNotWritten;
      continue;
    }
    if (!oneFile && isAnInput(output)) {
      console.Message(name + ": not written: " + shownOutput + " is one of the inputs");
      status = kExitNotWritten;
      continue;
    }
    if (!WriteResults(format, results.blocks.data() + i, oneFile ? pages : 1, output, &reason)) {
      if (output == "-" && StandardOutputBroken()) return kExitBrokenPipe;
      console.Message(name + ": cannot write " + shownOutput + ": " + reason);
      status = kExitNotWritten;
      continue;
    }
    if (run.options.verbose) {
      for (size_t page = oneFile ? 0 : i; page < (oneFile ? pages : i + 1); ++page) {
        const std::string label = pages > 1 ? " page " + std::to_string(page + 1) : "";
        console.Message(name + label + " -> " + shownOutput + ": " + results.descriptions[page]);
      }
    }
  }
  return status;
}

int PrintInfo(const Run& run) {
  int status = kExitConverted;
  for (const std::string& input : run.options.inputs) {
    const std::string name = Printable(input);
    std::vector<std::string> lines;
    formats::PageFormat format = formats::PageFormat::kUnknown;
    const PageVisitor describe = [&](LoadedPage page, int, std::string*) {
      const Plan plan = PlanPage(page.header, GlobalSize(page.block), run.options, run.levels);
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
    {
      FileBytes bytes;
      read = ReadWholeFile(input, &bytes, &reason) &&
             VisitPages(bytes.data(), bytes.size(), describe, &format, &reason);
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
      const int result = ConvertOne(run, jobs[i], progressOnTerminal && !batch);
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
