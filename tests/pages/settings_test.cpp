/*
 * Checks how conversion settings are validated, turned into a library request and spelled in
 * messages. The first two tests walk a table: each row starts from default settings, changes
 * fields through a lambda, and compares what Check or MakeRequest makes of them. A refused row
 * goes through Check twice, in the options' wording and then in the keywords'. The last two tests
 * cover the name tables and the helpers that put settings into words, and so pin the exact text a
 * user reads.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tonecut::pages {
namespace {

// Every rule of how the settings combine, and each range: a contradiction is
// refused in the words of the tool's options and in those of the Python
// package's keywords, and what is allowed passes.
TEST(ConversionSettingsTest, CheckHoldsEveryCombinationRule) {
  // A row with an error must also give keywords, because the loop passes both to rfind, which may
  // not get a null pointer. Accepted rows leave both null.
  struct Case {
    const char* name;
    std::function<void(ConversionSettings*)> set;
    const char* error;               // the start of the reason; null: accepted
    const char* keywords = nullptr;  // the same in keywords
  };
  // A shift counts as given even when it is 0, so shift_without_global is refused under the
  // default method. Despeckle differs: beside a call, 0 passes and 3 does not. The whole-number
  // range rows sit one step outside a limit: 16 against 15, 12 against 11 and -1 against 0. With
  // dpiX alone set, the message shows the other half as 0, hence '300,0'.
  const Case kCases[] = {
      {"defaults", [](ConversionSettings*) {}, nullptr},
      {"global_with_shift", [](ConversionSettings* s) { s->method = Method::kGlobal, s->shift = -3; }, nullptr},
      {"fixed_with_threshold", [](ConversionSettings* s) { s->method = Method::kFixed, s->threshold = 9; },
       nullptr},
      {"auto_with_share_and_grey",
       [](ConversionSettings* s) { s->method = Method::kAuto, s->flatShare = 0.5, s->rule = Rule::kGrey; },
       nullptr},
      {"call_with_mode",
       [](ConversionSettings* s) { s->call = CallKind::kMakeBinaryImage, s->mode = 0, s->value = -2; }, nullptr},
      // Given at their defaults, the cleaning steps do not count as cleaning.
      {"call_with_no_dropout", [](ConversionSettings* s) { s->call = CallKind::kColour, s->despeckle = 0; },
       nullptr},
      {"call_with_method", [](ConversionSettings* s) { s->call = CallKind::kGrey, s->method = Method::kAdaptive; },
       "--call sets the conversion itself",
       "call sets the conversion itself; it does not combine with method, rule, shift or threshold"},
      {"call_with_rule", [](ConversionSettings* s) { s->call = CallKind::kGrey, s->rule = Rule::kColour; },
       "--call sets the conversion itself; it does not combine with --method, --rule, --shift or --threshold",
       "call sets the"},
      {"call_with_dropout",
       [](ConversionSettings* s) { s->call = CallKind::kColour, s->dropout = ColourDropout::kRed; },
       "--call converts exactly as that entry point does; it does not combine with --dropout, --clean or "
       "--despeckle",
       "call converts exactly as that entry point does; it does not combine with dropout, clean or despeckle"},
      {"call_with_clean", [](ConversionSettings* s) { s->call = CallKind::kColour, s->clean = true; },
       "--call converts exactly as that entry point does", "call converts"},
      {"call_with_despeckle", [](ConversionSettings* s) { s->call = CallKind::kColour, s->despeckle = 3; },
       "--call converts exactly as that entry point does", "call converts"},
      {"share_without_auto", [](ConversionSettings* s) { s->flatShare = 0.5; },
       "--flat-share belongs to --method auto", "flat_share belongs to method=\"auto\""},
      {"mode_without_make_binary_image", [](ConversionSettings* s) { s->call = CallKind::kColour, s->mode = 1; },
       "--mode and --value belong to --call MakeBinaryImage", "mode and value belong to call=\"MakeBinaryImage\""},
      {"value_without_call", [](ConversionSettings* s) { s->value = 1; },
       "--mode and --value belong to --call MakeBinaryImage", "mode and value belong to"},
      {"shift_without_global", [](ConversionSettings* s) { s->shift = 0; }, "--shift belongs to --method global",
       "shift belongs to method=\"global\""},
      {"fixed_without_threshold", [](ConversionSettings* s) { s->method = Method::kFixed; },
       "--method fixed needs --threshold N (1 to 15)", "method=\"fixed\" needs threshold=N (1 to 15)"},
      {"threshold_without_fixed", [](ConversionSettings* s) { s->threshold = 4; },
       "--threshold belongs to --method fixed", "threshold belongs to method=\"fixed\""},
      {"grey_rule_with_global", [](ConversionSettings* s) { s->method = Method::kGlobal, s->rule = Rule::kGrey; },
       "--rule grey works with --method adaptive or auto only: the library reaches the grey rule through "
       "GrayToBinary, which always converts adaptively",
       "rule=\"grey\" works with method=\"adaptive\" or \"auto\" only: the library reaches"},
      {"threshold_out_of_range", [](ConversionSettings* s) { s->method = Method::kFixed, s->threshold = 16; },
       "--threshold takes a whole number from 1 to 15, not '16'",
       "threshold takes a whole number from 1 to 15, not '16'"},
      {"shift_that_no_page_takes", [](ConversionSettings* s) { s->method = Method::kGlobal, s->shift = 12; },
       "--shift takes a whole number from -17 to 11, not '12'", "shift takes a whole number from -17 to 11"},
      {"negative_despeckle", [](ConversionSettings* s) { s->despeckle = -1; },
       "--despeckle takes a whole number from 0 to 2147483647, not '-1'", "despeckle takes"},
      {"share_above_one", [](ConversionSettings* s) { s->method = Method::kAuto, s->flatShare = 1.5; },
       "--flat-share takes a share from 0 to 1, such as 0.9, not '1.5'", "flat_share takes a share"},
      {"dpi_across_only", [](ConversionSettings* s) { s->dpiX = 300; },
       "--dpi takes N or X,Y dots per inch, each from 1 to 100000, not '300,0'", "dpi takes N or X,Y"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionSettings settings;
    c.set(&settings);
    std::string error;
    const bool accepted = settings.Check(&error);
    if (c.error == nullptr) {
      EXPECT_TRUE(accepted) << error;
    } else {
      EXPECT_FALSE(accepted);
      // With position 0, rfind can match only at the start, so this is a prefix test: it gives 0
      // when error begins with the row's text and npos otherwise. A row may therefore give just
      // the opening words, such as "call sets the".
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      // Only the spelling changes before the second check, so both wordings must come from the
      // same contradiction. The error string is reused too: Check has to replace its content,
      // since text appended after the option wording would fail the prefix test.
      settings.spelling = Spelling::kKeywords;
      EXPECT_FALSE(settings.Check(&error));
      EXPECT_EQ(error.rfind(c.keywords, 0), 0u) << error;
    }
  }
}

// The library call each method stands for: the global and fixed methods are
// MakeBinaryImage modes 0 and 1 with the shift or threshold as the value.
TEST(ConversionSettingsTest, MakeRequestFollowsTheMethod) {
  // The last three fields are what the request should hold. Mode and value are compared for
  // MakeBinaryImage rows alone; in the colour and grey rows the 2 and 0 are not tested.
  struct Case {
    const char* name;
    std::function<void(ConversionSettings*)> set;
    CallKind kind;
    uint32_t mode;
    int32_t value;
  };
  // Without a call, the method picks the kind: adaptive and auto with the grey rule give kGrey,
  // while global and fixed become MakeBinaryImage, so fixed with threshold 9 expects mode 1 and
  // value 9. With the call set directly, mode and value pass through (7 and 3), and left out they
  // become 2 and 0.
  const Case kCases[] = {
      {"adaptive", [](ConversionSettings*) {}, CallKind::kColour, 2, 0},
      {"adaptive_grey", [](ConversionSettings* s) { s->rule = Rule::kGrey; }, CallKind::kGrey, 2, 0},
      {"auto_grey", [](ConversionSettings* s) { s->method = Method::kAuto, s->rule = Rule::kGrey; },
       CallKind::kGrey, 2, 0},
      {"global", [](ConversionSettings* s) { s->method = Method::kGlobal, s->shift = -2; },
       CallKind::kMakeBinaryImage, 0, -2},
      {"fixed", [](ConversionSettings* s) { s->method = Method::kFixed, s->threshold = 9; },
       CallKind::kMakeBinaryImage, 1, 9},
      {"call_default_mode", [](ConversionSettings* s) { s->call = CallKind::kMakeBinaryImage; },
       CallKind::kMakeBinaryImage, 2, 0},
      {"call_mode", [](ConversionSettings* s) { s->call = CallKind::kMakeBinaryImage, s->mode = 7, s->value = 3; },
       CallKind::kMakeBinaryImage, 7, 3},
  };
  // Two different numbers, so that swapped levels would show. They also differ from the library's
  // defaults of 8 and 5, so a request that ignored this argument would fail.
  const TuningLevels levels{6, 7};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionSettings settings;
    c.set(&settings);
    const ConversionRequest request = MakeRequest(settings, levels);
    EXPECT_EQ(request.kind, c.kind);
    if (c.kind == CallKind::kMakeBinaryImage) {
      EXPECT_EQ(request.mode, c.mode);
      EXPECT_EQ(request.value, c.value);
    }
    // The levels must reach the request for each kind, also when global or fixed has turned it
    // into MakeBinaryImage.
    EXPECT_EQ(request.adjoinDiffLevel, 6);
    EXPECT_EQ(request.bwLevel, 7);
  }
}

// Every value of a table is shown by one word that parses back to it; other
// spellings parse too, and messages list each value once.
TEST(ConversionSettingsTest, NameTablesRoundTrip) {
  for (const Name<Method>& name : kMethodNames) {
    Method parsed = Method::kAdaptive;
    ASSERT_TRUE(ParseName(kMethodNames, NameOf(kMethodNames, name.value), &parsed));
    EXPECT_EQ(parsed, name.value);
  }
  // Starting at kColour makes the next check prove that ParseName wrote the result. The spelling
  // "gray" is accepted as input, yet NameOf answers "grey" and the list below shows that word
  // alone. Matching is case-sensitive, so "Grey" is refused.
  Rule rule = Rule::kColour;
  EXPECT_TRUE(ParseName(kRuleNames, "gray", &rule));
  EXPECT_EQ(rule, Rule::kGrey);
  EXPECT_STREQ(NameOf(kRuleNames, Rule::kGrey), "grey");
  EXPECT_FALSE(ParseName(kRuleNames, "Grey", &rule));
  EXPECT_EQ(ListNames(kMethodNames), "adaptive, global, fixed or auto");
  EXPECT_EQ(ListNames(kRuleNames), "colour or grey");
  EXPECT_EQ(ListNames(kDropoutNames), "max, red, green, blue or none");
  EXPECT_EQ(ListNames(kCallNames), "ColorToBinary, GrayToBinary or MakeBinaryImage");
}

// A setting's keyword is its option with "-" as "_"; values are words of
// their table, quoted among keywords; the one flag is True.
TEST(ConversionSettingsTest, EverySettingIsNamedBothWays) {
  for (const SettingName& name : kSettingNames) {
    // Rebuilds the keyword from the option: "--adjoin-diff-level" loses its two leading dashes and
    // becomes "adjoin_diff_level". A table entry whose two names break this pattern fails here.
    std::string keyword = std::string(name.option).substr(2);
    for (char& c : keyword) c = c == '-' ? '_' : c;
    EXPECT_EQ(keyword, name.keyword);
  }
  // Given writes the value as it stands in both spellings, which suits numbers. Chosen, below,
  // puts a table word in double quotes among keywords, so that it reads as a Python string.
  EXPECT_EQ(Given(Setting::kAdjoinDiffLevel, "4", Spelling::kOptions), "--adjoin-diff-level 4");
  EXPECT_EQ(Given(Setting::kAdjoinDiffLevel, "4", Spelling::kKeywords), "adjoin_diff_level=4");
  EXPECT_EQ(Chosen(Setting::kDropout, "max", Spelling::kOptions), "--dropout max");
  EXPECT_EQ(Chosen(Setting::kDropout, "max", Spelling::kKeywords), "dropout=\"max\"");
  EXPECT_EQ(Chosen(Setting::kClean, "", Spelling::kOptions), "--clean");
  EXPECT_EQ(Chosen(Setting::kClean, "", Spelling::kKeywords), "clean=True");
}

}  // namespace
}  // namespace tonecut::pages
