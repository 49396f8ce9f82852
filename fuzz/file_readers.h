// The tool's file readers on arbitrary bytes: BMP, TIFF, PNG, PNM and JPEG,
// the same code that reads a user's files. Shared by the fuzz target
// fuzz_file_readers and the tests that replay its seeds and findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonecut::fuzz {

// Pages of more pixels are refused by the readers here, as --max-pixels
// does: the fuzzer looks for faults, not for the memory of large pages.
constexpr uint64_t kReaderMaxPixels = uint64_t{1} << 22;

// Pages up to this size are also converted.
constexpr int64_t kReaderConvertPixels = int64_t{1} << 16;

// Reads `size` bytes as the tool reads an input file and checks every page
// a reader hands over: it passes the library's layout check, its header is
// the one the reader reported, it is within the page-size limit, and (when
// small) the library converts it without fault. Empty when all is well,
// otherwise what went wrong. A file the readers refuse is no fault.
std::string CheckFileReaders(const uint8_t* data, size_t size);

}  // namespace tonecut::fuzz
