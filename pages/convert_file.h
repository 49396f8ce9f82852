// The conversion of input files as the settings ask, shared by the tool and
// the Python package: the same plan, the same library call, the same
// outputs and the same reasons for a page that is refused or fails.
//   - ConvertInputPages converts the pages of one file's bytes, one at a
//     time, each handed on as soon as it is converted, so that a caller that
//     writes each page before it returns holds one page.
//   - ConvertFile is the whole job of one output: it reads its inputs, each
//     once, converts and appends their pages, puts the output in place, and
//     tells a FileJobObserver what happened; the tool's console is one
//     observer, the Python package's warnings another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dib/dib_header.h"
#include "files/file_io.h"
#include "files/output_names.h"
#include "formats/page_formats.h"
#include "page_route.h"
#include "settings.h"
#include "platform/platform.h"
#include "progress/progress.h"

namespace tonecut::pages {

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
// VisitPages reads, within the settings' maxPixels) and hands each to `sink`.
// Pages that are already 1-bit are copied, unless the settings ask for one
// entry point's exact behaviour (call). False, with `reason` in plain words ("page 2: ..." for a
// later page) and `*failure` saying whose the fault is, when the file cannot
// be read, a page is refused or fails, or `sink` returns false. A failed
// allocation is thrown as std::bad_alloc, with the page in `*inWork`.
// `progressFor` may be empty, `inWork` and `failure` null. Safe on several
// threads at once.
bool ConvertInputPages(const uint8_t* file, size_t size, const ConversionSettings& settings,
                       const TuningLevels& levels, const ProgressChooser& progressFor,
                       const ConvertedPageSink& sink, PageInWork* inWork, InputFailure* failure,
                       std::string* reason);

// For --info: what the automatic method would choose for the page in `block`
// and whether it has colour to drop, learnt by converting it (the result is
// not kept), as text to append to its plan. Empty when the options hold
// neither, with a call, or when the page does not convert.
std::string LearnPageChoices(HGLOBAL block, const ConversionSettings& settings, const TuningLevels& levels);

// One output and the inputs whose pages go into it, in order: one input, or
// several into one document.
struct FileJob {
  std::vector<std::string> inputs;  // "-" is standard input
  // Their index in the run, as OutputClaims knows them; the first input's.
  size_t index = 0;
  // The output's path ("-": standard output); or, when empty, the first
  // input's name in `outputDirectory` with its format's extension.
  std::string output;
  std::string outputDirectory;
  // None: the format of the first input, kept (KeptFormat), read from its
  // bytes.
  std::optional<formats::OutputFormat> format;
};

// How an input of a job ended, for a count of pages. `converted` pages of it
// had been told as converted and end as `end`; `extraPage` is one more page
// that ended so without being converted (a refused page, or a file that
// could not be read), its input's first unless `extraBeyondFirst`.
enum class PageEnd { kConverted, kRefused, kFailed };
struct InputEnd {
  size_t converted = 0;
  PageEnd end = PageEnd::kConverted;
  bool extraPage = false;
  bool extraBeyondFirst = false;
};

// What a job tells as it goes, one call at a time (ConvertFile says on
// which threads). Names come as they
// can be shown (PrintableName). Every call has a default that ignores it.
class FileJobObserver {
 public:
  virtual ~FileJobObserver() = default;
  // A page was converted and taken by the output; `beyondFirst` when its
  // input had a page before it.
  virtual void PageConverted(bool beyondFirst) { (void)beyondFirst; }
  virtual void InputEnded(const InputEnd& end) { (void)end; }
  // Why `subject` (an input, or the output) is refused, failed or not
  // written, in plain words: "page 2: not enough memory for a 100 x 100
  // page".
  virtual void Problem(const std::string& subject, const std::string& reason) {
    (void)subject;
    (void)reason;
  }
  // A page of `input` was written although it looks degenerate
  // ("page 2: warning: ..."); told once the output is in place.
  virtual void Warning(const std::string& input, const std::string& warning) {
    (void)input;
    (void)warning;
  }
  // A page of `input` went into a PDF or TIFF with a resolution that no
  // scan has, or none, and the settings gave none ("page 2: warning: ...;
  // give the resolution with --dpi"); told once the output is in place, in
  // page order with the warnings.
  virtual void DoubtfulResolution(const std::string& input, const std::string& warning) {
    (void)input;
    (void)warning;
  }
  // Page `index` (from 0) of the `pages` written went to `path`, converted
  // as `description` says; told once the output is in place.
  virtual void PageWritten(const std::string& input, size_t index, size_t pages, const std::string& path,
                           const std::string& description) {
    (void)input;
    (void)index;
    (void)pages;
    (void)path;
    (void)description;
  }
  // The reporter of one page's progress, chosen from its header; null for
  // none. Asked only while the page goes to the output.
  virtual ProgressSink* ProgressFor(const DibHeader& header) {
    (void)header;
    return nullptr;
  }
};

// How a job ended, as the tool's exit status tells it: every page written;
// an input refused or failed (the output is then not written); the output
// not written; standard output closed by its reader.
enum class JobStatus { kConverted, kRefused, kNotWritten, kBrokenPipe };

struct JobOutcome {
  JobStatus status = JobStatus::kConverted;
  // Memory ran out in the work of a page or of the output; the last Problem
  // told says where.
  bool outOfMemory = false;
  // The output's path, once decided; whether an earlier input writes it
  // (this job then wrote nothing there).
  std::string output;
  bool outputOfAnother = false;
};

// Runs `job`: reads each input once (as ReadWholeFile), converts its pages
// (ConvertInputPages) and appends them to the output (PageOutput), and puts
// the output in place only when every input converted. The output and the
// files of the pages of a multi-page input are checked with `claims`
// first. Each refusal and failure is told to `observer`, then what was
// written. Memory that runs out in the work of a page fails that input and
// is told with the page's size. `buffer` (may be null) is read into, so
// that a caller running job after job reuses its memory. Safe on several
// threads at once, one job and one buffer each.
// With `threads` above 1 the job reads and converts up to that many pages at
// once, of several inputs or of one (each input is read by one thread), and
// about as many are held; the pages go into the output in order, and the
// observer is told exactly what one thread tells, in the same order, one
// call at a time, though not always on the calling thread; ProgressFor is
// asked on the thread that converts the page.
JobOutcome ConvertFile(const FileJob& job, const ConversionSettings& settings, const TuningLevels& levels,
                       OutputClaims* claims, FileJobObserver* observer, FileBytes* buffer = nullptr,
                       unsigned threads = 1);

}  // namespace tonecut::pages
