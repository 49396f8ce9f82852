#include "convert_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "api/convert_page.h"
#include "files/file_io.h"
#include "files/page_outputs.h"
#include "formats/bmp_file.h"
#include "formats/input_pages.h"

namespace tonecut::pages {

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

  const ConversionRequest request = MakeRequest(settings, levels);
  const PageOptions pageOptions = MakePageOptions(settings);
  const PageVisitor convert = [&](LoadedPage page, int number, std::string* why) {
    inWork->number = number;
    // --dpi goes into the page before it is converted: the library keeps
    // the resolution it is given, and the 1-bit copy keeps it too.
    if (settings.dpiX > 0) SetResolution(page.block, settings.dpiX, settings.dpiY, &page.header);
    const std::string pageLabel = number > 1 ? "page " + std::to_string(number) + ": " : "";
    const Plan plan = PlanPage(page.header, GlobalSize(page.block), settings, levels);
    if (plan.action == Action::kRefuse && !settings.call) {
      GlobalFree(page.block);
      *why = pageLabel + plan.description;
      *failure = InputFailure::kRefused;
      return false;
    }
    ProgressSink* progress = progressFor ? progressFor(page.header) : nullptr;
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
      result = settings.call ? ConvertPage(page.block, request, progress, &err)
                             : ConvertPageWithOptions(page.block, request, pageOptions, progress, &err, &report);
    }
    GlobalFree(page.block);
    if (progress != nullptr) progress->End();

    if (result == nullptr) {
      const std::string word = "error word " + std::to_string(err);
      if (settings.call) {
        const bool expected = plan.action == Action::kRefuse && plan.errorWord == err;
        *why = pageLabel + NameOf(kCallNames, request.kind) + " returned no page, " + word + ": " +
               (expected ? plan.description : DescribeErrorWord(err));
      } else {
        // The plan accepted the page, and the tool's own blocks always lock:
        // the library can only have run out of memory.
        *why = pageLabel + "not enough memory for a " + std::to_string(inWork->width) + " x " +
               std::to_string(inWork->height) + " page (the library returned " + word + ")";
      }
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
    const std::string warning = DescribeWarning(report, settings, levels);
    if (!sink(number, result, plan.description + DescribeReport(report, settings),
              warning.empty() ? warning : pageLabel + warning, &release.keep, why)) {
      *failure = InputFailure::kStoppedBySink;
      return false;
    }
    inWork->number = number + 1;
    return true;
  };
  formats::DecodeLimits limits;
  limits.maxPixels = settings.maxPixels;
  limits.width = &inWork->width;
  limits.height = &inWork->height;
  formats::PageFormat format = formats::PageFormat::kUnknown;
  // A call hands the entry point the page as the file holds it, a top-down
  // one included, to be refused as the entry point refuses it.
  const bool ok = VisitPages(file, size, limits, convert, &format, reason,
                             settings.call ? BmpRows::kAsStored : BmpRows::kBottomUp);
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

JobOutcome ConvertFile(const FileJob& job, const ConversionSettings& settings, const TuningLevels& levels,
                       OutputClaims* claims, FileJobObserver* observer, FileBytes* buffer) {
  FileJobObserver& tell = *observer;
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
    firstRead = ReadWholeFile(job.inputs.front(), &bytes, &firstReason, settings.maxPixels);
    if (!format) format = firstRead ? KeptFormatInDirectory(bytes) : formats::OutputFormat::kBmp;
    outputPath = OutputInDirectory(job.outputDirectory, job.inputs.front(), *format);
  }
  outcome.output = outputPath;
  if (!claims->Decide(job.index, outputPath, &reason)) {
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
  // The input and the plan of each page, for PageWritten.
  std::vector<std::pair<std::string, std::string>> descriptions;
  bool counting = false;    // only counting the pages that standard output cannot take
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
      warnings.push_back(
          {inputName, pageLabel + "warning: " + resolution + "; give the resolution with --dpi", true});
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
  for (size_t i = 0; i < job.inputs.size(); ++i) {
    const std::string& input = job.inputs[i];
    const std::string inputName = PrintableName(input, false);
    current = &input;
    pagesOfInput = 0;
    PageInWork inWork;
    InputFailure failure = InputFailure::kNone;
    // One handler for every page's reading, conversion and writing: memory
    // that runs out anywhere there fails the page, and only its input.
    bool read = false;
    try {
      if (i == 0 && readAhead) {
        read = firstRead;
        reason = firstReason;
      } else {
        read = ReadWholeFile(input, &bytes, &reason, settings.maxPixels);
      }
      if (read && !output) {
        // Standard output without a format takes the format of its input.
        outputFormat = format.value_or(KeptFormat(formats::DetectFormat(bytes.data(), bytes.size())));
        output = std::make_unique<PageOutput>(outputFormat, outputPath, mayWrite);
      }
      read = read && ConvertInputPages(bytes.data(), bytes.size(), settings, levels, progressFor, write, &inWork,
                                       &failure, &reason);
    } catch (const std::bad_alloc&) {
      const std::string pageLabel = inWork.number > 1 ? "page " + std::to_string(inWork.number) + ": " : "";
      tell.Problem(inputName, inWork.width > 0
                                  ? pageLabel + "not enough memory for a " + std::to_string(inWork.width) + " x " +
                                        std::to_string(inWork.height) + " page"
                                  : "not enough memory to read it");
      outcome.outOfMemory = true;
      status = std::max(status, JobStatus::kRefused);
      discarding = true;
      tell.InputEnded({0, PageEnd::kFailed, true, pagesOfInput > 0});
      continue;
    }
    if (counting && read) {
      tell.Problem(inputName, "not written: its " + std::to_string(inWork.number - 1) +
                                  " pages need a file each, or -f tiff, pdf or pbm, not standard output");
      settle(PageEnd::kFailed);
      return Ended(JobStatus::kNotWritten);
    }
    if (!read) {
      tell.Problem(inputName, reason);
      if (failure == InputFailure::kStoppedBySink) {  // the output itself failed, at this page
        tell.InputEnded({0, PageEnd::kFailed, true, pagesOfInput > 0});
        settle(PageEnd::kFailed);
        return Ended(JobStatus::kNotWritten);
      }
      status = std::max(status, JobStatus::kRefused);
      discarding = true;
      tell.InputEnded({0, PageEnd::kRefused, true, pagesOfInput > 0});
    }
  }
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
