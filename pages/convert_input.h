// The conversion of one input file's pages as the options ask, shared by the
// tool and the Python package: the same plan, the same library call and the
// same reasons for a page that is refused or fails. Pages are read and
// converted one at a time, each handed on as soon as it is converted, so
// that a caller that writes each page before it returns holds one page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dib/dib_header.h"
#include "options.h"
#include "plan.h"
#include "platform/platform.h"
#include "progress/progress.h"

namespace tonecut::tool {

// The reporter for one page's progress, chosen from its header; null for none.
// Its End is called once the page is converted.
using ProgressChooser = std::function<ProgressSink*(const DibHeader& header)>;

// Called with each page as soon as it is converted: its number (from 1), the
// unlocked 1-bit packed DIB block, which is freed when the call returns
// unless the callee sets `*keep` to take it, the plan's description with what
// the page options did, and the warning about a plainly degenerate result
// ("page 2: warning: ...", empty for none). Returning false stops the input
// with `*reason` as the callee left it.
using ConvertedPageSink = std::function<bool(int number, HGLOBAL page, const std::string& description,
                                             const std::string& warning, bool* keep, std::string* reason)>;

// The page being read or converted, for a caller that must say which one
// when memory runs out: its number and size are set from its header before
// any of its pixels are read.
struct PageInWork {
  int number = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// The failures of ConvertInputPages, as the exit status tells them apart.
enum class InputFailure { kNone, kRefused, kStoppedBySink };

// Converts every page of the `size` bytes of an input file (any format that
// VisitPages reads, within --max-pixels) and hands each to `sink`. Pages that
// are already 1-bit are copied, unless --call asks for one entry point's
// exact behaviour. False, with `reason` in plain words ("page 2: ..." for a
// later page) and `*failure` saying whose the fault is, when the file cannot
// be read, a page is refused or fails, or `sink` returns false. A failed
// allocation is thrown as std::bad_alloc, with the page in `*inWork`.
// `progressFor` may be empty, `inWork` and `failure` null. Safe on several
// threads at once.
bool ConvertInputPages(const uint8_t* file, size_t size, const Options& options, const TuningLevels& levels,
                       const ProgressChooser& progressFor, const ConvertedPageSink& sink, PageInWork* inWork,
                       InputFailure* failure, std::string* reason);

// For --info: what the automatic method would choose for the page in `block`
// and whether it has colour to drop, learnt by converting it (the result is
// not kept), as text to append to its plan. Empty when the options hold
// neither, with --call, or when the page does not convert.
std::string LearnPageChoices(HGLOBAL block, const Options& options, const TuningLevels& levels);

}  // namespace tonecut::tool
