/*
 * Puts into words what will be done with one page and what came of it. PlanPage settles the action
 * from the page's header and the settings before any pixel is touched, asking CallRoute for the
 * route and turning it into a description. Once the page is converted, DescribeReport words the
 * measured outcome as fragments that each open with "; ", and DescribeWarning builds a full
 * sentence naming the options in force. The functions share no state: each works from its
 * arguments alone.
 */
#include "plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "binarize/route.h"
#include "cleanup/dropout.h"
#include "call_route.h"
#include "describe.h"
#include "dib/layout.h"

namespace tonecut::pages {
namespace {

// The automatic method's part of a page's description: it takes the
// block-adaptive route, or the global one on a page too small for blocks.
std::string DescribeAuto(const Route& route, const ConversionSettings& settings, std::string description) {
  const std::string adaptive = "adaptive: ";
  // The prefix goes because "auto: " takes its place; a description without it is kept whole.
  if (description.compare(0, adaptive.size(), adaptive) == 0) description.erase(0, adaptive.size());
  if (route.kind != RouteKind::kBlocks) return "auto: " + description;
  const std::string share = std::to_string(std::lround(settings.UsedFlatShare() * 100)) + " %";
  const size_t end = description.find(';');
  // The clause goes before the first semicolon, so that "them" still refers to the blocks. With a
  // flat share of 0.5, "adaptive: 6 x 2 blocks of 64 x 64 pixels" becomes "auto: 6 x 2 blocks of
  // 64 x 64 pixels, global when 50 % of them are flat".
  description.insert(end == std::string::npos ? description.size() : end,
                     ", global when " + share + " of them are flat");
  return "auto: " + description;
}

}  // namespace

// The order of the checks matters: the plain copy is settled first, then the route for the page as
// it stands, then a second try as a grey page. Only a refusal under --call carries an error word;
// other plans leave it at its default of -1.
Plan PlanPage(const DibHeader& header, size_t blockSize, const ConversionSettings& settings,
              const TuningLevels& levels) {
  const ConversionRequest request = MakeRequest(settings, levels);
  // Without --call, 1-bit pages pass through unchanged whatever the method.
  if (!settings.call && CopiedAsIs(header, blockSize)) {
    Route copy;
    copy.kind = RouteKind::kCopy;
    return {Action::kCopy, DescribeRoute(copy)};
  }
  Route route = CallRoute(header, blockSize, request);
  // With dropout a colour page of any depth becomes an 8-bit grey page first;
  // a 24-bit page without colour is then refused by the conversion itself.
  const bool greyFirst = settings.dropout != ColourDropout::kNone || settings.clean;
  if (!settings.call && greyFirst && route.refusal == Refusal::kDepth && DropoutReads(header)) {
    const DibHeader grey = DropoutPageHeader(header);
    // The block size is worked out from the grey header, since `blockSize` belongs to the original
    // page. A negative size is raised to 0 first, as the cast to size_t would turn it into a huge
    // one.
    route = CallRoute(grey, static_cast<size_t>(std::max<int64_t>(MeasureDib(grey).copyBytes, 0)), request);
  }
  std::string description = DescribeRoute(route);
  // Stays empty under --call, and is added only to a page that is converted: a copy or a refusal
  // takes none of these steps. Clean with a despeckle of 4 gives "; clean; despeckle 4".
  std::string steps;
  if (!settings.call && settings.dropout != ColourDropout::kNone) {
    steps += std::string("; dropout ") + NameOf(kDropoutNames, settings.dropout);
  }
  if (!settings.call && settings.clean) steps += "; clean";
  if (!settings.call && settings.despeckle > 0) steps += "; despeckle " + std::to_string(settings.despeckle);
  const bool automatic = !settings.call && settings.UsedMethod() == Method::kAuto;
  switch (route.kind) {
    case RouteKind::kCopy: return {Action::kCopy, description};
    case RouteKind::kGlobal:
    case RouteKind::kBlocks:
      return {Action::kConvert, (automatic ? DescribeAuto(route, settings, description) : description) + steps};
    case RouteKind::kRefuse: break;
  }
  if (settings.call) return {Action::kRefuse, description, route.errorWord};
  // A depth that only the grey rule refuses: say which option converts it.
  if (route.refusal == Refusal::kDepth && request.kind == CallKind::kGrey) {
    // Asks again with only the kind of call changed, so a different answer is due to the grey rule
    // and not to the page.
    ConversionRequest colour = request;
    colour.kind = CallKind::kColour;
    if (CallRoute(header, blockSize, colour).refusal != Refusal::kDepth) description += "; use --rule colour";
  }
  return {Action::kRefuse, description};
}

std::string DescribeReport(const PageReport& report, const ConversionSettings& settings) {
  // A page copied as it was took none of the steps.
  if (report.copied) return "";
  std::string text;
  // The block count must be above 0 because the share divides by it. With 3 of 12 blocks flat and
  // a flat share of 0.5 the text reads "3 of 12 blocks flat (25.0 %, flat share 50 %)".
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
  if (report.cleaned) {
    const CleanMeasure& m = report.measure;
    char cleaned[160];
    // Gain, median and dark quantile are told only for a page with text-like contrast; without it
    // the page was left alone and the paper level is all that is given.
    if (m.textContrast) {
      std::snprintf(cleaned, sizeof cleaned, "; cleaned: paper %d, gain %.2f (median %d, 1 %% quantile %d)",
                    m.paperLevel, m.Gain(), m.median, m.darkLevel);
    } else {
      std::snprintf(cleaned, sizeof cleaned, "; cleaned: paper %d, left alone (no text-like contrast)",
                    m.paperLevel);
    }
    text += cleaned;
  }
  if (settings.dropout != ColourDropout::kNone && !report.droppedColour) text += "; no colour to drop";
  if (settings.despeckle > 0) text += "; " + std::to_string(report.specksRemoved) + " speck pixels removed";
  return text;
}

std::string DescribeWarning(const PageReport& report, const ConversionSettings& settings,
                            const TuningLevels& levels) {
  if (report.warning == PageWarning::kNone) return "";
  const Method method = settings.UsedMethod();
  std::string named = std::string("--method ") + NameOf(kMethodNames, method);
  // A shift is named only for the global method, and an unset one counts as 0, which goes
  // unmentioned.
  if (method == Method::kGlobal && settings.shift.value_or(0) != 0)
    named += " --shift " + std::to_string(*settings.shift);
  if (method == Method::kFixed) named += " --threshold " + std::to_string(settings.threshold.value_or(0));
  named += ", BWLevel " + std::to_string(levels.bwLevel);
  const bool usesMargin = method == Method::kAdaptive || method == Method::kAuto;
  if (usesMargin) named += ", AdjoinDiffLevel " + std::to_string(levels.adjoinDiffLevel);
  if (settings.dropout != ColourDropout::kNone)
    named += std::string(", --dropout ") + NameOf(kDropoutNames, settings.dropout);
  if (settings.despeckle > 0) named += ", --despeckle " + std::to_string(settings.despeckle);

  if (settings.clean) named += ", --clean";
  // --clean makes faint, tinted and shadowed pages readable: the hint for
  // both kinds of degenerate page when it was not used.
  const std::string tryClean = settings.clean ? "" : "; try --clean";
  if (report.warning == PageWarning::kNearlyBlank) {
    return "warning: came out nearly blank although it has text-like contrast (" + named + ")" + tryClean;
  }
  char black[32];
  // A report without pixels gives a share of 0 instead of a division by zero; 45 ink pixels of 60
  // come out as "75 %".
  const double share =
      report.pixels > 0 ? static_cast<double>(report.inkPixels) / static_cast<double>(report.pixels) : 0.0;
  std::snprintf(black, sizeof black, "%.0f %%", 100.0 * share);
  std::string hint;
  // At most one hint is given, the margin's first. With the adaptive method, AdjoinDiffLevel 4 and
  // BWLevel 7, only the AdjoinDiffLevel hint appears; --clean is suggested when neither level
  // explains the black.
  if (usesMargin && levels.adjoinDiffLevel <= 5) {
    hint = "; AdjoinDiffLevel 5 and below turn the paper's noise into specks";
  } else if (levels.bwLevel > 5) {
    hint = "; BWLevel above 5 darkens every threshold";
  }
  if (hint.empty()) hint = tryClean;
  return "warning: " + std::string(black) + " of the page came out black (" + named + ")" + hint;
}

// Zero is worded as a failure here, not as success. The texts are string literals, so the pointer
// stays valid and must not be freed.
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

}  // namespace tonecut::pages
