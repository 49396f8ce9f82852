// tonecut: scanned pages (BMP, TIFF, PNG, PNM) to 1-bit pages (BMP, Group 4
// TIFF, PNG, PBM), through the library's own conversion.
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console.h"
#include "describe.h"
#include "convert_file.h"
#include "files/file_io.h"
#include "files/output_names.h"
#include "files/temporary_files.h"
#include "formats/bmp_file.h"
#include "formats/input_pages.h"
#include "help.h"
#include "options.h"
#include "page_route.h"

namespace tonecut::tool {
namespace {

using pages::PrintableName;

constexpr int kExitConverted = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotWritten = 3;
// Not an exit status of its own: the tool ends by SIGPIPE (128 + 13 to a
// shell) when the reader of standard output goes away.
constexpr int kExitBrokenPipe = 141;

std::string Printable(const std::string& name) { return PrintableName(name, false); }

struct Run {
  Options options;
  pages::TuningLevels levels;
  Console* console = nullptr;
};

int PrintInfo(const Run& run) {
  int status = kExitConverted;
  for (const std::string& input : run.options.inputs) {
    const std::string name = Printable(input);
    std::vector<std::string> lines;
    formats::PageFormat format = formats::PageFormat::kUnknown;
    const pages::PageVisitor describe = [&](pages::LoadedPage page, int, std::string*) {
      // The resolution that the output would have.
      if (run.options.settings.dpiX > 0) {
        pages::SetResolution(page.block, run.options.settings.dpiX, run.options.settings.dpiY, &page.header);
      }
      pages::PageRoute plan =
          pages::ChoosePageRoute(page.header, GlobalSize(page.block), run.options.settings, run.levels);
      if (plan.action == pages::Action::kConvert)
        plan.description += pages::LearnPageChoices(page.block, run.options.settings, run.levels);
      GlobalFree(page.block);
      const std::string word = plan.errorWord >= 0 ? " (error word " + std::to_string(plan.errorWord) + ")" : "";
      // A BMP file whose pixels were remade is described as it stores them.
      const bool remade = page.stored.biSize != 0;
      lines.push_back(pages::DescribePage(remade ? page.stored : page.header, format) +
                      (remade ? ", read as " + std::to_string(page.header.biBitCount) + " bits" : "") + "; " +
                      (plan.action == pages::Action::kRefuse ? "refused: " : "") + plan.description + word);
      if (plan.action == pages::Action::kRefuse) status = kExitRefused;
      return true;
    };
    std::string reason;
    bool read = false;
    formats::DecodeLimits limits;
    limits.maxPixels = run.options.settings.maxPixels;
    int64_t width = 0, height = 0;
    limits.width = &width;
    limits.height = &height;
    try {
      pages::FileBytes bytes;
      read = pages::ReadWholeFile(input, &bytes, &reason, run.options.settings.maxPixels) &&
             pages::VisitPages(bytes.data(), bytes.size(), limits, describe, &format, &reason,
                               run.options.settings.call ? pages::BmpRows::kAsStored : pages::BmpRows::kBottomUp);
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

int ExitStatus(pages::JobStatus status) {
  switch (status) {
    case pages::JobStatus::kConverted: return kExitConverted;
    case pages::JobStatus::kRefused: return kExitRefused;
    case pages::JobStatus::kNotWritten: return kExitNotWritten;
    case pages::JobStatus::kBrokenPipe: return kExitBrokenPipe;
  }
  return kExitRefused;
}

// The processors this process may run on (taskset, a container's cpuset),
// which may be fewer than the machine has.
unsigned ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

int ConvertAll(const Run& run, bool progressOnTerminal) {
  const Options& options = run.options;
  pages::OutputClaims claims(options.inputs, "one of the inputs");
  std::vector<pages::FileJob> jobs;
  const std::optional<formats::OutputFormat> fixed = FixedOutputFormat(options);
  if (options.output) {
    jobs.push_back({options.inputs, 0, *options.output, "", fixed});
  } else {
    std::string reason;
    if (!pages::EnsureDirectory(*options.outputDir, &reason)) {
      run.console->Message(Printable(*options.outputDir) + ": " + reason);
      return kExitNotWritten;
    }
    for (size_t i = 0; i < options.inputs.size(); ++i) {
      const std::string& input = options.inputs[i];
      pages::FileJob job{{input}, i, "", *options.outputDir, fixed};
      // With -f every name is known now; otherwise each input's format names
      // its output once it is read.
      if (fixed) {
        job.output = pages::OutputInDirectory(*options.outputDir, input, *fixed);
        claims.Plan(i, job.output);
      } else {
        claims.Expect(i, pages::OutputStemInDirectory(*options.outputDir, input));
      }
      jobs.push_back(job);
    }
  }

  const bool batch = jobs.size() > 1;
  const unsigned threads = options.jobs != 0 ? options.jobs : ProcessorsAvailable();
  // Outputs are made at once, as many as there are threads; fewer outputs
  // than threads share the threads out for their pages (one output takes
  // every thread).
  const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads, jobs.size()));
  const unsigned threadsPerJob = static_cast<unsigned>(std::max<size_t>(1, threads / jobs.size()));

  size_t files = 0;
  for (const pages::FileJob& job : jobs) files += job.inputs.size();
  run.console->Begin(files);
  std::atomic<size_t> next{0};
  std::atomic<int> status{kExitConverted};
  const auto start = std::chrono::steady_clock::now();
  // A large page shows its own progress in the bar when it is the only page
  // in work, or when the pages in work are all of one input: the bar never
  // goes back, so the page that reports last moves it.
  const bool onePageOrOneInput = threads == 1 || (jobs.size() == 1 && jobs.front().inputs.size() == 1);
  ConsoleReporter reporter(run.console, options.quiet, options.verbose, progressOnTerminal && onePageOrOneInput);
  const auto work = [&] {
    // One file buffer per worker thread, kept from input to input.
    pages::FileBytes buffer;
    for (size_t i = next++; i < jobs.size(); i = next++) {
      int result = kExitRefused;
      pages::JobOutcome outcome;
      try {
        outcome =
            pages::ConvertFile(jobs[i], options.settings, run.levels, &claims, &reporter, &buffer, threadsPerJob);
        result = ExitStatus(outcome.status);
      } catch (const std::bad_alloc&) {
        // Outside a page's work (ConvertFile has its own handler for that):
        // this input fails, the others go on.
        run.console->Message(Printable(jobs[i].inputs.front()) + ": not enough memory");
      }
      // Not for an output that another input writes: that one may still
      // write there, and its reader must wait for it.
      const std::string& output = outcome.output.empty() ? jobs[i].output : outcome.output;
      if (result != kExitConverted && !outcome.outputOfAnother && !output.empty()) {
        pages::ReleaseWaitingReader(output);
      }
      for (int seen = status.load(); result > seen && !status.compare_exchange_weak(seen, result);) {
      }
    }
  };

  // The calling thread works too; a worker that cannot be started only
  // leaves more files to the others.
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < workers; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  run.console->End();
  if (options.verbose && batch && !progressOnTerminal) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[96];
    std::snprintf(line, sizeof line, " in %.2f s, %u at a time", seconds, workers);
    run.console->Message(pages::Count(static_cast<int64_t>(jobs.size()), "file") + line);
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
  if (options.output && pages::NamesStandardOutput(*options.output) && isatty(STDOUT_FILENO)) {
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
  run.levels = pages::ResolveTuningLevels(options.settings);

  if (options.info) {
    Console console(false);
    run.console = &console;
    return PrintInfo(run);
  }

  // A reader that goes away gives a write error rather than ending the
  // process at once, so that nothing is left half done; a closed standard
  // output then ends the tool by SIGPIPE after all, as pipeline tools end.
  signal(SIGPIPE, SIG_IGN);
  pages::RemoveTemporaryFilesOnSignals();
  const bool progressOnTerminal = !options.quiet && isatty(STDERR_FILENO);
  Console console(progressOnTerminal);
  run.console = &console;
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
