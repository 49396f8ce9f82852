#include "convert_input.h"

#include "api/convert_page.h"
#include "input_pages.h"

namespace tonecut::tool {

bool ConvertInputPages(const uint8_t* file, size_t size, const Options& options, const TuningLevels& levels,
                       const ProgressChooser& progressFor, ConvertedPages* pages, std::string* reason) {
  const ConversionRequest request = MakeRequest(options, levels);
  const PageVisitor convert = [&](LoadedPage page, int number, std::string* why) {
    // --dpi goes into the page before it is converted: the library keeps
    // the resolution it is given, and the 1-bit copy keeps it too.
    if (options.dpiX > 0) SetResolution(page.block, options.dpiX, options.dpiY, &page.header);
    const std::string pageLabel = number > 1 ? "page " + std::to_string(number) + ": " : "";
    const Plan plan = PlanPage(page.header, GlobalSize(page.block), options, levels);
    if (plan.action == Action::kRefuse && !options.call) {
      GlobalFree(page.block);
      *why = pageLabel + plan.description;
      return false;
    }
    ProgressSink* sink = progressFor ? progressFor(page.header) : nullptr;
    WORD err = 0;
    HGLOBAL result = nullptr;
    bool handled = false;
    if (!options.call) {
      // Already 1-bit pages pass through unchanged whatever the method, so that
      // a batch over mixed pages does not fail on them.
      result = CopyBinaryInput(page.block, &err, &handled);
    }
    if (!handled) result = ConvertPage(page.block, request, sink, &err);
    GlobalFree(page.block);
    if (sink != nullptr) sink->End();

    if (result == nullptr) {
      const std::string word = "error word " + std::to_string(err);
      if (options.call) {
        const bool expected = plan.action == Action::kRefuse && plan.errorWord == err;
        *why = pageLabel + CallName(request.kind) + " returned no page, " + word + ": " +
               (expected ? plan.description : DescribeErrorWord(err));
      } else {
        *why = pageLabel + DescribeErrorWord(err) + " (" + word + ")";
      }
      return false;
    }
    pages->blocks.push_back(result);
    pages->descriptions.push_back(plan.description);
    return true;
  };
  formats::PageFormat format = formats::PageFormat::kUnknown;
  return VisitPages(file, size, convert, &format, reason);
}

}  // namespace tonecut::tool
