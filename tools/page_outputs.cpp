/*
 * Names output files and writes converted pages to them or to standard output. For BMP,
 * WriteResults passes on the first block, which is written in place behind a file header; for
 * other formats it copies the blocks and has them encoded into one buffer. A successful lock is
 * matched by an unlock, and the blocks are not freed here.
 */
#include "page_outputs.h"

#include <cstdint>
#include <vector>

#include "bmp_file.h"
#include "file_io.h"

namespace tonecut::tool {
namespace {

// Writes the returned block, all of it, behind its file header.
bool WriteBmpResult(HGLOBAL result, const std::string& output, std::string* reason) {
  const size_t size = GlobalSize(result);
  const auto* data = static_cast<const uint8_t*>(GlobalLock(result));
  if (data == nullptr) {
    *reason = "the converted page cannot be locked";
    return false;
  }
  uint8_t fileHeader[kFileHeaderSize];
  bool ok = MakeFileHeader(data, size, fileHeader);
  if (!ok) {
    *reason = "the converted page does not fit in a BMP file";
  } else {
    const Chunk chunks[] = {{fileHeader, sizeof fileHeader}, {data, size}};
    ok = output == "-" ? WriteStandardOutput(chunks, 2, reason) : WriteFileSafely(output, chunks, 2, reason);
  }
  // Also reached when the header could not be made, since the lock is held by then. `data` must
  // not be used afterwards.
  GlobalUnlock(result);
  return ok;
}

}  // namespace

std::string PagePath(const std::string& path, size_t number) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.find_last_of('.');
  // For "out/a.png" the name is "a.png" with its dot at 1, so the cut is 9 - (5 - 1) = 5, just
  // before ".png". Dots in directory names are not considered, and a name like ".scan" keeps its
  // leading dot.
  const size_t cut = dot != std::string::npos && dot > 0 ? path.size() - (name.size() - dot) : path.size();
  return path.substr(0, cut) + "-p" + std::to_string(number) + path.substr(cut);
}

std::string OutputInDirectory(const std::string& directory, const std::string& input,
                              formats::OutputFormat format) {
  std::string stem = FileNameOf(input);
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  const bool slash = !directory.empty() && directory.back() == '/';
  return directory + (slash ? "" : "/") + stem + "." + formats::OutputFormatName(format);
}

bool WriteResults(formats::OutputFormat format, const HGLOBAL* results, size_t count, const std::string& output,
                  std::string* reason) {
  if (format == formats::OutputFormat::kBmp) return WriteBmpResult(results[0], output, reason);
  std::vector<std::vector<uint8_t>> dibs(count);
  for (size_t i = 0; i < count; ++i) {
    const auto* data = static_cast<const uint8_t*>(GlobalLock(results[i]));
    if (data == nullptr) {
      *reason = "the converted page cannot be locked";
      return false;
    }
    // The copy lets the block be unlocked at once, so a later page that fails to lock leaves none
    // locked.
    dibs[i].assign(data, data + GlobalSize(results[i]));
    GlobalUnlock(results[i]);
  }
  std::vector<uint8_t> file;
  if (!formats::EncodePages(format, dibs, &file, reason)) return false;
  const Chunk chunk = {file.data(), file.size()};
  return output == "-" ? WriteStandardOutput(&chunk, 1, reason) : WriteFileSafely(output, &chunk, 1, reason);
}

}  // namespace tonecut::tool
