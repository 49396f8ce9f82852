// Where converted pages go and how they are written: output names and the
// files themselves, shared by the tool and the Python package so that both
// write the same bytes the same way.
#pragma once

#include <cstddef>
#include <string>

#include "page_formats.h"
#include "platform/platform.h"

namespace tonecut::tool {

// "out/a.png" -> "out/a-p2.png"; "out/a" -> "out/a-p2": the file of page
// `number` of a multi-page input written to a one-page format.
std::string PagePath(const std::string& path, size_t number);

// "scans/p1.bmp" -> "OUTDIR/p1.bmp"; "notes.v2.BMP" -> "OUTDIR/notes.v2.bmp";
// with kTiff, "scans/p1.png" -> "OUTDIR/p1.tiff".
std::string OutputInDirectory(const std::string& directory, const std::string& input,
                              formats::OutputFormat format);

// Writes `count` converted pages (unlocked 1-bit packed DIB blocks, which stay
// the caller's) as one file of `format` at `output` ("-": standard output),
// through WriteFileSafely: the file appears only complete. BMP takes the first
// block whole, behind its file header. False with `reason` set on failure.
bool WriteResults(formats::OutputFormat format, const HGLOBAL* results, size_t count, const std::string& output,
                  std::string* reason);

}  // namespace tonecut::tool
