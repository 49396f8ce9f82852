// Where converted pages go and how they are written, shared by the tool and
// the Python package so that both write the same bytes the same way.
//
// The converted pages of one input go out one page at a time, so that a
// job holds one page whatever the length of its input. Every writer plugs in
// here: a reader hands each page to Append as soon as it is converted, and
// Commit puts the outputs in place once the last page is written.
//   - A format that holds many pages (TIFF, PDF, PBM) gets all of them in
//     one file, appended page by page (formats::PageDocument).
//   - Any other format holds one page: the page of a single-page input goes
//     to the output; the pages of a multi-page input go to one file each,
//     named -p1, -p2, ... before the extension (out.png -> out-p1.png). The
//     first page is held, encoded, until the second shows which it is.
// Every file is written as OutputFile writes it (file_io.h). Nothing is in
// place before Commit; an output destroyed without Commit leaves nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dib/dib_header.h"
#include "files/file_io.h"
#include "files/output_names.h"
#include "formats/page_formats.h"
#include "platform/platform.h"

namespace tonecut::pages {

class PageOutput {
 public:
  // Says whether the file of one page of a multi-page input may be written
  // at `path`, with a reason when not.
  using NameCheck = std::function<bool(const std::string& path, std::string* reason)>;

  // `path` "-" is standard output, which takes one file only: one page, or
  // every page as one TIFF, PDF or PBM.
  PageOutput(formats::OutputFormat format, std::string path, NameCheck mayWrite);
  PageOutput(const PageOutput&) = delete;
  PageOutput& operator=(const PageOutput&) = delete;
  ~PageOutput();

  // Writes one converted page, a 1-bit packed DIB in an unlocked block that
  // the caller keeps. False with a reason when it cannot be written ("cannot
  // write out.png: ...", "not written: ..."); the output is then to be
  // dropped.
  bool Append(HGLOBAL page, std::string* reason);

  // False after an Append that failed because standard output cannot take
  // a second page of this format.
  bool NeedsFiles() const { return needsFiles_; }

  // Puts every file in place, in page order. False with a reason when one
  // cannot be; the files of the pages before it are in place by then.
  bool Commit(std::string* reason);

  size_t Pages() const { return pages_; }

  // The page files that the name check left out ("not written: ..."); the
  // other pages are written all the same.
  const std::vector<std::string>& Skipped() const { return skipped_; }

  // The path that page `index` (from 0) is written to.
  std::string PathOf(size_t index) const;

 private:
  bool AppendPage(HGLOBAL page, std::string* reason);
  bool WritePageFile(size_t number, const std::vector<uint8_t>& bytes, std::string* reason);

  formats::OutputFormat format_;
  std::string path_;
  NameCheck mayWrite_;
  size_t pages_ = 0;
  bool needsFiles_ = false;
  std::vector<uint8_t> firstPage_;  // single-page formats: page 1, encoded
  // In page order with their page numbers, or the one file.
  std::vector<std::pair<size_t, std::unique_ptr<OutputFile>>> files_;
  std::vector<std::string> skipped_;
  std::unique_ptr<formats::PageDocument> document_;  // a many-page format
};

}  // namespace tonecut::pages
