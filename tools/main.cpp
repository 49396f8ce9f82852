// tonecut: BMP pages to 1-bit BMP pages, through the library's own conversion.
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
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/convert_page.h"
#include "bmp_file.h"
#include "file_io.h"
#include "options.h"
#include "plan.h"

namespace tonecut::tool {
namespace {

constexpr int kExitConverted = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotWritten = 3;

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
  std::string input;
  std::string output;       // "-": standard output
  std::string duplicateOf;  // another input already writes `output`
};

struct Run {
  Options options;
  TuningLevels levels;
  std::vector<FileIdentity> inputIdentities;
  Console* console = nullptr;
};

std::string DescribeResolution(const DibHeader& header) {
  if (header.biXPelsPerMeter == 0 && header.biYPelsPerMeter == 0) return "resolution not set";
  const auto dpi = [](int32_t perMeter) { return std::to_string(std::lround(perMeter * 0.0254)); };
  return dpi(header.biXPelsPerMeter) + " x " + dpi(header.biYPelsPerMeter) + " dpi";
}

std::string DescribePage(const DibHeader& header) {
  return std::to_string(header.biWidth) + " x " + std::to_string(header.biHeight) + ", " +
         std::to_string(header.biBitCount) + " bits, " + DescribeCompression(header) + ", " +
         std::to_string(header.biSize) + "-byte header, " + DescribeResolution(header);
}

// Writes the returned block, all of it, behind its file header.
bool WriteResult(HGLOBAL result, const std::string& output, std::string* reason) {
  const size_t size = GlobalSize(result);
  const auto* data = static_cast<const uint8_t*>(GlobalLock(result));
  if (data == nullptr) {
    *reason = "the converted page cannot be locked";
    return false;
  }
  uint8_t fileHeader[kFileHeaderSize];
  bool ok = MakeFileHeader(data, size, fileHeader);
  if (!ok) {
    *reason = "the converted page does not fit in a BMP file";
  } else {
    const Chunk chunks[] = {{fileHeader, sizeof fileHeader}, {data, size}};
    ok = output == "-" ? WriteStandardOutput(chunks, 2, reason) : WriteFileSafely(output, chunks, 2, reason);
  }
  GlobalUnlock(result);
  return ok;
}

// Converts one input into its output. Returns its exit code.
int ConvertOne(const Run& run, const Job& job, bool showPageProgress) {
  Console& console = *run.console;
  const std::string name = Printable(job.input);
  const std::string outputName = job.output == "-" ? "standard output" : Printable(job.output);

  if (!job.duplicateOf.empty()) {
    console.Message(name + ": not written: " + outputName + " is already the output of " +
                    Printable(job.duplicateOf));
    return kExitNotWritten;
  }
  FileIdentity outputIdentity;
  const bool outputExists =
      job.output == "-" ? IdentifyStandardOutput(&outputIdentity) : IdentifyFile(job.output, &outputIdentity);
  if (outputExists && std::find(run.inputIdentities.begin(), run.inputIdentities.end(), outputIdentity) !=
                          run.inputIdentities.end()) {
    console.Message(name + ": not written: " + outputName + " is one of the inputs");
    return kExitNotWritten;
  }

  std::string reason;
  LoadedPage page;
  {
    FileBytes bytes;
    if (!ReadWholeFile(job.input, &bytes, &reason) || !LoadBmp(bytes.data(), bytes.size(), &page, &reason)) {
      console.Message(name + ": " + reason);
      return kExitRefused;
    }
  }

  const Plan plan = PlanPage(page.header, run.options, run.levels);
  if (plan.action == Action::kRefuse && !run.options.call) {
    GlobalFree(page.block);
    console.Message(name + ": " + plan.description);
    return kExitRefused;
  }

  const ConversionRequest request = MakeRequest(run.options, run.levels);
  PageProgress progress(&console, name);
  const bool large = int64_t{page.header.biWidth} * page.header.biHeight >= kLargePagePixels;
  ProgressSink* sink = showPageProgress && large ? &progress : nullptr;
  WORD err = 0;
  HGLOBAL result = nullptr;
  bool handled = false;
  if (!run.options.call) {
    // Already 1-bit pages pass through unchanged whatever the method, so that
    // a batch over mixed pages does not fail on them.
    result = CopyBinaryInput(page.block, &err, &handled);
  }
  if (!handled) result = ConvertPage(page.block, request, sink, &err);
  GlobalFree(page.block);
  if (sink != nullptr) console.EndProgress();

  if (result == nullptr) {
    const std::string word = "error word " + std::to_string(err);
    if (run.options.call) {
      const bool expected = plan.action == Action::kRefuse && plan.errorWord == err;
      console.Message(name + ": " + CallName(request.kind) + " returned no page, " + word + ": " +
                      (expected ? plan.description : DescribeErrorWord(err)));
    } else {
      console.Message(name + ": " + DescribeErrorWord(err) + " (" + word + ")");
    }
    return kExitRefused;
  }

  const bool written = WriteResult(result, job.output, &reason);
  GlobalFree(result);
  if (!written) {
    console.Message(name + ": cannot write " + outputName + ": " + reason);
    return kExitNotWritten;
  }
  if (run.options.verbose) console.Message(name + " -> " + outputName + ": " + plan.description);
  return kExitConverted;
}

int PrintInfo(const Run& run) {
  int status = kExitConverted;
  for (const std::string& input : run.options.inputs) {
    const std::string name = Printable(input);
    std::string reason;
    LoadedPage page;
    {
      FileBytes bytes;
      if (!ReadWholeFile(input, &bytes, &reason) || !LoadBmp(bytes.data(), bytes.size(), &page, &reason)) {
        std::printf("%s: refused: %s\n", name.c_str(), reason.c_str());
        status = kExitRefused;
        continue;
      }
    }
    const Plan plan = PlanPage(page.header, run.options, run.levels);
    GlobalFree(page.block);
    const std::string word =
        plan.errorWord >= 0 ? " (error word " + std::to_string(plan.errorWord) + ")" : "";
    std::printf("%s: %s; %s%s%s\n", name.c_str(), DescribePage(page.header).c_str(),
                plan.action == Action::kRefuse ? "refused: " : "", plan.description.c_str(), word.c_str());
    if (plan.action == Action::kRefuse) status = kExitRefused;
  }
  std::fflush(stdout);
  return status;
}

// "scans/p1.bmp" -> "OUTDIR/p1.bmp"; "notes.v2.BMP" -> "OUTDIR/notes.v2.bmp".
std::string OutputInDirectory(const std::string& directory, const std::string& input) {
  std::string stem = FileNameOf(input);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  const bool slash = !directory.empty() && directory.back() == '/';
  return directory + (slash ? "" : "/") + stem + ".bmp";
}

int ConvertAll(const Run& run, bool progressOnTerminal) {
  const Options& options = run.options;
  std::vector<Job> jobs;
  if (options.output) {
    jobs.push_back({options.inputs.front(), *options.output, {}});
  } else {
    std::string reason;
    if (!EnsureDirectory(*options.outputDir, &reason)) {
      run.console->Message(Printable(*options.outputDir) + ": " + reason);
      return kExitNotWritten;
    }
    std::map<std::string, std::string> writers;  // output -> the input that writes it
    for (const std::string& input : options.inputs) {
      Job job{input, OutputInDirectory(*options.outputDir, input), {}};
      const auto [it, isNew] = writers.emplace(job.output, input);
      if (!isNew) job.duplicateOf = it->second;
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
    case ParseOutcome::kHelp: std::fputs(HelpText(), stdout); return kExitConverted;
    case ParseOutcome::kVersion: std::printf("tonecut %s\n", TONECUT_VERSION); return kExitConverted;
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
  // A reader that goes away must give a write error, not end the process.
  signal(SIGPIPE, SIG_IGN);
  const bool progressOnTerminal = !options.quiet && isatty(STDERR_FILENO);
  Console console(progressOnTerminal);
  run.console = &console;
  return ConvertAll(run, progressOnTerminal);
}

}  // namespace
}  // namespace tonecut::tool

int main(int argc, char** argv) { return tonecut::tool::Main(argc, argv); }
