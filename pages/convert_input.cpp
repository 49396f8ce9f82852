#include "convert_input.h"

#include "api/convert_page.h"
#include "input_pages.h"

namespace tonecut::tool {

bool ConvertInputPages(const uint8_t* file, size_t size, const Options& options, const TuningLevels& levels,
                       const ProgressChooser& progressFor, const ConvertedPageSink& sink, PageInWork* inWork,
                       InputFailure* failure, std::string* reason) {
  PageInWork ignored;
  if (inWork == nullptr) inWork = &ignored;
  InputFailure unused = InputFailure::kNone;
  if (failure == nullptr) failure = &unused;
  *failure = InputFailure::kNone;
  inWork->number = 1;

  const ConversionRequest request = MakeRequest(options, levels);
  const PageOptions pageOptions = MakePageOptions(options);
  const PageVisitor convert = [&](LoadedPage page, int number, std::string* why) {
    inWork->number = number;
    // --dpi goes into the page before it is converted: the library keeps
    // the resolution it is given, and the 1-bit copy keeps it too.
    if (options.dpiX > 0) SetResolution(page.block, options.dpiX, options.dpiY, &page.header);
    const std::string pageLabel = number > 1 ? "page " + std::to_string(number) + ": " : "";
    const Plan plan = PlanPage(page.header, GlobalSize(page.block), options, levels);
    if (plan.action == Action::kRefuse && !options.call) {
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
    if (!options.call) {
      // Already 1-bit pages pass through unchanged whatever the method, so that
      // a batch over mixed pages does not fail on them; no option applies.
      result = CopyBinaryInput(page.block, &err, &handled);
      report.copied = handled && result != nullptr;
    }
    // --call converts exactly as the entry point does; everything else takes
    // the page options, which convert just as ConvertPage while none is used.
    if (!handled) {
      result = options.call ? ConvertPage(page.block, request, progress, &err)
                            : ConvertPageWithOptions(page.block, request, pageOptions, progress, &err, &report);
    }
    GlobalFree(page.block);
    if (progress != nullptr) progress->End();

    if (result == nullptr) {
      const std::string word = "error word " + std::to_string(err);
      if (options.call) {
        const bool expected = plan.action == Action::kRefuse && plan.errorWord == err;
        *why = pageLabel + CallName(request.kind) + " returned no page, " + word + ": " +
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
    const std::string warning = DescribeWarning(report, options, levels);
    if (!sink(number, result, plan.description + DescribeReport(report, options),
              warning.empty() ? warning : pageLabel + warning, &release.keep, why)) {
      *failure = InputFailure::kStoppedBySink;
      return false;
    }
    inWork->number = number + 1;
    return true;
  };
  formats::DecodeLimits limits;
  limits.maxPixels = options.maxPixels;
  limits.width = &inWork->width;
  limits.height = &inWork->height;
  formats::PageFormat format = formats::PageFormat::kUnknown;
  // --call hands the entry point the page as the file holds it, a top-down
  // one included, to be refused as the entry point refuses it.
  const bool ok = VisitPages(file, size, limits, convert, &format, reason,
                             options.call ? BmpRows::kAsStored : BmpRows::kBottomUp);
  if (!ok && *failure == InputFailure::kNone) *failure = InputFailure::kRefused;
  return ok;
}

std::string LearnPageChoices(HGLOBAL block, const Options& options, const TuningLevels& levels) {
  const bool learns = options.method == Method::kAuto || options.dropout != ColourDropout::kNone || options.clean;
  if (!learns || options.call) return "";
  // Specks do not change the choices; leaving them out keeps --info quick.
  Options described = options;
  described.despeckle = 0;
  PageReport report;
  WORD err = 0;
  HGLOBAL result = ConvertPageWithOptions(block, MakeRequest(options, levels), MakePageOptions(described), nullptr,
                                          &err, &report);
  if (result == nullptr) return "";
  GlobalFree(result);
  return DescribeReport(report, described);
}

}  // namespace tonecut::tool
