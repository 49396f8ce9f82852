// How one page is to be converted, as the tool's options and the Python
// package's keyword arguments say it: one typed set of settings with the
// rules of which of them go together, and the words each choice is spelt
// with. Every front end fills a ConversionSettings and calls Check before
// converting anything; the conversion itself (the library request, the
// cleaning steps, the tuning levels) is derived from it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "cleanup/dropout.h"
#include "cleanup/page_options.h"
#include "formats/page_formats.h"

namespace tonecut::pages {

enum class Method { kAdaptive, kGlobal, kFixed, kAuto };
enum class Rule { kColour, kGrey };

// One spelling of one choice. A table lists every spelling a front end
// accepts; the first spelling of each value is the one it is shown with.
template <typename Value>
struct Name {
  const char* word;
  Value value;
};

// clang-format off
inline constexpr Name<Method> kMethodNames[] = {
    {"adaptive", Method::kAdaptive}, {"global", Method::kGlobal}, {"fixed", Method::kFixed},
    {"auto", Method::kAuto}};
inline constexpr Name<Rule> kRuleNames[] = {
    {"colour", Rule::kColour}, {"color", Rule::kColour}, {"grey", Rule::kGrey}, {"gray", Rule::kGrey}};
inline constexpr Name<ColourDropout> kDropoutNames[] = {
    {"max", ColourDropout::kMax}, {"red", ColourDropout::kRed}, {"green", ColourDropout::kGreen},
    {"blue", ColourDropout::kBlue}, {"none", ColourDropout::kNone}};
inline constexpr Name<CallKind> kCallNames[] = {
    {"ColorToBinary", CallKind::kColour}, {"GrayToBinary", CallKind::kGrey},
    {"MakeBinaryImage", CallKind::kMakeBinaryImage}};
// clang-format on

// The value that `word` spells in `table`, exactly as written; false for a
// word that is not there.
template <typename Value, size_t N>
bool ParseName(const Name<Value> (&table)[N], const std::string& word, Value* value) {
  for (const Name<Value>& name : table) {
    if (word == name.word) {
      *value = name.value;
      return true;
    }
  }
  return false;
}

// The word that `value` is shown with; "?" for a value not in the table.
template <typename Value, size_t N>
const char* NameOf(const Name<Value> (&table)[N], Value value) {
  for (const Name<Value>& name : table) {
    if (name.value == value) return name.word;
  }
  return "?";
}

// The shown word of every value, in the table's order, for messages:
// "adaptive, global, fixed or auto".
template <typename Value, size_t N>
std::string ListNames(const Name<Value> (&table)[N]) {
  std::vector<const char*> shown;
  for (const Name<Value>& name : table) {
    if (NameOf(table, name.value) == name.word) shown.push_back(name.word);  // not another spelling
  }
  std::string list;
  for (size_t i = 0; i < shown.size(); ++i) {
    list += std::string(i == 0 ? "" : i + 1 == shown.size() ? " or " : ", ") + shown[i];
  }
  return list;
}

// The words that messages name the settings with: the tool's options
// ("--method fixed needs --threshold N") or the Python package's keyword
// arguments ("method="fixed" needs threshold=N").
enum class Spelling { kOptions, kKeywords };

// Every setting that a message may name.
enum class Setting {
  kMethod,
  kRule,
  kShift,
  kThreshold,
  kCall,
  kMode,
  kValue,
  kBwLevel,
  kAdjoinDiffLevel,
  kDropout,
  kClean,
  kFlatShare,
  kDespeckle,
  kDpi,
  kMaxPixels
};

// One setting's name as an option and as a keyword.
struct SettingName {
  Setting setting;
  const char* option;
  const char* keyword;
};

// clang-format off
inline constexpr SettingName kSettingNames[] = {
    {Setting::kMethod, "--method", "method"}, {Setting::kRule, "--rule", "rule"},
    {Setting::kShift, "--shift", "shift"}, {Setting::kThreshold, "--threshold", "threshold"},
    {Setting::kCall, "--call", "call"}, {Setting::kMode, "--mode", "mode"}, {Setting::kValue, "--value", "value"},
    {Setting::kBwLevel, "--bw-level", "bw_level"},
    {Setting::kAdjoinDiffLevel, "--adjoin-diff-level", "adjoin_diff_level"},
    {Setting::kDropout, "--dropout", "dropout"}, {Setting::kClean, "--clean", "clean"},
    {Setting::kFlatShare, "--flat-share", "flat_share"}, {Setting::kDespeckle, "--despeckle", "despeckle"},
    {Setting::kDpi, "--dpi", "dpi"}, {Setting::kMaxPixels, "--max-pixels", "max_pixels"}};
// clang-format on

// A setting's name: "--flat-share" or "flat_share".
std::string Named(Setting setting, Spelling spelling);
// A setting with its value, `value` a number or a placeholder ("N"):
// "--threshold 9" or "threshold=9".
std::string Given(Setting setting, const std::string& value, Spelling spelling);
// A setting with one word of its name table: "--method fixed" or
// method="fixed"; the flag --clean is "--clean" or "clean=True" whatever
// the word.
std::string Chosen(Setting setting, const char* word, Spelling spelling);
// A further word of a name table after a Chosen one: "auto" or "\"auto\"".
std::string Word(const char* word, Spelling spelling);

// The global method's shifts that can take effect on some page: its computed
// threshold is 3 to 18, and a shifted one must stay within 1 to 14.
inline constexpr int32_t kLeastShift = -17;
inline constexpr int32_t kMostShift = 11;

// The two tuning levels a conversion runs with.
struct TuningLevels {
  int32_t adjoinDiffLevel = 8;
  int32_t bwLevel = 5;
};

// Every setting of one conversion. An empty optional was not given: the
// conversion then takes the default named beside it, and the combination
// rules know it was not asked for.
struct ConversionSettings {
  std::optional<Method> method;      // adaptive
  std::optional<Rule> rule;          // colour
  std::optional<int32_t> shift;      // 0; with the global method only
  std::optional<int32_t> threshold;  // 1 to 15; needed by the fixed method, with it only
  // One entry point's exact behaviour, with its mode and value (those two
  // for MakeBinaryImage only: mode 2 and value 0 when not given).
  std::optional<CallKind> call;
  std::optional<uint32_t> mode;
  std::optional<int32_t> value;
  // Given levels win; the settings library supplies the others.
  std::optional<int32_t> bwLevel;
  std::optional<int32_t> adjoinDiffLevel;
  // The cleaning steps around the conversion (cleanup/page_options.h).
  ColourDropout dropout = ColourDropout::kNone;
  bool clean = false;               // grey, white paper, ink stretched (cleanup/clean.h)
  std::optional<double> flatShare;  // 0 to 1, kDefaultFlatShare; with the auto method only
  int32_t despeckle = 0;            // 0 or more
  // The output's resolution in dots per inch, across and down, each from 1
  // to 100000; 0 keeps the input's.
  double dpiX = 0;
  double dpiY = 0;
  // Pages of more pixels are refused from their header; 0: no limit.
  uint64_t maxPixels = formats::kDefaultMaxPixels;
  // Whether each result is checked for a plainly degenerate page, for a
  // warning: off where no warning would be shown.
  bool checkResult = true;
  // The words of every message about these settings: of Check, of the
  // warnings and of the reasons a page is refused.
  Spelling spelling = Spelling::kOptions;

  Method UsedMethod() const { return method.value_or(Method::kAdaptive); }
  Rule UsedRule() const { return rule.value_or(Rule::kColour); }
  double UsedFlatShare() const { return flatShare.value_or(kDefaultFlatShare); }
  bool Cleans() const { return dropout != ColourDropout::kNone || clean || despeckle != 0; }

  // Whether the settings make one conversion: every value in its range and
  // no two that contradict each other. False with one line saying what is
  // wrong, in the words of `spelling` ("--shift belongs to --method global",
  // "shift belongs to method="global"").
  bool Check(std::string* error) const;
};

// The library call that the settings stand for.
ConversionRequest MakeRequest(const ConversionSettings& settings, const TuningLevels& levels);

// The cleaning steps that the settings stand for.
PageOptions MakePageOptions(const ConversionSettings& settings);

// The tuning levels of a run: the given ones, the settings library's for the
// others (ReadTuningLevels), the defaults when it has none.
TuningLevels ResolveTuningLevels(const ConversionSettings& settings);

}  // namespace tonecut::pages
