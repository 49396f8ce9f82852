/*
 * Turns the tool's command line into an Options, or into one line of error text. ParseCommandLine
 * walks the arguments once; for an option it looks up an entry in a constant table, checks the
 * value as the entry says and calls the entry's store function, which writes to the Options. A
 * name the table lacks goes to a search for the nearest one in the same table. After the last
 * argument the conversion settings are checked, then the tool's own rules on inputs and outputs.
 * The first failure ends the parse, so the Options may be partly filled by then.
 */
#include "options.h"

#include "files/output_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tonecut::tool {
namespace {

// A whole decimal number in [low, high]; "0x" hexadecimal for --mode.
bool ParseNumber(const char* text, long long low, long long high, long long* result) {
  if (text == nullptr || *text == '\0') return false;
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number fail.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 0);
  // Without digits `end` stays at `text`; with trailing characters it stops before the terminator,
  // so "4x" is refused at the x.
  if (errno != 0 || end == text || *end != '\0') return false;
  if (value < low || value > high) return false;
  *result = value;
  return true;
}

// "300" or "300,150": dots per inch across and down, whole or decimal.
bool ParseDpi(const char* text, double* x, double* y) {
  const auto number = [](const std::string& word, double* value) {
    // Only digits and points reach strtod, which by itself would also take signs, exponents, "inf"
    // and "nan". A second comma fails here too: "1,2,3" splits into "1" and "2,3".
    if (word.empty() || word.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(word.c_str(), &end);
    // "1.2.3" stops strtod at the second point and is refused. The value has been written by then,
    // even when the result is false.
    return *end == '\0' && *value >= 1 && *value <= 100000;
  };
  const std::string value = text;
  const size_t comma = value.find(',');
  // A single number serves both directions: "300" sets x and y to 300. "300," has a comma but an
  // empty second word, and is refused.
  if (comma == std::string::npos) return number(value, x) && number(value, y);
  return number(value.substr(0, comma), x) && number(value.substr(comma + 1), y);
}


// The fewest insertions, deletions and replacements that turn `a` into `b`. One row is enough,
// since a cell needs just its left, upper and upper-left neighbours. Two swapped letters cost two
// edits: "--jbos" is 2 away from "--jobs".
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  // Row for an empty `a`: reaching the first j characters of `b` takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` holds the previous row's cell at j - 1. The loop overwrites that cell one step
    // before it is needed, so the old value is saved in `above` and handed on.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The long option nearest to a misspelt one: an option it is the start of
// ("--verb"), else the closest by edits, when that is close enough to be
// a slip (at most a third of its length, and at most 3); "" otherwise.
std::string NearestOption(const std::string& name) {
  // Short options get no suggestion, nor does a bare "--", which is the name left over from
  // "--=x".
  if (name.rfind("--", 0) != 0 || name.size() < 3) return "";
  std::string best;
  // The table is defined further down, so it is reached through OptionTable, which the header
  // declares.
  for (const OptionEntry& entry : OptionTable()) {
    const char* option = entry.longName;
    if (std::string(option).rfind(name, 0) == 0) {
      // "--ver" ends here, as it starts both --version and --verbose; "--verb" starts only the
      // second.
      if (!best.empty()) return "";  // the start of several: no single guess
      best = option;
    }
  }
  if (!best.empty()) return best;
  size_t bestDistance = SIZE_MAX;
  for (const OptionEntry& entry : OptionTable()) {
    const char* option = entry.longName;
    const size_t distance = EditDistance(name, option);
    // The strict comparison leaves a tie with the earlier entry, which is why the table's order
    // matters for suggestions.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = option;
    }
  }
  // The limit counts the letters after the two dashes: "--jobs" has 4, so 4 / 3 + 1 = 2 edits are
  // allowed; "--method" has 6, so 6 / 3 + 1 = 3. Longer names stay at 3.
  return bestDistance <= std::min<size_t>(3, (best.size() - 2) / 3 + 1) ? best : "";
}

// A decimal fraction from 0 to 1.
bool ParseShare(const char* text, double* result) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The range test is written as a negation so that "nan", for which both comparisons are false,
  // is refused as well.
  if (errno != 0 || end == text || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
  *result = value;
  return true;
}


using pages::ConversionSettings;

// An option that names the one output, or its format, given a second time:
// which of the two was meant is the user's to say.
bool GivenTwice(const char* option, const std::string& first, const std::string& second, std::string* error) {
  *error = std::string(option) + " is given twice ('" + first + "' and '" + second + "'); give it once";
  // The result is false in every case, so a store function can return this call directly as its
  // own failure.
  return false;
}

// Whether `path` names nothing at all (as opposed to a file that cannot be read).
bool Missing(const std::string& path) {
  struct stat status {};
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as present.
  // Other errors, such as a directory that may not be searched, do not count as missing.
  return lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// The store of an option that picks one value of a name table:
// "--method is adaptive, global, fixed or auto, not 'x'".
template <typename Value, size_t N>
bool StoreName(const pages::Name<Value> (&table)[N], const char* option, const char* text, Value* value,
               std::string* error) {
  if (pages::ParseName(table, text, value)) return true;
  *error = std::string(option) + " is " + pages::ListNames(table) + ", not '" + text + "'";
  return false;
}

// clang-format off
const std::vector<OptionEntry> kOptions = {
    {"-h", "--help", OptionValue::kNone, 0, 0, nullptr, ParseOutcome::kHelp},
    {nullptr, "--version", OptionValue::kNone, 0, 0, nullptr, ParseOutcome::kVersion},
    {"-q", "--quiet", OptionValue::kNone, 0, 0,
     [](Options* o, const char*, long long, std::string*) {
       o->quiet = true;
       o->settings.checkResult = false;  // -q shows no warnings
       return true;
     }, ParseOutcome::kRun},
    {"-v", "--verbose", OptionValue::kNone, 0, 0,
     [](Options* o, const char*, long long, std::string*) { return o->verbose = true; }, ParseOutcome::kRun},
    {nullptr, "--info", OptionValue::kNone, 0, 0,
     [](Options* o, const char*, long long, std::string*) { return o->info = true; }, ParseOutcome::kRun},
    {"-o", "--output", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       // The optional tells "not given" from "given as an empty name", so a repeat is caught even
       // after an empty first value. -d and -f work the same way; for the other options that take
       // a value, the last one given wins.
       if (o->output) return GivenTwice("-o", *o->output, text, error);
       o->output = text;
       return true;
     }, ParseOutcome::kRun},
    {"-d", "--output-dir", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       if (o->outputDir) return GivenTwice("-d", *o->outputDir, text, error);
       o->outputDir = text;
       return true;
     }, ParseOutcome::kRun},
    {"-f", "--format", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       if (o->format) return GivenTwice("-f", formats::OutputFormatName(*o->format), text, error);
       // kBmp is only a starting value for the parser to overwrite; o->format changes after the
       // name is recognised.
       formats::OutputFormat format = formats::OutputFormat::kBmp;
       if (!formats::ParseOutputFormat(text, &format)) {
         *error = "-f is one of " + formats::OutputFormatList() + ", not '" + std::string(text) + "'";
         return false;
       }
       o->format = format;
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--dpi", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       // ParseDpi writes straight into the settings, so a bad second number can leave dpiX
       // changed. The parse ends with a usage error in that case.
       if (ParseDpi(text, &o->settings.dpiX, &o->settings.dpiY)) return true;
       *error = "--dpi takes N or X,Y dots per inch, each from 1 to 100000, not '" + std::string(text) + "'";
       return false;
     }, ParseOutcome::kRun},
    {"-j", "--jobs", OptionValue::kNumber, 1, 1024,
     [](Options* o, const char*, long long number, std::string*) {
       // The entry's range of 1 to 1024 is checked before this runs, so the cast loses nothing. A
       // typed 0 is refused, which leaves 0 to mean that -j was not given.
       o->jobs = static_cast<unsigned>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--max-pixels", OptionValue::kNumber, 0, LLONG_MAX,
     [](Options* o, const char*, long long number, std::string*) {
       // The lower limit of 0 keeps negative numbers away from this cast to an unsigned type.
       o->settings.maxPixels = static_cast<uint64_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--method", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       pages::Method method = pages::Method::kAdaptive;
       if (!StoreName(pages::kMethodNames, "--method", text, &method, error)) return false;
       o->settings.method = method;
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--rule", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       pages::Rule rule = pages::Rule::kColour;
       if (!StoreName(pages::kRuleNames, "--rule", text, &rule, error)) return false;
       o->settings.rule = rule;
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--shift", OptionValue::kNumber, pages::kLeastShift, pages::kMostShift,
     [](Options* o, const char*, long long number, std::string*) {
       o->settings.shift = static_cast<int32_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--threshold", OptionValue::kNumber, 1, 15,
     [](Options* o, const char*, long long number, std::string*) {
       o->settings.threshold = static_cast<int32_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--bw-level", OptionValue::kNumber, INT32_MIN, INT32_MAX,
     [](Options* o, const char*, long long number, std::string*) {
       // The entry's limits are those of int32_t, so the cast cannot cut a value short.
       o->settings.bwLevel = static_cast<int32_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--adjoin-diff-level", OptionValue::kNumber, INT32_MIN, INT32_MAX,
     [](Options* o, const char*, long long number, std::string*) {
       o->settings.adjoinDiffLevel = static_cast<int32_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--call", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       CallKind call = CallKind::kColour;
       if (!StoreName(pages::kCallNames, "--call", text, &call, error)) return false;
       o->settings.call = call;
       return true;
     }, ParseOutcome::kRun},
    // The entry point takes an unsigned mode; -1 is accepted as its 32-bit pattern.
    {nullptr, "--mode", OptionValue::kNumber, INT32_MIN, UINT32_MAX,
     [](Options* o, const char*, long long number, std::string*) {
       // The cast works modulo 2^32: -1 becomes 4294967295, the same value as when 4294967295 is
       // typed.
       o->settings.mode = static_cast<uint32_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--value", OptionValue::kNumber, INT32_MIN, INT32_MAX,
     [](Options* o, const char*, long long number, std::string*) {
       o->settings.value = static_cast<int32_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--dropout", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       return StoreName(pages::kDropoutNames, "--dropout", text, &o->settings.dropout, error);
     }, ParseOutcome::kRun},
    {nullptr, "--despeckle", OptionValue::kNumber, 0, INT32_MAX,
     [](Options* o, const char*, long long number, std::string*) {
       o->settings.despeckle = static_cast<int32_t>(number);
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--flat-share", OptionValue::kText, 0, 0,
     [](Options* o, const char* text, long long, std::string* error) {
       double share = 0;
       if (!ParseShare(text, &share)) {
         *error = "--flat-share takes a share from 0 to 1, such as 0.9, not '" + std::string(text) + "'";
         return false;
       }
       o->settings.flatShare = share;
       return true;
     }, ParseOutcome::kRun},
    {nullptr, "--clean", OptionValue::kNone, 0, 0,
     [](Options* o, const char*, long long, std::string*) { return o->settings.clean = true; }, ParseOutcome::kRun},
};
// clang-format on

const OptionEntry* FindOption(const std::string& name) {
  for (const OptionEntry& entry : kOptions) {
    // Names must match whole. The null test comes first because comparing a std::string with a
    // null pointer would read through it.
    if (name == entry.longName || (entry.shortName != nullptr && name == entry.shortName)) return &entry;
  }
  return nullptr;
}

// The tool's own rules, once the settings hold together.
bool CheckToolOptions(const Options& options, std::string* error) {
  if (options.quiet && options.verbose) {
    *error = "-q (no messages but errors) and -v (a line for every page) contradict each other";
    return false;
  }
  if (options.inputs.empty()) {
    *error = "no input given";
    return false;
  }
  int stdinCount = 0;
  for (const std::string& input : options.inputs) stdinCount += input == "-" ? 1 : 0;
  if (stdinCount > 1) {
    *error = "standard input (-) can be read only once";
    return false;
  }
  // --info leaves here, so the output rules below do not apply to it and it may have several
  // inputs.
  if (options.info) {
    if (options.output || options.outputDir || options.format) {
      *error = "--info converts nothing; it takes no -o, -d or -f";
      return false;
    }
    return true;
  }
  if (options.output && options.outputDir) {
    *error = "give either -o OUTPUT or -d OUTDIR, not both";
    return false;
  }
  if (!options.output && !options.outputDir) {
    // "tonecut in.png out.png": the last name is an output that -o was left out of.
    const std::string& last = options.inputs.back();
    formats::OutputFormat format = formats::OutputFormat::kBmp;
    // A forgotten -o is suspected only when another input comes before the last name. With "in.png
    // out.png" the hint appears if out.png is not on disk; a single missing name gets the general
    // message below.
    if (options.inputs.size() > 1 && formats::OutputFormatFromPath(last, &format) && Missing(last)) {
      *error = last + " does not exist; to write it, use -o " + last;
      return false;
    }
    *error = "no output given: use -o OUTPUT for one input or -d OUTDIR for several";
    return false;
  }
  const std::optional<formats::OutputFormat> fixed = FixedOutputFormat(options);
  // An empty name is let through here, so that a lone input with -o "" reaches the plainer "-o
  // needs a file name" below.
  if (options.output && !options.output->empty() && !pages::IsStreamOutput(*options.output) && !fixed) {
    *error = "cannot tell the format of '" + *options.output + "' from its name: end it in .bmp, .tif, .tiff, " +
             ".png, .pbm or .pdf, or give -f " + formats::OutputFormatList();
    return false;
  }
  // !fixed is tested first because *fixed must not be read when it is empty. That is the case for
  // a stream output without -f, hence the "(give -f)" wording.
  if (options.output && options.inputs.size() > 1 && (!fixed || !formats::HoldsManyPages(*fixed))) {
    *error = "several inputs go into one output only as tiff, pdf or pbm" +
             std::string(fixed ? ", not " + std::string(formats::OutputFormatName(*fixed)) : " (give -f)") +
             "; use -d OUTDIR for a file each";
    return false;
  }
  if (options.outputDir && stdinCount > 0) {
    *error = "standard input (-) has no name to write under in OUTDIR; use -o OUTPUT";
    return false;
  }
  // "--output=" stores an empty string, and an optional that holds an empty string still counts as
  // given in the tests above.
  if (options.output && options.output->empty()) {
    *error = "-o needs a file name";
    return false;
  }
  if (options.outputDir && options.outputDir->empty()) {
    *error = "-d needs a directory name";
    return false;
  }
  // With -d and no -f no format is fixed yet, so this test is passed over.
  if (fixed && !formats::CanWrite(*fixed)) {
    *error = std::string("this build cannot write ") + formats::OutputFormatName(*fixed) + " (built without " +
             (*fixed == formats::OutputFormat::kPng ? "libpng" : "libtiff") + ")";
    return false;
  }
  return true;
}

}  // namespace

// The vector is built during static initialisation, so the initialiser of a global in another
// source file must not rely on it.
const std::vector<OptionEntry>& OptionTable() { return kOptions; }

std::optional<formats::OutputFormat> FixedOutputFormat(const Options& options) {
  // The pages:: qualifier matters: it picks the function of that namespace instead of calling this
  // one again. Without -o it is given an empty name.
  return pages::FixedOutputFormat(options.format, options.output.value_or(""));
}

// Expects a fresh Options: inputs are appended, and an -o, -d or -f already present counts as the
// first of two. `next` moves past an argument as it is read, and once more when the option's value
// is an argument of its own.
ParseOutcome ParseCommandLine(int argc, char** argv, Options* options, std::string* error) {
  bool optionsEnded = false;
  for (int next = 1; next < argc;) {
    const char* argument = argv[next++];
    // A lone "-" is an input, and so is an empty argument, whose first character is not a dash.
    // After "--" even "-q" is a file name.
    if (optionsEnded || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
      options->inputs.emplace_back(argument);
      continue;
    }
    if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
      continue;
    }

    // Split "--name=value" and "-xvalue". Short options bundle as in GNU
    // tools: "-qj4" is -q, then -j 4; flags first, then at most one option
    // that takes the rest of the word, or the next argument, as its value.
    std::string name = argument;
    const char* attached = nullptr;
    const OptionEntry* entry = nullptr;
    if (argument[1] == '-') {
      // The first '=' splits the word, so "--output=a=b" gives the value "a=b". Short options have
      // no such split: "-o=x" gives "=x".
      if (const char* equals = std::strchr(argument, '=')) {
        name.assign(argument, static_cast<size_t>(equals - argument));
        attached = equals + 1;
      }
      entry = FindOption(name);
    } else {
      // For "-qj4", q is a flag with "j4" behind it, so it is stored here and the loop goes on; j
      // takes a value, so the loop stops with "4" attached. The last flag of a bundle also stops
      // the loop, and is stored by the common code below.
      for (const char* letter = argument + 1;; ++letter) {
        name = std::string("-") + *letter;
        attached = letter[1] != '\0' ? letter + 1 : nullptr;
        entry = FindOption(name);
        // `ends` has to be tested before any store call, because the entries of --help and
        // --version have a null store.
        if (entry == nullptr || entry->ends != ParseOutcome::kRun || entry->value != OptionValue::kNone ||
            attached == nullptr) {
          break;
        }
        if (!entry->store(options, nullptr, 0, error)) return ParseOutcome::kUsageError;
      }
    }

    // Help and version return at once, without looking at later arguments or running the final
    // checks. An error in an earlier argument still comes first.
    if (entry != nullptr && entry->ends != ParseOutcome::kRun) return entry->ends;
    // Only a long flag can arrive here with a value attached, as in "--quiet=1"; the loop above
    // uses up the letters behind a short one. For "-qx" the message names both the letter and the
    // word: '-x' in '-qx'.
    if (entry == nullptr || (entry->value == OptionValue::kNone && attached != nullptr)) {
      *error = "unknown option '" + (name == argument ? name : name + "' in '" + argument) + "'";
      const std::string nearest = NearestOption(name);
      if (!nearest.empty()) *error += "; did you mean '" + nearest + "'?";
      return ParseOutcome::kUsageError;
    }
    const char* text = attached;
    // The next argument is taken whatever it looks like, so "--shift -5" and "-o -" work, and "-o
    // -q" names a file "-q".
    if (entry->value != OptionValue::kNone && text == nullptr) {
      if (next >= argc) {
        *error = name + " needs a value";
        return ParseOutcome::kUsageError;
      }
      text = argv[next++];
    }
    long long number = 0;
    // A kText option skips this test and its store function receives the number 0.
    if (entry->value == OptionValue::kNumber && !ParseNumber(text, entry->low, entry->high, &number)) {
      *error = name + " takes a whole number from " + std::to_string(entry->low) + " to " +
               std::to_string(entry->high) + ", not '" + text + "'";
      return ParseOutcome::kUsageError;
    }
    if (!entry->store(options, text, number, error)) return ParseOutcome::kUsageError;
  }
  // The order decides which message is seen: the tool's rules run only if the settings pass, so
  // `error` is written by one of the two.
  if (!options->settings.Check(error) || !CheckToolOptions(*options, error)) return ParseOutcome::kUsageError;
  return ParseOutcome::kRun;
}

}  // namespace tonecut::tool
