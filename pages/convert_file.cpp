#include "convert_file.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "api/convert_page.h"
#include "describe.h"
#include "files/file_io.h"
#include "files/page_outputs.h"
#include "formats/bmp_file.h"
#include "formats/input_pages.h"
#include "ordered_pages.h"

namespace tonecut::pages {

namespace {

// What every page of a job shares.
struct PageConversion {
  PageConversion(const ConversionSettings& settings, const TuningLevels& levels)
      : settings(settings),
        levels(levels),
        request(MakeRequest(settings, levels)),
        pageOptions(MakePageOptions(settings)) {}
  const ConversionSettings& settings;
  const TuningLevels& levels;
  const ConversionRequest request;
  const PageOptions pageOptions;
};

// Converts page `number` of an input (its block is freed here), of the size
// in `inWork`. Returns the 1-bit block, which the caller owns, with the
// route's description and the warning about a degenerate result; or null
// with `why` ("page 2: ...").
HGLOBAL ConvertLoadedPage(const PageConversion& run, LoadedPage page, int number, const PageInWork& inWork,
                          ProgressSink* progress, std::string* description, std::string* warning,
                          std::string* why) {
  const ConversionSettings& settings = run.settings;
  // --dpi goes into the page before it is converted: the library keeps
  // the resolution it is given, and the 1-bit copy keeps it too.
  if (settings.dpiX > 0) SetResolution(page.block, settings.dpiX, settings.dpiY, &page.header);
  const std::string pageLabel = number > 1 ? "page " + std::to_string(number) + ": " : "";
  const PageRoute route = ChoosePageRoute(page.header, GlobalSize(page.block), settings, run.levels);
  if (route.action == Action::kRefuse && !settings.call) {
    GlobalFree(page.block);
    *why = pageLabel + route.description;
    return nullptr;
  }
  WORD err = 0;
  HGLOBAL result = nullptr;
  bool handled = false;
  PageReport report;
  if (!settings.call) {
    // Already 1-bit pages pass through unchanged whatever the method, so that
    // a batch over mixed pages does not fail on them; no option applies.
    result = CopyBinaryInput(page.block, &err, &handled);
    report.copied = handled && result != nullptr;
  }
  // --call converts exactly as the entry point does; everything else takes
  // the page options, which convert just as ConvertPage while none is used.
  if (!handled) {
    result = settings.call
                 ? ConvertPage(page.block, run.request, progress, &err)
                 : ConvertPageWithOptions(page.block, run.request, run.pageOptions, progress, &err, &report);
  }
  GlobalFree(page.block);
  if (progress != nullptr) progress->End();

  if (result == nullptr) {
    const std::string word = "error word " + std::to_string(err);
    if (settings.call) {
      const bool expected = route.action == Action::kRefuse && route.errorWord == err;
      *why = pageLabel + NameOf(kCallNames, run.request.kind) + " returned no page, " + word + ": " +
             (expected ? route.description : DescribeErrorWord(err));
    } else {
      // The route accepted the page, and the tool's own blocks always lock:
      // the library can only have run out of memory.
      *why = pageLabel + "not enough memory for a " + std::to_string(inWork.width) + " x " +
             std::to_string(inWork.height) + " page (the library returned " + word + ")";
    }
    return nullptr;
  }
  *description = route.description + DescribeReport(report, settings);
  const std::string degenerate = DescribeWarning(report, settings, run.levels);
  *warning = degenerate.empty() ? degenerate : pageLabel + degenerate;
  return result;
}

// The page limits of the settings, reporting each page's size into `inWork`.
formats::DecodeLimits LimitsOf(const ConversionSettings& settings, PageInWork* inWork) {
  formats::DecodeLimits limits;
  limits.maxPixels = settings.maxPixels;
  limits.width = &inWork->width;
  limits.height = &inWork->height;
  return limits;
}

// A call hands the entry point the page as the file holds it, a top-down
// one included, to be refused as the entry point refuses it.
BmpRows BmpRowsOf(const ConversionSettings& settings) {
  return settings.call ? BmpRows::kAsStored : BmpRows::kBottomUp;
}

}  // namespace

bool ConvertInputPages(const uint8_t* file, size_t size, const ConversionSettings& settings,
                       const TuningLevels& levels, const ProgressChooser& progressFor,
                       const ConvertedPageSink& sink, PageInWork* inWork, InputFailure* failure,
                       std::string* reason) {
  PageInWork ignored;
  if (inWork == nullptr) inWork = &ignored;
  InputFailure unused = InputFailure::kNone;
  if (failure == nullptr) failure = &unused;
  *failure = InputFailure::kNone;
  inWork->number = 1;

  const PageConversion run(settings, levels);
  const PageVisitor convert = [&](LoadedPage page, int number, std::string* why) {
    inWork->number = number;
    ProgressSink* progress = progressFor ? progressFor(page.header) : nullptr;
    std::string description, warning;
    HGLOBAL result = ConvertLoadedPage(run, page, number, *inWork, progress, &description, &warning, why);
    if (result == nullptr) {
      *failure = InputFailure::kRefused;
      return false;
    }
    // The converted page is freed whatever the sink does, a throw included,
    // unless it keeps it.
    struct Release {
      HGLOBAL block;
      bool keep = false;
      ~Release() {
        if (!keep) GlobalFree(block);
      }
    } release{result};
    if (!sink(number, result, description, warning, &release.keep, why)) {
      *failure = InputFailure::kStoppedBySink;
      return false;
    }
    inWork->number = number + 1;
    return true;
  };
  formats::PageFormat format = formats::PageFormat::kUnknown;
  const bool ok =
      VisitPages(file, size, LimitsOf(settings, inWork), convert, &format, reason, BmpRowsOf(settings));
  if (!ok && *failure == InputFailure::kNone) *failure = InputFailure::kRefused;
  return ok;
}

std::string LearnPageChoices(HGLOBAL block, const ConversionSettings& settings, const TuningLevels& levels) {
  const bool learns =
      settings.UsedMethod() == Method::kAuto || settings.dropout != ColourDropout::kNone || settings.clean;
  if (!learns || settings.call) return "";
  // Specks do not change the choices; leaving them out keeps --info quick.
  ConversionSettings described = settings;
  described.despeckle = 0;
  PageReport report;
  WORD err = 0;
  HGLOBAL result = ConvertPageWithOptions(block, MakeRequest(settings, levels), MakePageOptions(described),
                                          nullptr, &err, &report);
  if (result == nullptr) return "";
  GlobalFree(result);
  return DescribeReport(report, described);
}

namespace {

// A page read, to be converted: its block is freed with it unless taken.
struct ReadPage {
  ReadPage(LoadedPage loaded, const PageInWork& inWork, formats::PageFormat format)
      : page(loaded), inWork(inWork), format(format) {}
  ReadPage(ReadPage&& other) noexcept : page(other.page), inWork(other.inWork), format(other.format) {
    other.page.block = nullptr;
  }
  ReadPage& operator=(ReadPage&&) = delete;
  ~ReadPage() {
    if (page.block != nullptr) GlobalFree(page.block);
  }
  LoadedPage page;
  PageInWork inWork;           // its number and size
  formats::PageFormat format;  // its file's
};

// A page converted, or why not; its block is freed with it unless taken.
struct ConvertedPage {
  ConvertedPage() = default;
  ConvertedPage(ConvertedPage&& other) noexcept
      : block(other.block),
        inWork(other.inWork),
        format(other.format),
        outOfMemory(other.outOfMemory),
        description(std::move(other.description)),
        warning(std::move(other.warning)),
        why(std::move(other.why)) {
    other.block = nullptr;
  }
  ConvertedPage& operator=(ConvertedPage&&) = delete;
  ~ConvertedPage() {
    if (block != nullptr) GlobalFree(block);
  }
  HGLOBAL block = nullptr;  // null: refused or failed, as `why` says
  PageInWork inWork;
  formats::PageFormat format = formats::PageFormat::kUnknown;
  bool outOfMemory = false;  // std::bad_alloc was thrown
  std::string description, warning, why;
};

// How one input ended, once its pages have been handed on.
struct InputOutcome {
  bool read = false;                                           // its bytes were read
  formats::PageFormat format = formats::PageFormat::kUnknown;  // as its first bytes say, once read
  // Every page converted and taken; otherwise `failure` and `reason` say
  // why, as ConvertInputPages says it, or `outOfMemory` that memory ran out
  // for the page in `inWork`.
  bool converted = false;
  InputFailure failure = InputFailure::kNone;
  bool outOfMemory = false;
  std::string reason;
  // The page in work when it ended; one past the last page when every page
  // was taken.
  PageInWork inWork;
};

// The bytes of input `index`: `scratch` filled, or a buffer read before;
// null with `reason` when the file cannot be read.
using InputBytes = std::function<FileBytes*(size_t index, FileBytes* scratch, std::string* reason)>;
// Each converted page of input `index`, whose file is of `format`, as
// ConvertedPageSink takes it.
using InputPageSink = std::function<bool(size_t index, formats::PageFormat format, int number, HGLOBAL page,
                                         const std::string& description, const std::string& warning, bool* keep,
                                         std::string* reason)>;
// Each input's end, after its pages; false ends the run.
using InputFinished = std::function<bool(size_t index, const InputOutcome& outcome)>;

// Reads and converts `count` inputs as ConvertInputPages converts each, and
// hands their pages to `sink` and then each input's outcome to `finished`,
// in input and page order, whatever the number of threads: the same calls
// with the same pages as one thread makes. Up to `threads` pages are read
// and converted at once, of several inputs or of one, and about as many are
// held (RunInOrder); with one thread, each page is handed on before the next
// is read. `progressFor` is asked on the thread that converts the page.
// `scratch` is the calling thread's buffer; other threads read into their
// own.
void ConvertInputs(size_t count, const PageConversion& run, unsigned threads, const InputBytes& bytesOf,
                   FileBytes* scratch, const ProgressChooser& progressFor, const InputPageSink& sink,
                   const InputFinished& finished) {
  const ConversionSettings& settings = run.settings;
  // What the pages that have had their turn made of each input so far:
  // touched only in turn.
  std::vector<InputOutcome> outcomes(count);
  for (InputOutcome& outcome : outcomes) outcome.inWork.number = 1;
  const std::thread::id caller = std::this_thread::get_id();

  OrderedSteps<ReadPage, ConvertedPage, InputOutcome> steps;
  steps.read = [&](size_t index, const std::function<bool(ReadPage &&)>& emit) {
    InputOutcome outcome;
    outcome.inWork.number = 1;
    // The pages are copied out of the buffer as they are read (a BMP file's
    // page is read into a block of its own), so one buffer per thread
    // serves input after input.
    thread_local FileBytes own;
    try {
      FileBytes* bytes = bytesOf(index, std::this_thread::get_id() == caller ? scratch : &own, &outcome.reason);
      outcome.read = bytes != nullptr;
      if (!outcome.read) return outcome;
      outcome.format = formats::DetectFormat(bytes->data(), bytes->size());
      const PageVisitor visit = [&](LoadedPage page, int number, std::string*) {
        outcome.inWork.number = number;
        if (!emit(ReadPage(page, outcome.inWork, outcome.format))) return false;
        outcome.inWork.number = number + 1;  // the page being read, should memory run out
        return true;
      };
      formats::PageFormat format = formats::PageFormat::kUnknown;
      outcome.converted = VisitPages(bytes->data(), bytes->size(), LimitsOf(settings, &outcome.inWork), visit,
                                     &format, &outcome.reason, BmpRowsOf(settings), bytes->bmpRest());
      if (!outcome.converted) outcome.failure = InputFailure::kRefused;
    } catch (const std::bad_alloc&) {
      outcome.outOfMemory = true;
      outcome.converted = false;
    }
    return outcome;
  };
  steps.convert = [&](size_t, ReadPage&& read) {
    ConvertedPage converted;
    converted.inWork = read.inWork;
    converted.format = read.format;
    const LoadedPage page = read.page;
    read.page.block = nullptr;  // ConvertLoadedPage frees it
    try {
      ProgressSink* progress = progressFor ? progressFor(page.header) : nullptr;
      converted.block = ConvertLoadedPage(run, page, read.inWork.number, read.inWork, progress,
                                          &converted.description, &converted.warning, &converted.why);
    } catch (const std::bad_alloc&) {
      converted.outOfMemory = true;
    }
    return converted;
  };
  steps.take = [&](size_t index, ConvertedPage&& page) {
    InputOutcome& outcome = outcomes[index];
    outcome.inWork = page.inWork;
    if (page.block == nullptr) {
      outcome.failure = InputFailure::kRefused;
      outcome.outOfMemory = page.outOfMemory;
      outcome.reason = page.why;
      return false;
    }
    bool keep = false;
    bool taken = false;
    try {
      taken = sink(index, page.format, page.inWork.number, page.block, page.description, page.warning, &keep,
                   &outcome.reason);
    } catch (const std::bad_alloc&) {
      outcome.outOfMemory = true;
      outcome.failure = InputFailure::kRefused;
      return false;
    }
    if (keep) page.block = nullptr;
    if (!taken) {
      outcome.failure = InputFailure::kStoppedBySink;
      return false;
    }
    outcome.inWork.number = page.inWork.number + 1;
    return true;
  };
  steps.end = [&](size_t index, InputOutcome&& read) {
    InputOutcome& outcome = outcomes[index];
    // A page that failed in its turn tells the input's end; otherwise its
    // reader does.
    if (outcome.failure == InputFailure::kNone && !outcome.outOfMemory) {
      outcome = std::move(read);
    } else {
      outcome.read = true;
      outcome.format = read.format;
      outcome.converted = false;
    }
    return finished(index, outcome);
  };
  RunInOrder(count, threads, steps);
}

}  // namespace

JobOutcome ConvertFile(const FileJob& job, const ConversionSettings& settings, const TuningLevels& levels,
                       OutputClaims* claims, FileJobObserver* observer, FileBytes* buffer, unsigned threads) {
  FileJobObserver& tell = *observer;
  // Should the job end by an exception before its output is decided, the
  // inputs that wait for that decision go on.
  struct Undecided {
    OutputClaims* claims;
    size_t index;
    bool decided = false;
    ~Undecided() {
      if (!decided) claims->Abandon(index);
    }
  } undecided{claims, job.index};
  JobOutcome outcome;
  const std::string name = PrintableName(job.inputs.front(), false);
  // The count of pages tells each page as it converts; how the job ends
  // settles them.
  size_t convertedHere = 0;  // pages of this job told as converted
  size_t pagesOfInput = 0;   // pages of the input in work that reached the output
  const auto settle = [&](PageEnd end) { tell.InputEnded({convertedHere, end, false, false}); };
  const auto refuseUnread = [&](const std::string& reason) {  // every input of the job, none converted
    tell.Problem(name, "not written: " + reason);
    for (size_t i = 0; i < job.inputs.size(); ++i) tell.InputEnded({0, PageEnd::kFailed, true, false});
    outcome.status = JobStatus::kNotWritten;
    return outcome;
  };

  FileBytes ownBuffer;
  FileBytes& bytes = buffer != nullptr ? *buffer : ownBuffer;
  std::string reason;
  // An output named after its input in a directory takes its format from
  // the input's bytes, so the first input is read before the output is known.
  std::string outputPath = job.output;
  std::optional<formats::OutputFormat> format = job.format;
  bool firstRead = false;
  std::string firstReason;
  const bool readAhead = outputPath.empty();
  if (readAhead) {
    firstRead = ReadWholeFile(job.inputs.front(), &bytes, &firstReason, settings.maxPixels, /*bmpRest*/ true);
    if (!format) format = firstRead ? KeptFormatInDirectory(bytes) : formats::OutputFormat::kBmp;
    outputPath = OutputInDirectory(job.outputDirectory, job.inputs.front(), *format);
  }
  outcome.output = outputPath;
  const bool mayWriteOutput = claims->Decide(job.index, outputPath, &reason);
  undecided.decided = true;
  if (!mayWriteOutput) {
    outcome.outputOfAnother = true;
    return refuseUnread(reason);
  }
  if (claims->IsAnInput(outputPath, &reason)) return refuseUnread(reason);
  const std::string outputName = PrintableName(outputPath);

  // The per-page names of a multi-page input are checked as they come.
  const PageOutput::NameCheck mayWrite = [&](const std::string& path, std::string* why) {
    return claims->Claim(job.index, path, why) && !claims->IsAnInput(path, why);
  };

  std::unique_ptr<PageOutput> output;  // made once the format is known
  // The input and the route of each page, for PageWritten.
  std::vector<std::pair<std::string, std::string>> descriptions;
  // Only counting the pages that standard output cannot take; asked by the
  // threads that convert pages too.
  std::atomic<bool> counting{false};
  bool discarding = false;  // an input failed: the output will not be written
  // Degenerate pages and doubtful resolutions, told once written, in order.
  struct Warned {
    std::string input;
    std::string text;
    bool resolution;
  };
  std::vector<Warned> warnings;
  const std::string* current = nullptr;  // the input being converted
  formats::OutputFormat outputFormat = formats::OutputFormat::kBmp;
  const ConvertedPageSink write = [&](int number, HGLOBAL page, const std::string& description,
                                      const std::string& warning, bool*, std::string* why) {
    if (!counting && !discarding && !output->Append(page, why)) {
      // Standard output cannot take this page: count the rest for the message.
      counting = output->NeedsFiles();
      if (!counting) return false;
    }
    tell.PageConverted(pagesOfInput++ > 0);
    ++convertedHere;
    if (counting || discarding) return true;
    // The resolution that the output gives the page, when it is doubtful.
    std::string resolution;
    if (const void* pageBytes = GlobalLock(page)) {
      resolution = DescribeDoubtfulResolution(outputFormat, ReadDibHeader(pageBytes));
      GlobalUnlock(page);
    }
    const std::string inputName = PrintableName(*current, false);
    descriptions.emplace_back(inputName, description + (resolution.empty() ? "" : "; " + resolution));
    if (!warning.empty()) warnings.push_back({inputName, warning, false});
    // A resolution given in the settings says what the page is meant to be.
    if (!resolution.empty() && settings.dpiX <= 0) {
      const std::string pageLabel = number > 1 ? "page " + std::to_string(number) + ": " : "";
      warnings.push_back({inputName,
                          pageLabel + "warning: " + resolution + "; give the resolution with " +
                              (settings.spelling == Spelling::kOptions ? "--dpi" : "dpi="),
                          true});
    }
    return true;
  };
  const ProgressChooser progressFor = [&](const DibHeader& header) -> ProgressSink* {
    return counting ? nullptr : tell.ProgressFor(header);
  };

  // Every input is converted, so that each refusal is told; the output is
  // committed only when all of them converted.
  JobStatus status = JobStatus::kConverted;
  const auto Ended = [&outcome](JobStatus how) {
    outcome.status = how;
    return outcome;
  };
  bool stopped = false;  // an input ended the job early, as `status` says
  const InputBytes bytesOf = [&](size_t index, FileBytes* scratch, std::string* why) -> FileBytes* {
    if (index == 0 && readAhead) {
      *why = firstReason;
      return firstRead ? &bytes : nullptr;
    }
    return ReadWholeFile(job.inputs[index], scratch, why, settings.maxPixels, /*bmpRest*/ true) ? scratch
                                                                                                : nullptr;
  };
  const auto makeOutput = [&](formats::PageFormat inputFormat) {
    // Standard output without a format takes the format of its input.
    outputFormat = format.value_or(KeptFormat(inputFormat));
    output = std::make_unique<PageOutput>(outputFormat, outputPath, mayWrite);
  };
  const InputPageSink take = [&](size_t index, formats::PageFormat inputFormat, int number, HGLOBAL page,
                                 const std::string& description, const std::string& warning, bool* keep,
                                 std::string* why) {
    current = &job.inputs[index];
    if (!output) makeOutput(inputFormat);
    return write(number, page, description, warning, keep, why);
  };
  const InputFinished finished = [&](size_t index, const InputOutcome& input) {
    const std::string inputName = PrintableName(job.inputs[index], false);
    const PageInWork& inWork = input.inWork;
    const size_t pagesBefore = pagesOfInput;
    pagesOfInput = 0;
    if (input.read && !output) makeOutput(input.format);
    // Memory that runs out anywhere in a page's reading, conversion and
    // writing fails the page, and only its input.
    if (input.outOfMemory) {
      const std::string pageLabel = inWork.number > 1 ? "page " + std::to_string(inWork.number) + ": " : "";
      tell.Problem(inputName, inWork.width > 0
                                  ? pageLabel + "not enough memory for a " + std::to_string(inWork.width) + " x " +
                                        std::to_string(inWork.height) + " page"
                                  : "not enough memory to read it");
      outcome.outOfMemory = true;
      status = std::max(status, JobStatus::kRefused);
      discarding = true;
      tell.InputEnded({0, PageEnd::kFailed, true, pagesBefore > 0});
      return true;
    }
    const bool read = input.read && input.converted;
    if (counting && read) {
      tell.Problem(inputName, "not written: its " + std::to_string(inWork.number - 1) +
                                  " pages need a file each, or -f tiff, pdf or pbm, not standard output");
      settle(PageEnd::kFailed);
      status = JobStatus::kNotWritten;
      stopped = true;
      return false;
    }
    if (!read) {
      tell.Problem(inputName, input.reason);
      if (input.failure == InputFailure::kStoppedBySink) {  // the output itself failed, at this page
        tell.InputEnded({0, PageEnd::kFailed, true, pagesBefore > 0});
        settle(PageEnd::kFailed);
        status = JobStatus::kNotWritten;
        stopped = true;
        return false;
      }
      status = std::max(status, JobStatus::kRefused);
      discarding = true;
      tell.InputEnded({0, PageEnd::kRefused, true, pagesBefore > 0});
    }
    return true;
  };
  // The bytes of a first input read ahead stay where they are while the
  // calling thread reads the later inputs.
  FileBytes afterFirst;
  ConvertInputs(job.inputs.size(), PageConversion(settings, levels), threads, bytesOf,
                readAhead ? &afterFirst : &bytes, progressFor, take, finished);
  if (stopped) return Ended(status);
  if (discarding) {
    if (job.inputs.size() > 1) tell.Problem(outputName, "not written: not every input converted");
    settle(PageEnd::kRefused);
    return Ended(status);
  }
  bool committed = false;
  try {
    committed = output->Commit(&reason);
  } catch (const std::bad_alloc&) {
    reason = "cannot write " + outputName + ": not enough memory";
    outcome.outOfMemory = true;
  }
  if (!committed) {
    settle(PageEnd::kFailed);
    // Only the output that is standard output (by "-" or by its name) sets this.
    if (StandardOutputBroken()) return Ended(JobStatus::kBrokenPipe);
    tell.Problem(name, reason);
    return Ended(JobStatus::kNotWritten);
  }
  for (const std::string& skipped : output->Skipped()) tell.Problem(name, skipped);
  // Such pages are written all the same: the warning names what made them so.
  for (const Warned& warned : warnings) {
    if (warned.resolution) {
      tell.DoubtfulResolution(warned.input, warned.text);
    } else {
      tell.Warning(warned.input, warned.text);
    }
  }
  const size_t pages = output->Pages();
  for (size_t page = 0; page < pages && page < descriptions.size(); ++page) {
    tell.PageWritten(descriptions[page].first, page, pages, PrintableName(output->PathOf(page)),
                     descriptions[page].second);
  }
  outcome.status = output->Skipped().empty() ? JobStatus::kConverted : JobStatus::kNotWritten;
  return outcome;
}

}  // namespace tonecut::pages
