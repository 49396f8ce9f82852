// Sentences for people about a page and about what the library decides for
// it: the route of a conversion, why a page is refused, what is wrong with a
// block's layout. The library decides; these words are made only here, so
// that the tool and the Python package say the same thing.
#pragma once

#include <cstdint>
#include <string>

#include "binarize/route.h"
#include "dib/layout.h"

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
