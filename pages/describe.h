// Sentences for people about a page and about what is decided for it: the
// route of a conversion, why a page is refused, what is wrong with a block's
// layout, what the front ends' steps did and when a result looks wrong. The
// library and the front ends decide; these words are made only here, so that
// the tool and the Python package say the same thing.
#pragma once

#include <cstdint>
#include <string>

#include "binarize/route.h"
#include "cleanup/page_options.h"
#include "dib/layout.h"
#include "formats/page_formats.h"
#include "platform/platform.h"
#include "settings.h"

namespace tonecut {

// A whole number with thousands apart, as people read large sizes: 2,096,640.
std::string Number(int64_t value);

// A short reason in plain words ("top-down bitmaps are not supported").
const char* DescribeLayoutProblem(LayoutProblem problem);

// Why the library refuses a page, for a route of kind kRefuse ("the block
// width of 32,816 pixels does not fit ..."); "refused" for any other route.
std::string DescribeRefusal(const Route& route);

// The route in plain words: "adaptive: 3 x 2 blocks of 64 x 64 pixels;
// BWLevel 5, AdjoinDiffLevel 8", "copy: already 1-bit", or for a refusal the
// reason alone.
std::string DescribeRoute(const Route& route);

}  // namespace tonecut

namespace tonecut::pages {

// "1 page", "2 pages": a count and its noun, singular for one.
std::string Count(int64_t count, const std::string& noun);

// The automatic method's part of a page's route in words: it takes the
// block-adaptive route, or the global one on a page too small for blocks.
// `description` is DescribeRoute of `route`.
std::string DescribeAutoRoute(const Route& route, const ConversionSettings& settings, std::string description);

// The front ends' own steps that a page takes, as text to append to its
// route: "; dropout max; clean; despeckle 4", or empty.
std::string DescribeSteps(const ConversionSettings& settings);

// What the page options did to one converted page, for -v and --info, as
// text to append to its route: the automatic method's choice and the share
// that decided it, whether there was colour to drop, the speck pixels
// removed. Empty when no option applies.
std::string DescribeReport(const PageReport& report, const ConversionSettings& settings);

// The warning for a plainly degenerate result, naming the settings that gave
// it, or empty when the result looks like a page.
std::string DescribeWarning(const PageReport& report, const ConversionSettings& settings,
                            const TuningLevels& levels);

// A page as --info shows it: "384 x 191, 8 bits, uncompressed, 40-byte
// header, 300 x 300 dpi". Compression and header size belong to BMP files
// (`format`); decoded pages have neither.
std::string DescribePage(const DibHeader& header, formats::PageFormat format);

// The page's resolution: "300 x 300 dpi", "50.8 x 50.8 dpi" (a whole
// number where the header holds one rounded to pixels per metre, else the
// exact value), or "resolution not set" with what a PDF takes then.
std::string DescribeResolution(const DibHeader& header);

// "uncompressed", "RLE8", "RLE4", "bit fields", or "compression N".
std::string DescribeCompression(const DibHeader& header);

// What is doubtful about the resolution that a page of `header` gets in a
// file of `format`, for a warning: empty for a format other than PDF and
// TIFF, or for a resolution that scans have (100 to 2,400 dpi); otherwise
// what the file makes of it: "no resolution: the PDF page takes 300 dpi
// (8.27 x 11.69 in)", "72 x 72 dpi, which no scan has: the PDF page is
// 34.44 x 48.72 in", "no resolution: the TIFF page is written without one".
std::string DescribeDoubtfulResolution(formats::OutputFormat format, const DibHeader& header);

// The meaning of an error word, for a call that returned no page.
const char* DescribeErrorWord(WORD err);

}  // namespace tonecut::pages
