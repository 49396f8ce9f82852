/*
 * Takes converted pages one by one and turns them into files that stay out of sight until Commit.
 * Many-page formats stream through one document into one open file. For the others, the first page
 * waits in memory, since only a second page shows that numbered files are needed. The page count
 * steers Append, PathOf and Commit alike, and after a failed Append the object is only to be
 * destroyed.
 */
#include "files/page_outputs.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "formats/bmp_file.h"

namespace tonecut::pages {
namespace {

// The block's bytes, as the encoders take them.
bool CopyBlock(HGLOBAL block, std::vector<uint8_t>* bytes, std::string* reason) {
  const auto* data = static_cast<const uint8_t*>(GlobalLock(block));
  if (data == nullptr) {
    *reason = "the converted page cannot be locked";
    return false;
  }
  bytes->assign(data, data + GlobalSize(block));
  GlobalUnlock(block);
  return true;
}

// A single-page file of `format`: for BMP the whole block behind its file
// header, as the library returned it.
bool EncodeSinglePage(formats::OutputFormat format, HGLOBAL page, std::vector<uint8_t>* file,
                      std::string* reason) {
  std::vector<uint8_t> dib;
  if (!CopyBlock(page, &dib, reason)) return false;
  if (format != formats::OutputFormat::kBmp) return formats::EncodePages(format, {dib}, file, reason);
  return WriteBmpFile(dib.data(), dib.size(), file, reason);
}

std::string CannotWrite(const std::string& path, const std::string& why) {
  return "cannot write " + PrintableName(path) + ": " + why;
}

}  // namespace

PageOutput::PageOutput(formats::OutputFormat format, std::string path, NameCheck mayWrite)
    : format_(format), path_(std::move(path)), mayWrite_(std::move(mayWrite)) {}

// The document goes before its file, which the OutputFile destructors then
// remove.
PageOutput::~PageOutput() = default;

// The answer depends on the pages appended so far: index 0 of "out.png" gives "out.png" after one
// page but "out-p1.png" after two, so it is final only after the last Append.
std::string PageOutput::PathOf(size_t index) const {
  return formats::HoldsManyPages(format_) || pages_ <= 1 ? path_ : PagePath(path_, index + 1);
}

bool PageOutput::WritePageFile(size_t number, const std::vector<uint8_t>& bytes, std::string* reason) {
  const std::string path = PagePath(path_, number);
  std::string why;
  if (!mayWrite_(path, &why)) {
    // That page is left out; the others are still written.
    skipped_.push_back("not written: " + why);
    return true;
  }
  auto file = std::make_unique<OutputFile>();
  if (!file->Open(path, &why) || !file->Append(bytes.data(), bytes.size(), &why) || !file->Finish(&why)) {
    *reason = CannotWrite(path, why);
    return false;
  }
  // Finish has closed the descriptor, so a long input does not hold one per page. The number is
  // stored because skipped pages leave gaps in files_.
  files_.emplace_back(number, std::move(file));
  return true;
}

bool PageOutput::Append(HGLOBAL page, std::string* reason) {
  std::string why;
  const bool ok = AppendPage(page, &why);
  // WritePageFile already names the page's own file in its reason, and the standard output refusal
  // is a full sentence; other reasons get the output's path put in front here.
  if (!ok) *reason = needsFiles_ || why.rfind("cannot write ", 0) == 0 ? why : CannotWrite(path_, why);
  return ok;
}

bool PageOutput::AppendPage(HGLOBAL page, std::string* reason) {
  ++pages_;
  if (formats::HoldsManyPages(format_)) {
    if (pages_ == 1) {
      auto file = std::make_unique<OutputFile>();
      if (!file->Open(path_, reason)) return false;
      // The document writes through the descriptor owned by `file`, so the file must stay open and
      // is kept in files_ until Commit.
      document_ = formats::OpenPageDocument(format_, file->Descriptor(), reason);
      if (!document_) return false;
      files_.emplace_back(1, std::move(file));
    }
    std::vector<uint8_t> dib;
    return CopyBlock(page, &dib, reason) && document_->Append(dib, reason);
  }

  std::vector<uint8_t> bytes;
  if (!EncodeSinglePage(format_, page, &bytes, reason)) return false;
  if (pages_ == 1) {
    firstPage_ = std::move(bytes);
    return true;
  }
  if (path_ == "-") {
    needsFiles_ = true;
    *reason = "its pages need a file each, or -f tiff, pdf or pbm, not standard output";
    return false;
  }
  if (pages_ == 2) {
    if (!WritePageFile(1, firstPage_, reason)) return false;
    // Swapping with an empty vector frees the memory; clear() would keep the capacity.
    std::vector<uint8_t>().swap(firstPage_);
  }
  return WritePageFile(pages_, bytes, reason);
}

bool PageOutput::Commit(std::string* reason) {
  std::string why;
  if (pages_ == 0) {
    *reason = CannotWrite(path_, "no page to write");
    return false;
  }
  if (formats::HoldsManyPages(format_)) {
    // The document must write its ending before the file is committed, since Commit closes the
    // descriptor it writes to.
    if (document_->Finish(&why) && files_.front().second->Commit(&why)) return true;
    *reason = CannotWrite(path_, why);
    return false;
  }
  if (pages_ == 1) {
    // A single page touches the disk only now; if a step fails, the destructor of `file` removes
    // what was made.
    OutputFile file;
    if (file.Open(path_, &why) && file.Append(firstPage_.data(), firstPage_.size(), &why) && file.Commit(&why)) {
      return true;
    }
    *reason = CannotWrite(path_, why);
    return false;
  }
  for (const auto& [number, file] : files_) {
    if (!file->Commit(&why)) {
      *reason = CannotWrite(PagePath(path_, number), why);
      return false;
    }
  }
  return true;
}

}  // namespace tonecut::pages
