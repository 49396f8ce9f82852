// The command line of the tonecut tool: what the user asked for, checked for
// consistency before any file is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/convert_page.h"
#include "cleanup/page_options.h"
#include "page_formats.h"

namespace tonecut::tool {

enum class Method { kAdaptive, kGlobal, kFixed, kAuto };
enum class Rule { kColour, kGrey };

struct Options {
  std::vector<std::string> inputs;              // "-" is standard input
  std::optional<std::string> output;            // -o; "-" is standard output
  std::optional<std::string> outputDir;         // -d
  std::optional<formats::OutputFormat> format;  // -f

  Method method = Method::kAdaptive;
  Rule rule = Rule::kColour;
  int32_t shift = 0;      // --shift, with --method global
  int32_t threshold = 0;  // --threshold, with --method fixed: 1 to 15

  // Steps around the conversion (cleanup/page_options.h): --dropout, --flat-share
  // with --method auto, --despeckle.
  ColourDropout dropout = ColourDropout::kNone;
  bool clean = false;  // --clean
  double flatShare = kDefaultFlatShare;
  int32_t despeckle = 0;

  // --call runs one entry point's behaviour with --mode and --value.
  std::optional<CallKind> call;
  uint32_t mode = 2;
  int32_t value = 0;

  // Given on the command line; the missing ones come from the settings.
  std::optional<int32_t> bwLevel;
  std::optional<int32_t> adjoinDiffLevel;

  // --dpi: the output's resolution in dots per inch, across and down; 0:
  // the input's.
  double dpiX = 0;
  double dpiY = 0;

  unsigned jobs = 0;                                // 0: one per processor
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


// Whether `path` is written as a stream rather than a named file: "-", a
// path to the file that standard output is (/dev/stdout), a character
// device, a FIFO or a socket. Its name says nothing of a format.
bool IsStreamOutput(const std::string& path);

// The format that every output is written in when the command line says:
// -f, else the extension of -o's file name; none for -d and for a stream
// output without -f, where each output keeps its input's format
// (KeptFormat).
std::optional<formats::OutputFormat> FixedOutputFormat(const Options& options);

// The output format that keeps an input's format where it holds 1-bit pages:
// BMP, TIFF and PNG stay; PNM becomes PBM; JPEG becomes TIFF (Group 4), or
// BMP in a build without libtiff; anything else BMP.
formats::OutputFormat KeptFormat(formats::PageFormat input);

// The format of the output of the input file at `input`, judged from its
// first bytes when the command line does not fix it; BMP for standard input,
// for what is not a regular file, and for a file that cannot be read (which
// then fails as an input).
formats::OutputFormat OutputFormatForFile(const Options& options, const std::string& input);

// FixedOutputFormat, else BMP.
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
