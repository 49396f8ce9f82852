// The decoder and encoder of each format, behind page_formats.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_builder.h"
#include "page_formats.h"

namespace tonecut::formats::detail {

// Declared outside the #ifdef blocks, so PNM decoding needs neither libtiff nor libpng.
bool DecodePnm(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                std::string* error);
// Has no error parameter and returns nothing, unlike the TIFF and PNG encoders, so a caller has no
// result to check.
void EncodePbm(const InkPage& page, std::vector<uint8_t>* file);

#ifdef TONECUT_HAVE_TIFF
bool DecodeTiff(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                std::string* error);
// Takes the whole vector in one call because every page goes into one file.
bool EncodeTiff(const std::vector<InkPage>& pages, std::vector<uint8_t>* file, std::string* error);
#endif

#ifdef TONECUT_HAVE_PNG
bool DecodePng(const uint8_t* bytes, size_t size, const DecodeLimits& limits, const PageSink& sink,
                std::string* error);
bool EncodePng(const InkPage& page, std::vector<uint8_t>* file, std::string* error);
#endif

}  // namespace tonecut::formats::detail
