/*
 * Puts into words what the routing, the conversion and the page headers say: why a page is
 * refused, how it is converted, what the options did to it, why its result looks wrong, and what
 * resolution it has. The texts fit together like a chain. DescribeRoute words a route,
 * DescribeAutoRoute edits that very wording, and DescribeSteps and DescribeReport return pieces
 * that start with "; " to be appended to it. DescribeWarning stands apart and carries no page
 * number; ConvertInputPages puts that in front. Nothing here reads pixels or keeps state between
 * calls, so the functions depend on their arguments and not on an order of calls.
 */
#include "describe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "binarize/blocks.h"
#include "binarize/global.h"
#include "dib/dib_header.h"

namespace tonecut {
namespace {

// The bit depths that DepthAccepted lets through, in words.
const char* AcceptedDepths(bool greyRule) { return greyRule ? "4 or 8 bits" : "4, 8 or 24 bits"; }

// The engine bounds both levels at 10 (binarizer.h): a larger one is shown
// with what it acts as.
constexpr int32_t kMostLevel = 10;

// Level 12 reads "BWLevel 12 (acts as 10)", while 10 itself gets no note because it is still
// within the bound. The number asked for stays visible, so users recognise their own setting.
std::string Level(const char* name, int32_t level) {
  return name + (" " + std::to_string(level)) +
         (level > kMostLevel ? " (acts as " + std::to_string(kMostLevel) + ")" : "");
}

// The second level is named just when the route uses it, so that nobody tunes a value that has no
// effect on the page.
std::string DescribeLevels(const Route& route) {
  std::string levels = Level("BWLevel", route.bwLevel);
  if (route.useAdjoin) levels += ", " + Level("AdjoinDiffLevel", route.adjoinDiffLevel);
  return levels;
}

}  // namespace

// The sign is left out while the digits are grouped and put back at the end; counted as a digit,
// it would turn -123 into "-,123".
std::string Number(int64_t value) {
  // Thousands apart, as people read large sizes: 2,096,640.
  std::string digits = std::to_string(value < 0 ? -value : value);
  // Commas go in from the right, so the positions still to come are not moved by those already
  // inserted: 2096640 becomes "2096,640", then "2,096,640". Stopping at 3 keeps a comma from
  // landing in front of the first digit, as in ",640".
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return value < 0 ? "-" + digits : digits;
}

// Each text is a clause without a final stop, since callers put it after a page label or a colon.
// A refusal without a case of its own, kNone included, leaves the switch and reads "refused".
std::string DescribeRefusal(const Route& route) {
  const DibHeader& header = route.header;
  switch (route.refusal) {
    case Refusal::kModeRefused: return "MakeBinaryImage refuses mode 3";
    case Refusal::kLayout: return DescribeLayoutProblem(route.layoutProblem);
    case Refusal::kCannotExpand:
      return std::string("the RLE data cannot be expanded: ") + DescribeLayoutProblem(route.layoutProblem);
    case Refusal::kDepth: {
      const std::string bits = std::to_string(header.biBitCount) + "-bit pages";
      // This catches a depth that is refused by the grey rule alone. Going by the two lists of
      // AcceptedDepths that is 24 bits; a 16-bit page fails both tests and gets the general
      // sentence below, which names the list that applies to it.
      if (route.greyRule && DepthAccepted(header.biBitCount, false)) {
        return bits + " have no colour table for the grey rule, which takes " + AcceptedDepths(true);
      }
      return bits + " are not supported: " + (route.greyRule ? "the grey rule takes " : "the library converts ") +
             AcceptedDepths(route.greyRule) +
             (header.biBitCount == 1 ? "; MakeBinaryImage copies 1-bit pages" : "");
    }
    case Refusal::kLevelImageTooLarge:
      // Widened to 64 bits before the 4 is added: a width of 2,147,483,647 would overflow a 32-bit
      // sum, and this refusal is the one where such sizes turn up.
      return "the page is too large: its working raster of " + Number(int64_t{header.biWidth} + 4) + " x " +
             Number(int64_t{header.biHeight} + 4) + " levels would pass 2 GiB";
    case Refusal::kBlockWidth:
      return "a block width of " + Number(route.geometry.blockWidth) +
             " pixels does not fit the 16-bit block-width field (the block-adaptive method takes pages up to " +
             Number(kMostBlockWidth) + " pixels wide)";
    case Refusal::kBlockRows:
      return Number(route.geometry.blockRows) + " block rows of " + std::to_string(kBlockHeight) +
             " pixels do not fit the 16-bit block-row count (the block-adaptive method takes pages up to " +
             Number(kMostBlockRows) + " rows high)";
    case Refusal::kNone: break;
  }
  return "refused";
}

const char* DescribeLayoutProblem(LayoutProblem problem) {
  switch (problem) {
    case LayoutProblem::kNone: return "no problem";
    case LayoutProblem::kBlockTooSmallForHeader: return "the block is too small for a bitmap header";
    case LayoutProblem::kCoreHeader:
      return "bitmap headers shorter than 40 bytes (such as the 12-byte core header) are not supported";
    case LayoutProblem::kHeaderBeyondBlock: return "the header is larger than the block";
    case LayoutProblem::kNonPositiveWidth: return "the width is not positive";
    case LayoutProblem::kTopDown: return "top-down bitmaps are not supported";
    case LayoutProblem::kZeroHeight: return "the height is zero";
    case LayoutProblem::kColorTableTooLarge: return "the colour table has too many entries";
    case LayoutProblem::kColorTableBeyondBlock: return "the colour table runs past the end of the block";
    case LayoutProblem::kStrideTooLarge: return "the rows are too wide";
    case LayoutProblem::kImageTooLarge: return "the image is too large";
    case LayoutProblem::kPixelsTruncated: return "pixel data is shorter than the header describes";
  }
  return "unknown layout problem";
}

// DescribeAutoRoute relies on the shape of the block text: it starts with "adaptive: ", and its
// first ";" ends the part about the blocks. Change either here and that function must change too.
std::string DescribeRoute(const Route& route) {
  switch (route.kind) {
    case RouteKind::kCopy: return "copy: already 1-bit";
    case RouteKind::kRefuse: return DescribeRefusal(route);
    case RouteKind::kBlocks: {
      const BlockGeometry& g = route.geometry;
      return "adaptive: " + std::to_string(g.blockColumns) + " x " + std::to_string(g.blockRows) + " blocks of " +
             std::to_string(g.blockWidth) + " x " + std::to_string(kBlockHeight) + " pixels; " +
             DescribeLevels(route);
    }
    case RouteKind::kGlobal: break;
  }
  std::string method;
  // Smallness is tested first, so a page too small for blocks is explained by its size whatever
  // threshold the route holds.
  if (route.smallForBlocks) {
    method = "global: page smaller than " + std::to_string(kMinimumBlockPage) + " x " +
             std::to_string(kMinimumBlockPage);
  } else if (route.fixedThreshold == 0) {
    // A fixedThreshold of 0 means that none is fixed and the page's own histogram decides. The
    // shift is therefore worded as a condition: the threshold is not known before the page is
    // converted, and DescribeReport says afterwards if the shift was not made.
    method = "global: threshold from the page's histogram";
    if (route.thresholdOffset != 0) {
      method += ", shifted by " + std::to_string(route.thresholdOffset) + " where the result stays within 1 to 14";
    }
  } else {
    method = "global: fixed threshold " + std::to_string(route.fixedThreshold);
    // The two differ when the value asked for was replaced. The text gives the threshold in use
    // first, then the one asked for, as in "(20 is outside 1 to 15)".
    if (route.fixedAsked != route.fixedThreshold) {
      method += " (" + std::to_string(route.fixedAsked) + " is outside 1 to 15)";
    }
  }
  return method + "; " + DescribeLevels(route);
}

}  // namespace tonecut

namespace tonecut::pages {

// Takes DescribeRoute's text and rewords it for the automatic method. With a flat share of 0.8,
// "adaptive: 20 x 30 blocks of ... pixels; BWLevel 5" becomes "auto: 20 x 30 blocks of ... pixels,
// global when 80 % of them are flat; BWLevel 5". A route without blocks has no such choice left to
// make and just gets "auto: " in front.
std::string DescribeAutoRoute(const Route& route, const ConversionSettings& settings, std::string description) {
  const std::string adaptive = "adaptive: ";
  if (description.compare(0, adaptive.size(), adaptive) == 0) description.erase(0, adaptive.size());
  if (route.kind != RouteKind::kBlocks) return "auto: " + description;
  // Rounded, not cut off: 0.29 * 100 is 28.999... in binary floating point and would otherwise
  // show as 28 %.
  const std::string share = std::to_string(std::lround(settings.UsedFlatShare() * 100)) + " %";
  // The insertion goes before the first ";", next to the blocks that "them" refers to, or at the
  // end when there is none.
  const size_t end = description.find(';');
  description.insert(end == std::string::npos ? description.size() : end,
                     ", global when " + share + " of them are flat");
  return "auto: " + description;
}

std::string DescribeSteps(const ConversionSettings& settings) {
  std::string steps;
  if (settings.dropout != ColourDropout::kNone) {
    steps += std::string("; dropout ") + NameOf(kDropoutNames, settings.dropout);
  }
  if (settings.clean) steps += "; clean";
  if (settings.despeckle > 0) steps += "; despeckle " + std::to_string(settings.despeckle);
  return steps;
}

namespace {

// Whether the global method's shift was asked for and not made on the page:
// the shifted threshold would have left 1 to 14.
bool ShiftNotMade(const PageReport& report, const ConversionSettings& settings) {
  // A shift that was made leaves the two thresholds different, so equal ones with a shift other
  // than 0 show that it was dropped. With threshold 13 and shift 3 the result would be 16, and the
  // page stays at 13. A negative unshiftedThreshold means there is none to compare. A true result
  // also guarantees that settings.shift holds a value, which DescribeReport relies on when it
  // dereferences it.
  return settings.UsedMethod() == Method::kGlobal && settings.shift.value_or(0) != 0 &&
         report.unshiftedThreshold >= 0 && report.pageThreshold == report.unshiftedThreshold;
}

// "a, b or c"
std::string Either(const std::vector<std::string>& choices) {
  // The test for the first item comes before the one for the last, so a single choice stands alone
  // without " or ". An empty list gives an empty text.
  std::string text;
  for (size_t i = 0; i < choices.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  }
  return text;
}

}  // namespace

// The plural just adds an "s" to the end of the noun, so pass nouns that allow it: 1 gives "1
// bit", 0 gives "0 bits".
std::string Count(int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string DescribeReport(const PageReport& report, const ConversionSettings& settings) {
  // A page copied as it was took none of the steps.
  if (report.copied) return "";
  std::string text;
  if (ShiftNotMade(report, settings)) {
    text += "; " + Given(Setting::kShift, std::to_string(*settings.shift), settings.spelling) +
            " not made: it would take the page's threshold " + std::to_string(report.unshiftedThreshold) + " to " +
            std::to_string(report.unshiftedThreshold + *settings.shift) + ", outside 1 to 14";
  }
  // The test for blocks also guards the division below. With 45 of 60 blocks flat the text says
  // "45 of 60 blocks flat (75.0 %, ...".
  if (report.autoDecided && report.blocks > 0) {
    char share[96];
    std::snprintf(share, sizeof share, "%d of %d blocks flat (%.1f %%, flat share %.0f %%)", report.flatBlocks,
                  report.blocks, 100.0 * report.flatBlocks / static_cast<double>(report.blocks),
                  100.0 * settings.UsedFlatShare());
    text += std::string(report.choseGlobal ? "; auto chose global: " : "; auto kept the blocks: ") + share;
    if (report.keptBlocksOnPaper) {
      text += report.measure.textContrast ? ", but the global threshold blackens far more than the page's ink"
                                          : ", but the page has no text-like contrast";
    }
  }
  if (report.thresholdBelowPaper) {
    text +=
        "; too small for blocks, and the computed threshold blackens far more than the page's ink: fixed "
        "threshold " +
        std::to_string(report.pageThreshold) + " instead";
  }
  if (report.cleaned) {
    const CleanMeasure& m = report.measure;
    char cleaned[160];
    // The cleaning step can run and still leave the page alone. Without text-like contrast no gain
    // is applied, so just the paper level is given.
    if (m.textContrast) {
      std::snprintf(cleaned, sizeof cleaned, "; cleaned: paper %d, gain %.2f (median %d, 1 %% quantile %d)",
                    m.paperLevel, m.Gain(), m.median, m.darkLevel);
    } else {
      std::snprintf(cleaned, sizeof cleaned, "; cleaned: paper %d, left alone (no text-like contrast)",
                    m.paperLevel);
    }
    text += cleaned;
  }
  // Dropout is mentioned when it found nothing, but despeckling even when it removed 0 pixels.
  // LearnPageChoices sets despeckle to 0 in the settings it passes here, which keeps that part out
  // of its text.
  if (settings.dropout != ColourDropout::kNone && !report.droppedColour) text += "; no colour to drop";
  if (settings.despeckle > 0) text += "; " + Count(report.specksRemoved, "speck pixel") + " removed";
  return text;
}

// Builds "warning: what happened (method and settings)" and then a hint. The hint is either one
// cause or a list of things to try, not both, because tries is filled only while cause is empty.
std::string DescribeWarning(const PageReport& report, const ConversionSettings& settings,
                            const TuningLevels& levels) {
  if (report.warning == PageWarning::kNone) return "";
  const Method method = settings.UsedMethod();
  const Spelling s = settings.spelling;
  const bool shiftNotMade = ShiftNotMade(report, settings);
  std::string named = Chosen(Setting::kMethod, NameOf(kMethodNames, method), s);
  // The method's own value goes with it: "--method fixed --threshold 9", or
  // as a keyword among keywords, "method="fixed", threshold=9".
  const std::string withMethod = s == Spelling::kOptions ? " " : ", ";
  if (method == Method::kGlobal && settings.shift.value_or(0) != 0) {
    named += withMethod + Given(Setting::kShift, std::to_string(*settings.shift), s) +
             (shiftNotMade ? " (not made on this page)" : "");
  }
  if (method == Method::kFixed)
    named += withMethod + Given(Setting::kThreshold, std::to_string(settings.threshold.value_or(0)), s);
  // The levels come from `levels`, and Level adds the note on what a too large one acts as.
  named += ", " + Level("BWLevel", levels.bwLevel);
  const bool usesMargin = method == Method::kAdaptive || method == Method::kAuto;
  if (usesMargin) named += ", " + Level("AdjoinDiffLevel", levels.adjoinDiffLevel);
  if (settings.dropout != ColourDropout::kNone)
    named += ", " + Chosen(Setting::kDropout, NameOf(kDropoutNames, settings.dropout), s);
  if (settings.despeckle > 0) named += ", " + Given(Setting::kDespeckle, std::to_string(settings.despeckle), s);
  if (settings.clean) named += ", " + Chosen(Setting::kClean, "", s);

  // A level the user set explains the page; otherwise what to try, as fits
  // the method: cleaning makes faint, tinted and shadowed pages readable, the
  // automatic method gives faint ink the global threshold, the global one
  // moves by its shift, and a colour page's tinted paper goes with dropout.
  const bool blank = report.warning == PageWarning::kNearlyBlank;
  std::string cause;
  // The first match wins: a black page with AdjoinDiffLevel 4 and BWLevel 7 is put down to the
  // first alone. A nearly blank page skips this test, since a small margin adds specks and does
  // not remove ink. BWLevel 5 is neutral and is blamed for neither result.
  if (!blank && usesMargin && levels.adjoinDiffLevel <= 5) {
    cause = "AdjoinDiffLevel 5 and below turn the paper's noise into specks";
  } else if (!blank && levels.bwLevel > 5) {
    cause = "BWLevel above 5 darkens every threshold";
  } else if (blank && levels.bwLevel < 5) {
    cause = "BWLevel below 5 lightens every threshold";
  }
  std::vector<std::string> tries;
  if (cause.empty() && method == Method::kFixed) {
    // A higher threshold turns more of the page black, hence higher for a blank page and lower for
    // a black one.
    tries.push_back((blank ? "a higher " : "a lower ") + Named(Setting::kThreshold, s));
  } else if (cause.empty() && !blank && report.unsupportedOnSmallPage && method == Method::kAdaptive) {
    // Too small for blocks: neither dropout nor a shift helps, the automatic
    // method and the cleaning step take a threshold the page supports.
    tries.push_back(Chosen(Setting::kMethod, "auto", s));
    if (!settings.clean) tries.push_back(Chosen(Setting::kClean, "", s));
  } else if (cause.empty()) {
    if (!blank && report.colourPage && settings.dropout == ColourDropout::kNone)
      tries.push_back(Chosen(Setting::kDropout, "max", s));
    if (!settings.clean) tries.push_back(Chosen(Setting::kClean, "", s));
    if (blank && method == Method::kAdaptive) tries.push_back(Chosen(Setting::kMethod, "auto", s));
    // The shift that moves the page's threshold one level, lighter or
    // darker, within the 1 to 14 where a shift is made.
    if (method == Method::kGlobal && report.pageThreshold >= 0 && report.unshiftedThreshold >= 0) {
      // A blank page aims one level up, a black one a level down. A black page at 16 aims for 14,
      // the highest level a shift may reach; one at 1 would need 0 and gets no suggestion.
      const int32_t target =
          blank ? std::max(report.pageThreshold + 1, 1) : std::min(report.pageThreshold - 1, 14);
      // The setting counts from the page's own threshold and replaces the present shift, so the
      // difference is taken from the unshifted value. A blank page at 6, shifted by -2 from 8,
      // aims for 7 and is told to try -1, not +1.
      const int32_t moved = target - report.unshiftedThreshold;
      if (target >= 1 && target <= 14 && moved >= kLeastShift && moved <= kMostShift)
        tries.push_back(Given(Setting::kShift, std::to_string(moved), s));
    }
  }
  std::string hint = cause.empty() ? "" : "; " + cause;
  if (!tries.empty()) hint += "; try " + Either(tries);

  if (blank) return "warning: came out nearly blank although it has text-like contrast (" + named + ")" + hint;
  char black[32];
  // A report without pixels gives 0 instead of a division by zero.
  const double share =
      report.pixels > 0 ? static_cast<double>(report.inkPixels) / static_cast<double>(report.pixels) : 0.0;
  std::snprintf(black, sizeof black, "%.0f %%", 100.0 * share);
  return "warning: " + std::string(black) + " of the page came out black (" + named + ")" + hint;
}

// ConvertInputPages uses this for a call to one entry point when the plan did not foresee the
// error word; when it did, the plan's own, more exact description is shown.
const char* DescribeErrorWord(WORD err) {
  switch (err) {
    case 0:
      return "the page was not converted: a bit depth the call does not accept, or no memory for the "
             "working raster";
    case 1: return "the page could not be locked, or its copy could not be made";
    case 101: return "the conversion failed: no memory, or the RLE data could not be expanded";
    default: return "an error word the library does not give";
  }
}

std::string DescribeResolution(const DibHeader& header) {
  if (header.biXPelsPerMeter == 0 && header.biYPelsPerMeter == 0) {
    // Asked of ResolutionWritten with no resolution, so the figure shown is the one that function
    // gives for a PDF and cannot drift from it.
    const double assumed = formats::ResolutionWritten(formats::OutputFormat::kPdf, 0, 0).x;
    return "resolution not set (a PDF takes " + std::to_string(std::lround(assumed)) + " dpi)";
  }
  // A whole number where the header holds one rounded to pixels per metre,
  // else the exact value: 2000 pixels per metre is 50.8 dpi.
  const auto dpi = [](int32_t perMeter) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", formats::DotsPerInch(perMeter));
    std::string shown = text;
    // Two decimals are printed each time, so there is a point to stop at: "300.00" shrinks to
    // "300." and then "300", and "50.80" to "50.8". Without the point, the zeros of 300 itself
    // would be stripped.
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
    return shown;
  };
  return dpi(header.biXPelsPerMeter) + " x " + dpi(header.biYPelsPerMeter) + " dpi";
}

std::string DescribePage(const DibHeader& header, formats::PageFormat format) {
  // The height keeps the header's sign, so a top-down page of 200 rows reads "-200".
  const std::string size = std::to_string(header.biWidth) + " x " + std::to_string(header.biHeight) + ", " +
                           Count(header.biBitCount, "bit") + ", ";
  if (format != formats::PageFormat::kBmp) return size + DescribeResolution(header);
  return size + DescribeCompression(header) + ", " + std::to_string(header.biSize) + "-byte header, " +
         DescribeResolution(header);
}

std::string DescribeCompression(const DibHeader& header) {
  switch (header.biCompression) {
    case kBiRgb: return "uncompressed";
    case kBiRle8: return "RLE8";
    case kBiRle4: return "RLE4";
    case 3: return "bit fields";
    case 6: return "alpha bit fields";
    case 4: return "JPEG";
    case 5: return "PNG";
    default: return "compression " + std::to_string(header.biCompression);
  }
}

// Returns an empty text when there is nothing to doubt: for formats other than PDF and TIFF, and
// when both axes are plausible. One axis out of range is enough for a warning.
std::string DescribeDoubtfulResolution(formats::OutputFormat format, const DibHeader& header) {
  if (format != formats::OutputFormat::kPdf && format != formats::OutputFormat::kTiff) return "";
  const formats::WrittenResolution dpi =
      formats::ResolutionWritten(format, header.biXPelsPerMeter, header.biYPelsPerMeter);
  const auto plausible = [](double value) {
    return value >= formats::kLowestScanDotsPerInch && value <= formats::kHighestScanDotsPerInch;
  };
  // One missing axis counts as no resolution at all, since the page size in inches needs both.
  const bool none = dpi.assumed || dpi.x <= 0 || dpi.y <= 0;
  if (!none && plausible(dpi.x) && plausible(dpi.y)) return "";
  char text[160];
  // Must come before the divisions below: a TIFF without a resolution may have 0 here, and it has
  // no size in inches to tell. A PDF goes on with the resolution assumed for it.
  if (format == formats::OutputFormat::kTiff && none) {
    return "no resolution: the TIFF page is written without one";
  }
  // The size the reader will see, which makes a wrong resolution obvious: 1000 pixels at 10 dpi
  // are 100.00 in. The height may be negative for top-down rows, so its absolute value is used,
  // taken after the conversion to double.
  const double width = header.biWidth / dpi.x, height = std::fabs(double(header.biHeight)) / dpi.y;
  if (none) {
    std::snprintf(text, sizeof text, "no resolution: the PDF page takes %g dpi (%.2f x %.2f in)", dpi.x, width,
                  height);
  } else if (format == formats::OutputFormat::kPdf) {
    std::snprintf(text, sizeof text, "%g x %g dpi, which no scan has: the PDF page is %.2f x %.2f in", dpi.x,
                  dpi.y, width, height);
  } else {
    std::snprintf(text, sizeof text, "%g x %g dpi, which no scan has: the TIFF page says %.2f x %.2f in", dpi.x,
                  dpi.y, width, height);
  }
  return text;
}

}  // namespace tonecut::pages
