// What a front end does with one page: the route that the library decides
// for the settings' request (binarize/route.h, call_route.h), with the
// front end's own steps, in words for --info and -v (describe.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/convert_page.h"
#include "dib/dib_header.h"
#include "settings.h"

namespace tonecut::pages {

enum class Action { kConvert, kCopy, kRefuse };

struct PageRoute {
  Action action = Action::kRefuse;
  // "adaptive: 6 x 2 blocks of 64 x 64 pixels", "global: page smaller than
  // 128 x 128", "copy: already 1-bit", or why the page is refused.
  std::string description;
  // With --call, the error word that the refusal comes back with.
  int errorWord = -1;
};

// Without --call a refused page is never handed to the library; with --call
// it is, and the description explains the error word that comes back.
// `blockSize` is the size of the page's block.
PageRoute ChoosePageRoute(const DibHeader& header, size_t blockSize, const ConversionSettings& settings,
                          const TuningLevels& levels);

}  // namespace tonecut::pages
