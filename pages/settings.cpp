/*
 * Checks one set of conversion settings and translates it into the values that a conversion runs
 * with. Check comes first: it stops at the first broken rule and builds its message with the
 * naming helpers, so one rule reads correctly for both the command line and Python.
 * ResolveTuningLevels then settles the two levels, which MakeRequest copies into the library call,
 * while MakePageOptions derives the cleaning steps separately. The automatic method is split
 * between those two: the request looks like an adaptive one, and only the page options say that
 * the method is still to be chosen.
 */
#include "settings.h"

#include <cmath>
#include <cstdio>

namespace tonecut::pages {
namespace {

bool ValidDpi(double dpi) { return std::isfinite(dpi) && dpi >= 1 && dpi <= 100000; }

// Uses %g, so 0.9 reads "0.9" where std::to_string would give "0.900000".
std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string Named(Setting setting, Spelling spelling) {
  for (const SettingName& name : kSettingNames) {
    if (name.setting == setting) return spelling == Spelling::kOptions ? name.option : name.keyword;
  }
  // Reached only by a setting without a row in kSettingNames, so a new Setting needs a row there
  // too.
  return "?";
}

std::string Given(Setting setting, const std::string& value, Spelling spelling) {
  return Named(setting, spelling) + (spelling == Spelling::kOptions ? " " : "=") + value;
}

std::string Chosen(Setting setting, const char* word, Spelling spelling) {
  // A flag takes no word, so it must return before Given would append one.
  if (setting == Setting::kClean) return spelling == Spelling::kOptions ? "--clean" : "clean=True";
  return Given(setting, Word(word, spelling), spelling);
}

std::string Word(const char* word, Spelling spelling) {
  return spelling == Spelling::kOptions ? word : "\"" + std::string(word) + "\"";
}

// Ranges are tested before combinations, so the later rules can rely on values in range. `error`
// is written only on failure.
bool ConversionSettings::Check(std::string* error) const {
  const Spelling s = spelling;
  const auto name = [s](Setting setting) { return Named(setting, s); };
  // The ranges, in the words of the setting.
  if (threshold && (*threshold < 1 || *threshold > 15)) {
    *error =
        name(Setting::kThreshold) + " takes a whole number from 1 to 15, not '" + std::to_string(*threshold) + "'";
    return false;
  }
  // The limits are the extremes that still land inside 1 to 14: 18 - 17 = 1 and 3 + 11 = 14.
  if (shift && (*shift < kLeastShift || *shift > kMostShift)) {
    *error = name(Setting::kShift) + " takes a whole number from " + std::to_string(kLeastShift) + " to " +
             std::to_string(kMostShift) + ", not '" + std::to_string(*shift) + "'";
    return false;
  }
  if (despeckle < 0) {
    *error = name(Setting::kDespeckle) + " takes a whole number from 0 to 2147483647, not '" +
             std::to_string(despeckle) + "'";
    return false;
  }
  // The negated form also refuses NaN, for which both comparisons are false.
  if (flatShare && !(*flatShare >= 0.0 && *flatShare <= 1.0)) {
    *error =
        name(Setting::kFlatShare) + " takes a share from 0 to 1, such as 0.9, not '" + Decimal(*flatShare) + "'";
    return false;
  }
  // Two zeros mean that no resolution was given and skip the test; 300 with 0 is refused, because
  // ValidDpi rejects the 0.
  if ((dpiX != 0 || dpiY != 0) && !(ValidDpi(dpiX) && ValidDpi(dpiY))) {
    *error = name(Setting::kDpi) + " takes N or X,Y dots per inch, each from 1 to 100000, not '" + Decimal(dpiX) +
             "," + Decimal(dpiY) + "'";
    return false;
  }

  // The combinations.
  if (call && (method || rule || shift || threshold)) {
    *error = name(Setting::kCall) + " sets the conversion itself; it does not combine with " +
             name(Setting::kMethod) + ", " + name(Setting::kRule) + ", " + name(Setting::kShift) + " or " +
             name(Setting::kThreshold);
    return false;
  }
  if (call && Cleans()) {
    *error = name(Setting::kCall) + " converts exactly as that entry point does; it does not combine with " +
             name(Setting::kDropout) + ", " + name(Setting::kClean) + " or " + name(Setting::kDespeckle);
    return false;
  }
  if (flatShare && UsedMethod() != Method::kAuto) {
    *error = name(Setting::kFlatShare) + " belongs to " + Chosen(Setting::kMethod, "auto", s);
    return false;
  }
  // An empty `call` compares unequal to every kind, so a mode or value without any call is refused
  // here as well.
  if ((mode || value) && call != CallKind::kMakeBinaryImage) {
    *error = name(Setting::kMode) + " and " + name(Setting::kValue) + " belong to " +
             Chosen(Setting::kCall, "MakeBinaryImage", s);
    return false;
  }
  if (shift && UsedMethod() != Method::kGlobal) {
    *error = name(Setting::kShift) + " belongs to " + Chosen(Setting::kMethod, "global", s);
    return false;
  }
  if (UsedMethod() == Method::kFixed && !threshold) {
    *error = Chosen(Setting::kMethod, "fixed", s) + " needs " + Given(Setting::kThreshold, "N", s) + " (1 to 15)";
    return false;
  }
  // A threshold alone does not imply the fixed method: with no method given UsedMethod is
  // adaptive, and the threshold is refused.
  if (threshold && UsedMethod() != Method::kFixed) {
    *error = name(Setting::kThreshold) + " belongs to " + Chosen(Setting::kMethod, "fixed", s);
    return false;
  }
  if (UsedRule() == Rule::kGrey && UsedMethod() != Method::kAdaptive && UsedMethod() != Method::kAuto) {
    *error = Chosen(Setting::kRule, "grey", s) + " works with " + Chosen(Setting::kMethod, "adaptive", s) +
             " or " + Word("auto", s) +
             " only: the library reaches the grey rule through GrayToBinary, which always converts adaptively";
    return false;
  }
  return true;
}

ConversionRequest MakeRequest(const ConversionSettings& settings, const TuningLevels& levels) {
  ConversionRequest request;
  request.adjoinDiffLevel = levels.adjoinDiffLevel;
  request.bwLevel = levels.bwLevel;
  // An explicit call bypasses the method and rule entirely; Check has already refused settings
  // that give both.
  if (settings.call) {
    request.kind = *settings.call;
    if (request.kind == CallKind::kMakeBinaryImage) {
      request.mode = settings.mode.value_or(2);
      request.value = settings.value.value_or(0);
    }
    return request;
  }
  switch (settings.UsedMethod()) {
    case Method::kAdaptive:
    // Shares the adaptive request; MakePageOptions carries the difference in autoMethod.
    case Method::kAuto:
      request.kind = settings.UsedRule() == Rule::kGrey ? CallKind::kGrey : CallKind::kColour;
      break;
    case Method::kGlobal:
      request.kind = CallKind::kMakeBinaryImage;
      request.mode = 0;
      request.value = settings.shift.value_or(0);
      break;
    case Method::kFixed:
      request.kind = CallKind::kMakeBinaryImage;
      request.mode = 1;
      // The fallback 0 is not reached after a successful Check, which requires a threshold for
      // this method.
      request.value = settings.threshold.value_or(0);
      break;
  }
  return request;
}

PageOptions MakePageOptions(const ConversionSettings& settings) {
  PageOptions page;
  page.dropout = settings.dropout;
  page.clean = settings.clean;
  page.checkResult = settings.checkResult;
  page.autoMethod = settings.UsedMethod() == Method::kAuto;
  page.flatShare = settings.UsedFlatShare();
  page.despeckle = settings.despeckle;
  return page;
}

TuningLevels ResolveTuningLevels(const ConversionSettings& settings) {
  TuningLevels levels;
  // Reads both levels if either is missing, so the given ones must be applied afterwards or the
  // read could overwrite them.
  if (!settings.bwLevel || !settings.adjoinDiffLevel) ReadTuningLevels(&levels.adjoinDiffLevel, &levels.bwLevel);
  if (settings.bwLevel) levels.bwLevel = *settings.bwLevel;
  if (settings.adjoinDiffLevel) levels.adjoinDiffLevel = *settings.adjoinDiffLevel;
  return levels;
}

}  // namespace tonecut::pages
