// The conversion of one input file's pages as the options ask, shared by the
// tool and the Python package: the same plan, the same library call and the
// same reasons for a page that is refused or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "options.h"
#include "plan.h"
#include "platform/platform.h"
#include "progress/progress.h"

namespace tonecut::tool {

// The converted pages of one input: unlocked 1-bit packed DIB blocks, freed
// with it.
struct ConvertedPages {
  ConvertedPages() = default;
  ConvertedPages(const ConvertedPages&) = delete;
  ConvertedPages& operator=(const ConvertedPages&) = delete;
  ~ConvertedPages() {
    for (HGLOBAL block : blocks) GlobalFree(block);
  }
  std::vector<HGLOBAL> blocks;
  std::vector<std::string> descriptions;  // the plan of each page and what its options did, for -v
  // One line for each page whose result is plainly degenerate ("page 2:
  // warning: ..."); the page is converted all the same.
  std::vector<std::string> warnings;
};

// The reporter for one page's progress, chosen from its header; null for none.
// Its End is called once the page is converted.
using ProgressChooser = std::function<ProgressSink*(const DibHeader& header)>;

// Converts every page of the `size` bytes of an input file (any format that
// VisitPages reads) into `pages`. Pages that are already 1-bit are copied,
// unless --call asks for one entry point's exact behaviour. False, with
// `reason` in plain words ("page 2: ..." for a later page), when the file
// cannot be read or a page is refused or fails; the pages converted before
// it stay in `pages`. `progressFor` may be empty. Safe on several threads at
// once.
bool ConvertInputPages(const uint8_t* file, size_t size, const Options& options, const TuningLevels& levels,
                       const ProgressChooser& progressFor, ConvertedPages* pages, std::string* reason);

// For --info: what the automatic method would choose for the page in `block`
// and whether it has colour to drop, learnt by converting it (the result is
// not kept), as text to append to its plan. Empty when the options hold
// neither, with --call, or when the page does not convert.
std::string LearnPageChoices(HGLOBAL block, const Options& options, const TuningLevels& levels);

}  // namespace tonecut::tool
