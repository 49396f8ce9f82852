// The threshold choice of the global method, apart from the page so that it
// can be checked from histograms alone.
#pragma once

#include <cstdint>

namespace tonecut {

// The threshold (before the BW bias) that the global method uses for a page
// of width x height pixels with the level histogram `counts`.
// A `fixedThreshold` of 1 to 15 is used as it is; any other non-zero value
// gives 8; neither is shifted by `thresholdOffset`, and `counts` is not read
// (it may be null then). A `fixedThreshold` of 0 selects the automatic rule:
// with M the mean level less one, truncated, and f the darkest level present,
// f + 3 when M is below it (not capped), otherwise M capped at 13; then
// shifted by `thresholdOffset` only when the shifted value lies from 1 to 14.
// A page without pixels (width or height below 1) has no mean and no darkest
// level; it gets 18 before the shift, which is immaterial since the pass
// writes nothing there.
int32_t ChooseGlobalThreshold(const uint32_t* counts, int32_t width, int32_t height, int32_t fixedThreshold,
                              int32_t thresholdOffset);

}  // namespace tonecut
