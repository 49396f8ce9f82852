// The command line of the tonecut tool: what the user asked for, checked for
// consistency before any file is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "api/page_options.h"
#include "page_formats.h"

namespace tonecut::tool {

enum class Method { kAdaptive, kGlobal, kFixed, kAuto };
enum class Rule { kColour, kGrey };

struct Options {
  std::vector<std::string> inputs;       // "-" is standard input
  std::optional<std::string> output;     // -o; "-" is standard output
  std::optional<std::string> outputDir;  // -d
  std::optional<formats::OutputFormat> format;  // -f

  Method method = Method::kAdaptive;
  Rule rule = Rule::kColour;
  int32_t shift = 0;      // --shift, with --method global
  int32_t threshold = 0;  // --threshold, with --method fixed: 1 to 15

  // Steps around the conversion (api/page_options.h): --dropout, --flat-share
  // with --method auto, --despeckle.
  ColourDropout dropout = ColourDropout::kNone;
  double flatShare = kDefaultFlatShare;
  int32_t despeckle = 0;

  // --call runs one entry point's behaviour with --mode and --value.
  std::optional<CallKind> call;
  uint32_t mode = 2;
  int32_t value = 0;

  // Given on the command line; the missing ones come from the settings.
  std::optional<int32_t> bwLevel;
  std::optional<int32_t> adjoinDiffLevel;

  unsigned jobs = 0;  // 0: one per processor
  uint64_t maxPixels = formats::kDefaultMaxPixels;  // --max-pixels; 0: no limit
  bool quiet = false;
  bool verbose = false;
  bool info = false;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kUsageError };

// Parses argv[1..argc-1]. On kUsageError `error` holds one line saying what
// is wrong. Every argument is taken as data: nothing is expanded.
ParseOutcome ParseCommandLine(int argc, char** argv, Options* options, std::string* error);

// The page options that the command line stands for.
PageOptions MakePageOptions(const Options& options);

// The name of a dropout choice, as --dropout spells it.
const char* DropoutName(ColourDropout dropout);

// The format the pages are written in: -f, else the extension of -o's file
// name, else BMP.
formats::OutputFormat ChosenOutputFormat(const Options& options);

// The full --help text.
const char* HelpText();

// What this build reads and writes, and which formats it lacks and why, in
// a few lines for --help and --version.
std::string DescribeBuildFormats();

// "bmp, tiff, png, pbm, pdf": the words -f takes, for messages.
std::string OutputFormatList();

// The name of an entry point, as --call spells it.
const char* CallName(CallKind kind);

}  // namespace tonecut::tool
