// What a front end does with one page: the route that the library decides
// for the settings' request (binarize/route.h), in words for --info and -v.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/convert_page.h"
#include "cleanup/page_options.h"
#include "dib/dib_header.h"
#include "settings.h"

namespace tonecut::pages {

enum class Action { kConvert, kCopy, kRefuse };

struct Plan {
  Action action = Action::kRefuse;
  // "adaptive: 6 x 2 blocks of 64 x 64 pixels", "global: page smaller than
  // 128 x 128", "copy: already 1-bit", or why the page is refused.
  std::string description;
  // With --call, the error word that the refusal comes back with.
  int errorWord = -1;
};

// Without --call a refused page is never handed to the library; with --call
// it is, and the description explains the error word that comes back.
// `blockSize` is the size of the page's block.
Plan PlanPage(const DibHeader& header, size_t blockSize, const ConversionSettings& settings,
              const TuningLevels& levels);

// What the page options did to one converted page, for -v and --info, as
// text to append to its plan: the automatic method's choice and the share
// that decided it, whether there was colour to drop, the speck pixels
// removed. Empty when no option applies.
std::string DescribeReport(const PageReport& report, const ConversionSettings& settings);

// The warning for a plainly degenerate result, naming the settings that gave
// it, or empty when the result looks like a page.
std::string DescribeWarning(const PageReport& report, const ConversionSettings& settings,
                            const TuningLevels& levels);

// The meaning of an error word, for a call that returned no page.
const char* DescribeErrorWord(WORD err);

}  // namespace tonecut::pages
