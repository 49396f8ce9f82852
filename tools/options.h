// The command line of the tonecut tool: what the user asked for, checked for
// consistency before any file is opened. The conversion's own settings go
// into a ConversionSettings (pages/settings.h), which checks how they
// combine; the rest belongs to the tool: where the pages come from and go,
// how many jobs, what is said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/page_formats.h"
#include "settings.h"

namespace tonecut::tool {

struct Options {
  pages::ConversionSettings settings;
  std::vector<std::string> inputs;              // "-" is standard input
  std::optional<std::string> output;            // -o; "-" is standard output
  std::optional<std::string> outputDir;         // -d
  std::optional<formats::OutputFormat> format;  // -f
  unsigned jobs = 0;                            // 0: one per processor
  bool quiet = false;
  bool verbose = false;
  bool info = false;
};

enum class ParseOutcome { kRun, kHelp, kVersion, kUsageError };

// What follows an option on the command line.
enum class OptionValue {
  kNone,    // a flag
  kText,    // a word: "--method=auto", "-ofile", or the next argument
  kNumber,  // a whole decimal number in [low, high] ("0x" hexadecimal for --mode)
};

// One option of the tool: its names, its value, and where it goes.
struct OptionEntry {
  const char* shortName;  // "-o", or null
  const char* longName;   // "--output"
  OptionValue value;
  long long low;
  long long high;
  // Stores the option: `text` is its value (null for a flag), `number` that
  // value as a number for kNumber. False, with `*error` saying why, for a
  // value it does not take.
  bool (*store)(Options* options, const char* text, long long number, std::string* error);
  // Not kRun: the option ends the parse with this outcome (--help, --version).
  ParseOutcome ends;
};

// Every option, in the order of the suggestions for a misspelt one.
const std::vector<OptionEntry>& OptionTable();

// Parses argv[1..argc-1]: each argument is an input, "--", or an option of
// OptionTable; then checks the settings (ConversionSettings::Check) and the
// tool's own rules. On kUsageError `error` holds one line saying what is
// wrong. Every argument is taken as data: nothing is expanded.
ParseOutcome ParseCommandLine(int argc, char** argv, Options* options, std::string* error);

// The format that every output is written in when the command line says:
// -f, else the extension of -o's file name; none for -d and for a stream
// output without -f, where each output keeps its input's format.
std::optional<formats::OutputFormat> FixedOutputFormat(const Options& options);

}  // namespace tonecut::tool
