// Colour dropout: a colour page made into an 8-bit grey page in which ink of
// one colour turns as light as the paper, before it is converted.
#pragma once

#include "dib/dib_header.h"
#include "platform/platform.h"

namespace tonecut {

enum class ColourDropout {
  kNone,
  kMax,  // each pixel's grey is the largest of its red, green and blue
  kRed,  // ... its red alone: red ink disappears, blue and green darken
  kGreen,
  kBlue,
};

enum class DropoutOutcome {
  kMade,       // the result is the grey page
  kGreyPage,   // the page holds no colour (every pixel's red, green and blue are equal): nothing to drop
  kUntouched,  // not a page this can read (1-bit, another depth, a layout that does not hold its rows, RLE
               // data that cannot be expanded): convert the input as it is, so that it is refused as usual
  kFailed,     // the grey page could not be made: no memory, a lock failed, or it would not fit in 32 bits
};

// The grey page of `dib` (4 or 8 bits with a colour table, 24 bits; RLE4 and
// RLE8 are expanded first): a 40-byte header with the same width, height and
// resolution, a 256-entry grey table (entry i is red, green and blue i) and
// 8-bit rows holding each pixel's chosen channel. An index without a colour
// table entry is black, as the loaders read it. Returns the new unlocked
// block, which the caller owns, with *outcome kMade; otherwise null with the
// reason. `dib` is only read, and its lock count is unchanged on return.
HGLOBAL MakeDropoutPage(HGLOBAL dib, ColourDropout dropout, DropoutOutcome* outcome);

// As MakeDropoutPage, but a page without colour is made too (kMade, never
// kGreyPage): the 8-bit grey page that cleaning and the check of a result
// work on, each pixel's grey by the channel `dropout` names (not kNone).
HGLOBAL MakeGreyPage(HGLOBAL dib, ColourDropout dropout, DropoutOutcome* outcome);

// Whether MakeDropoutPage reads pages of this header's depth (4, 8, 24 bits).
bool DropoutReads(const DibHeader& header);

// The header of the grey page that MakeDropoutPage makes from a page of
// `header`; MeasureDib of it gives the grey page's size.
DibHeader DropoutPageHeader(const DibHeader& header);

}  // namespace tonecut
