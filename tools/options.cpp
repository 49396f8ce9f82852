#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tonecut::tool {
namespace {

constexpr const char kHelp[] =
    R"(Usage: tonecut [OPTIONS] INPUT -o OUTPUT
       tonecut [OPTIONS] INPUT... -d OUTDIR
       tonecut --info INPUT...

Turns scanned pages into 1-bit black-and-white pages for text recognition.
The width, height, row order and resolution of each page are kept, and
black is ink and white is paper in every output format. Pages that are
already 1-bit are copied unchanged.

INPUT is a page file, or - for standard input (not a terminal). Its format
is recognised from its first bytes, whatever its name:
  BMP    4, 8 or 24 bits per pixel, uncompressed, RLE4 or RLE8; 1 bit
  TIFF   grey, palette, RGB or 1-bit, any compression that libtiff reads;
         every page of a multi-page file
  PNG    grey, palette or RGB; transparency is put on white paper, 16-bit
         samples become 8-bit
  PNM    PBM, PGM and PPM, plain or raw
Each page goes through the same conversion whatever its container, so the
same pixels give the same bits.

The output format is -f FORMAT, else the extension of OUTPUT (.bmp, .tif or
.tiff, .png, .pbm), else BMP:
  bmp    a 1-bit BMP file
  tiff   1 bit per sample, CCITT Group 4, min-is-white, the resolution in
         dots per inch; a multi-page input gives one multi-page file
  png    1-bit grey, the resolution in a pHYs chunk
  pbm    raw PBM (P4); it has no resolution
BMP, PNG and PBM hold one page each: the pages of a multi-page input go to
one file per page, named with -p1, -p2, ... before the extension
(out.png -> out-p1.png, out-p2.png).

With -o the input's pages go to OUTPUT (- for standard output, not a
terminal either). With -d every input goes to OUTDIR under its own name with
the output format's extension (scans/p1.tif -> OUTDIR/p1.bmp); OUTDIR is
created when it is missing (its parent must exist).

Conversion:
  --method adaptive      one threshold per block of 64 x 64 pixels, from the
                         block's own contrast; thin dark strokes next to
                         bright paper are kept as ink. Pages smaller than
                         128 x 128 pixels take one threshold for the whole
                         page. The default.
  --method global        one threshold for the whole page, computed from its
                         histogram of grey levels.
      --shift N          shift that computed threshold by N levels (of 16):
                         positive darkens, negative lightens. The shift is
                         made only when the result stays within 1 to 14,
                         otherwise ignored. Default 0.
  --method fixed --threshold N
                         one fixed threshold N from 1 to 15 for the whole
                         page: pixels whose grey level (0 black to 15 white)
                         is below N become black.
  --method auto          the adaptive method, unless nearly every block is
                         too flat to find its own threshold (faint ink on
                         paper of nearly its shade), in which case the
                         global method. A block is flat when the variance of
                         its 16 grey levels is at most 1.5. Unlike adaptive,
                         the bottom row of blocks also takes each block's own
                         threshold. -v and --info say which was chosen.
      --flat-share X     the share of flat blocks, from 0 to 1, from which
                         --method auto takes the global method. Default 0.95.
  --rule colour          grey level of a pixel = its mean of red, green and
                         blue, in 16 steps. The default.
  --rule grey            grey level = the blue byte of the pixel's colour-table
                         entry, in 16 steps; for 4- and 8-bit grey pages, and
                         with --method adaptive or auto only (the global
                         and fixed methods always use the colour rule).
  --bw-level N           BWLevel: a bias added to every threshold. Higher
                         makes the page darker (more pixels black); 5 is
                         neutral, 10 and above add the most (+5).
  --adjoin-diff-level N  AdjoinDiffLevel: how much brighter paper two pixels
                         away must be for a thin dark stroke to be kept as
                         ink. Lower keeps more strokes: 8 gives a margin of 3
                         levels, 5 gives 0, below 5 darkens flat areas. At 5
                         and below the noise of the paper itself turns into
                         specks over the whole page. Used by --method
                         adaptive and auto only.
                         Without these two options both levels come from the
                         host package's settings library, when it is beside
                         the tool; otherwise BWLevel 5 and AdjoinDiffLevel 8.

Cleaner pages for text recognition (not with --call):
  --dropout max|red|green|blue|none
                         colour dropout: a colour page is first made into a
                         grey page whose grey is the largest of each pixel's
                         red, green and blue (max: coloured stamps, rulings
                         and highlighting turn as light as the paper), or
                         one of them, and converted by the grey rule. Pages
                         without colour convert as they are. It erases
                         coloured text too. Default none.
  --despeckle N          after the conversion, remove every patch of ink
                         (pixels touching at sides or corners) of at most N
                         pixels. Default 0: the page as converted.
A page that comes out more than half black, or without any ink although
it has contrast, is written all the same, with a warning on standard error
that names the settings that gave it (-q silences it).

Library entry points (for checking a host's results):
  --call ColorToBinary | GrayToBinary | MakeBinaryImage
                         convert exactly as that entry point does, and report
                         its error word when it returns no page.
  --mode N               MakeBinaryImage's mode: 0 global shifted by the value,
                         1 fixed threshold value, 2 adaptive (default), 3
                         refused, 4 and up as 2.
  --value N              MakeBinaryImage's value (default 0).

Other options:
  -o OUTPUT              write the one page to OUTPUT.
  -d OUTDIR              write every page into OUTDIR.
  -f, --format FORMAT    write bmp, tiff, png or pbm, whatever the names.
  -j N                   convert N files at once (default: one per processor).
  --max-pixels N         refuse pages of more than N pixels (width x height),
                         from their header, before any memory is taken for
                         them. The default, 600000000, holds an A0 page at
                         600 dpi (19866 x 28087); 0 means no limit. Each
                         job holds one page at a time.
  --info                 convert nothing; for each page of each input print
                         its size, bit depth (as decoded), compression and
                         header size (BMP), resolution and what would be done
                         with it, and why.
  -q, --quiet            no progress line and no warnings, only errors.
  -v, --verbose          one line for every page written, with what was done.
  -h, --help             this text.
  --version              the version.
  --                     every later argument is an input, even if it starts
                         with a dash.

A progress line appears on standard error when it is a terminal: files done
and pages per second for a batch, percent for a single large page.

Outputs are written to a temporary file beside them and renamed into place
once complete, so an existing file is replaced only by a finished page and
left untouched when its page is refused or fails; the new file keeps the old
one's permissions (and owner, when run as root). An output that is a
symbolic link stays one: the file it leads to is replaced. Standard output,
/dev/stdout, devices and FIFOs are written in place once the pages are
complete, and a write error there (a full disk) is reported. An input of
several pages is written only when every one of its pages converts; its
pages are read, converted and written one at a time. An output that is one
of the inputs (by any path) is refused. A page that runs out of memory is
reported as such and the other inputs go on. SIGINT, SIGTERM and SIGHUP
remove the temporary files before the tool ends.

Exit status:
  0  every page converted (or, with --info, every page would be)
  1  some input was refused or failed (over --max-pixels, out of memory,
     ...); the others are written
  2  usage error: nothing was done
  3  some output could not be written

Examples:
  tonecut scan.bmp -o scan-bw.bmp
  tonecut scan.tif -o scan-bw.tif
  tonecut -j 4 -f tiff scans/*.png -d bw/
  tonecut --method fixed --threshold 9 page.bmp -o page-bw.bmp
  tonecut --bw-level 7 - -o - < page.bmp > page-bw.bmp
  tonecut --dropout max --method auto --despeckle 4 scan.png -o clean.png
  tonecut --call MakeBinaryImage --mode 0 --value -2 page.bmp -o out.bmp
  tonecut --info scans/*.tif
)";

// A whole decimal number in [low, high]; "0x" hexadecimal for --mode.
bool ParseNumber(const char* text, long long low, long long high, long long* result) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  if (value < low || value > high) return false;
  *result = value;
  return true;
}

// A decimal fraction from 0 to 1.
bool ParseShare(const char* text, double* result) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
  *result = value;
  return true;
}

struct Parser {
  int argc;
  char** argv;
  int next = 1;
  std::string* error;

  // The value of an option: "--opt=value", "-jvalue", or the next argument.
  const char* TakeValue(const std::string& name, const char* attached) {
    if (attached != nullptr) return attached;
    if (next >= argc) {
      *error = name + " needs a value";
      return nullptr;
    }
    return argv[next++];
  }

  bool TakeNumber(const std::string& name, const char* attached, long long low, long long high,
                  long long* result) {
    const char* text = TakeValue(name, attached);
    if (text == nullptr) return false;
    if (!ParseNumber(text, low, high, result)) {
      *error = name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not '" + text + "'";
      return false;
    }
    return true;
  }
};

}  // namespace

const char* HelpText() { return kHelp; }

formats::OutputFormat ChosenOutputFormat(const Options& options) {
  if (options.format) return *options.format;
  formats::OutputFormat format = formats::OutputFormat::kBmp;
  if (options.output && *options.output != "-" && formats::OutputFormatFromPath(*options.output, &format)) {
    return format;
  }
  return formats::OutputFormat::kBmp;
}

std::string DescribeBuildFormats() {
  using formats::OutputFormat;
  using formats::PageFormat;
  std::string reads, writes, lacks;
  for (PageFormat format :
       {PageFormat::kBmp, PageFormat::kTiff, PageFormat::kPng, PageFormat::kPnm, PageFormat::kJpeg}) {
    if (formats::CanRead(format)) reads += std::string(reads.empty() ? "" : ", ") + formats::PageFormatName(format);
  }
  for (OutputFormat format : formats::kOutputFormats) {
    if (formats::CanWrite(format)) {
      writes += std::string(writes.empty() ? "" : ", ") + formats::OutputFormatName(format);
    }
  }
  const auto lack = [&lacks](const char* what) { lacks += std::string(lacks.empty() ? "" : ", ") + what; };
  if (!formats::CanRead(PageFormat::kTiff)) lack("TIFF and PDF (built without libtiff)");
  if (!formats::CanRead(PageFormat::kPng)) lack("PNG (built without libpng)");
  if (!formats::CanRead(PageFormat::kJpeg)) lack("JPEG (built without libjpeg)");
  std::string text = "Reads " + reads + "; writes " + writes + ".\n";
  if (!lacks.empty()) text += "This build lacks " + lacks + ".\n";
  return text;
}

PageOptions MakePageOptions(const Options& options) {
  PageOptions page;
  page.dropout = options.dropout;
  page.autoMethod = options.method == Method::kAuto;
  page.flatShare = options.flatShare;
  page.despeckle = options.despeckle;
  return page;
}

const char* DropoutName(ColourDropout dropout) {
  switch (dropout) {
    case ColourDropout::kNone: return "none";
    case ColourDropout::kMax: return "max";
    case ColourDropout::kRed: return "red";
    case ColourDropout::kGreen: return "green";
    case ColourDropout::kBlue: return "blue";
  }
  return "?";
}

std::string OutputFormatList() {
  std::string list;
  for (formats::OutputFormat format : formats::kOutputFormats) {
    list += std::string(list.empty() ? "" : ", ") + formats::OutputFormatName(format);
  }
  return list;
}

const char* CallName(CallKind kind) {
  switch (kind) {
    case CallKind::kColour: return "ColorToBinary";
    case CallKind::kGrey: return "GrayToBinary";
    case CallKind::kMakeBinaryImage: return "MakeBinaryImage";
  }
  return "?";
}

ParseOutcome ParseCommandLine(int argc, char** argv, Options* options, std::string* error) {
  Parser parser{argc, argv, 1, error};
  bool methodGiven = false, ruleGiven = false, shiftGiven = false, thresholdGiven = false;
  bool modeGiven = false, valueGiven = false, optionsEnded = false;
  bool flatShareGiven = false, cleanupGiven = false;

  while (parser.next < argc) {
    const char* argument = argv[parser.next++];
    if (optionsEnded || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
      options->inputs.emplace_back(argument);
      continue;
    }
    if (std::strcmp(argument, "--") == 0) {
      optionsEnded = true;
      continue;
    }

    // Split "--name=value" and "-xvalue".
    std::string name = argument;
    const char* attached = nullptr;
    if (argument[1] == '-') {
      if (const char* equals = std::strchr(argument, '=')) {
        name.assign(argument, static_cast<size_t>(equals - argument));
        attached = equals + 1;
      }
    } else if (argument[2] != '\0') {
      name.assign(argument, 2);
      attached = argument + 2;
    }
    const bool flag = attached == nullptr;
    long long number = 0;

    if (name == "-h" || name == "--help") {
      return ParseOutcome::kHelp;
    } else if (name == "--version") {
      return ParseOutcome::kVersion;
    } else if ((name == "-q" || name == "--quiet") && flag) {
      options->quiet = true;
    } else if ((name == "-v" || name == "--verbose") && flag) {
      options->verbose = true;
    } else if (name == "--info" && flag) {
      options->info = true;
    } else if (name == "-o" || name == "--output") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      options->output = value;
    } else if (name == "-d" || name == "--output-dir") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      options->outputDir = value;
    } else if (name == "-f" || name == "--format") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      formats::OutputFormat format = formats::OutputFormat::kBmp;
      if (!formats::ParseOutputFormat(value, &format)) {
        *error = "-f is one of " + OutputFormatList() + ", not '" + std::string(value) + "'";
        return ParseOutcome::kUsageError;
      }
      options->format = format;
    } else if (name == "-j" || name == "--jobs") {
      if (!parser.TakeNumber(name, attached, 1, 1024, &number)) return ParseOutcome::kUsageError;
      options->jobs = static_cast<unsigned>(number);
    } else if (name == "--max-pixels") {
      if (!parser.TakeNumber(name, attached, 0, LLONG_MAX, &number)) return ParseOutcome::kUsageError;
      options->maxPixels = static_cast<uint64_t>(number);
    } else if (name == "--method") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      const std::string method = value;
      if (method == "adaptive") {
        options->method = Method::kAdaptive;
      } else if (method == "global") {
        options->method = Method::kGlobal;
      } else if (method == "fixed") {
        options->method = Method::kFixed;
      } else if (method == "auto") {
        options->method = Method::kAuto;
      } else {
        *error = "--method is adaptive, global, fixed or auto, not '" + method + "'";
        return ParseOutcome::kUsageError;
      }
      methodGiven = true;
    } else if (name == "--rule") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      const std::string rule = value;
      if (rule == "colour" || rule == "color") {
        options->rule = Rule::kColour;
      } else if (rule == "grey" || rule == "gray") {
        options->rule = Rule::kGrey;
      } else {
        *error = "--rule is colour or grey, not '" + rule + "'";
        return ParseOutcome::kUsageError;
      }
      ruleGiven = true;
    } else if (name == "--shift") {
      if (!parser.TakeNumber(name, attached, INT32_MIN, INT32_MAX, &number)) return ParseOutcome::kUsageError;
      options->shift = static_cast<int32_t>(number);
      shiftGiven = true;
    } else if (name == "--threshold") {
      if (!parser.TakeNumber(name, attached, 1, 15, &number)) return ParseOutcome::kUsageError;
      options->threshold = static_cast<int32_t>(number);
      thresholdGiven = true;
    } else if (name == "--bw-level") {
      if (!parser.TakeNumber(name, attached, INT32_MIN, INT32_MAX, &number)) return ParseOutcome::kUsageError;
      options->bwLevel = static_cast<int32_t>(number);
    } else if (name == "--adjoin-diff-level") {
      if (!parser.TakeNumber(name, attached, INT32_MIN, INT32_MAX, &number)) return ParseOutcome::kUsageError;
      options->adjoinDiffLevel = static_cast<int32_t>(number);
    } else if (name == "--flat-share") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      if (!ParseShare(value, &options->flatShare)) {
        *error = "--flat-share takes a share from 0 to 1, such as 0.9, not '" + std::string(value) + "'";
        return ParseOutcome::kUsageError;
      }
      flatShareGiven = true;
    } else if (name == "--dropout") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      const std::string dropout = value;
      bool known = false;
      for (ColourDropout choice : {ColourDropout::kNone, ColourDropout::kMax, ColourDropout::kRed,
                                   ColourDropout::kGreen, ColourDropout::kBlue}) {
        if (dropout == DropoutName(choice)) {
          options->dropout = choice;
          known = true;
        }
      }
      if (!known) {
        *error = "--dropout is max, red, green, blue or none, not '" + dropout + "'";
        return ParseOutcome::kUsageError;
      }
      cleanupGiven = cleanupGiven || options->dropout != ColourDropout::kNone;
    } else if (name == "--despeckle") {
      if (!parser.TakeNumber(name, attached, 0, INT32_MAX, &number)) return ParseOutcome::kUsageError;
      options->despeckle = static_cast<int32_t>(number);
      cleanupGiven = cleanupGiven || number != 0;
    } else if (name == "--call") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      const std::string call = value;
      if (call == "ColorToBinary") {
        options->call = CallKind::kColour;
      } else if (call == "GrayToBinary") {
        options->call = CallKind::kGrey;
      } else if (call == "MakeBinaryImage") {
        options->call = CallKind::kMakeBinaryImage;
      } else {
        *error = "--call is ColorToBinary, GrayToBinary or MakeBinaryImage, not '" + call + "'";
        return ParseOutcome::kUsageError;
      }
    } else if (name == "--mode") {
      // The entry point takes an unsigned mode; -1 is accepted as its 32-bit pattern.
      if (!parser.TakeNumber(name, attached, INT32_MIN, UINT32_MAX, &number))
        return ParseOutcome::kUsageError;
      options->mode = static_cast<uint32_t>(number);
      modeGiven = true;
    } else if (name == "--value") {
      if (!parser.TakeNumber(name, attached, INT32_MIN, INT32_MAX, &number)) return ParseOutcome::kUsageError;
      options->value = static_cast<int32_t>(number);
      valueGiven = true;
    } else {
      *error = "unknown option '" + std::string(argument) + "'";
      return ParseOutcome::kUsageError;
    }
  }

  // Combinations.
  if (options->call && (methodGiven || ruleGiven || shiftGiven || thresholdGiven)) {
    *error =
        "--call sets the conversion itself; it does not combine with --method, --rule, --shift or "
        "--threshold";
    return ParseOutcome::kUsageError;
  }
  if (options->call && cleanupGiven) {
    *error = "--call converts exactly as that entry point does; it does not combine with --dropout or --despeckle";
    return ParseOutcome::kUsageError;
  }
  if (flatShareGiven && options->method != Method::kAuto) {
    *error = "--flat-share belongs to --method auto";
    return ParseOutcome::kUsageError;
  }
  if ((modeGiven || valueGiven) && options->call != CallKind::kMakeBinaryImage) {
    *error = "--mode and --value belong to --call MakeBinaryImage";
    return ParseOutcome::kUsageError;
  }
  if (shiftGiven && options->method != Method::kGlobal) {
    *error = "--shift belongs to --method global";
    return ParseOutcome::kUsageError;
  }
  if (options->method == Method::kFixed && !thresholdGiven) {
    *error = "--method fixed needs --threshold N (1 to 15)";
    return ParseOutcome::kUsageError;
  }
  if (thresholdGiven && options->method != Method::kFixed) {
    *error = "--threshold belongs to --method fixed";
    return ParseOutcome::kUsageError;
  }
  if (options->rule == Rule::kGrey && options->method != Method::kAdaptive && options->method != Method::kAuto) {
    *error =
        "--rule grey works with --method adaptive or auto only: the library reaches the grey rule through "
        "GrayToBinary, which always converts adaptively";
    return ParseOutcome::kUsageError;
  }
  if (options->inputs.empty()) {
    *error = "no input given";
    return ParseOutcome::kUsageError;
  }
  int stdinCount = 0;
  for (const std::string& input : options->inputs) stdinCount += input == "-" ? 1 : 0;
  if (stdinCount > 1) {
    *error = "standard input (-) can be read only once";
    return ParseOutcome::kUsageError;
  }
  if (options->info) {
    if (options->output || options->outputDir || options->format) {
      *error = "--info converts nothing; it takes no -o, -d or -f";
      return ParseOutcome::kUsageError;
    }
    return ParseOutcome::kRun;
  }
  if (options->output && options->outputDir) {
    *error = "give either -o OUTPUT or -d OUTDIR, not both";
    return ParseOutcome::kUsageError;
  }
  if (!options->output && !options->outputDir) {
    *error = "no output given: use -o OUTPUT for one input or -d OUTDIR for several";
    return ParseOutcome::kUsageError;
  }
  if (options->output && options->inputs.size() > 1) {
    *error = "-o takes one input; use -d OUTDIR for several";
    return ParseOutcome::kUsageError;
  }
  if (options->outputDir && stdinCount > 0) {
    *error = "standard input (-) has no name to write under in OUTDIR; use -o OUTPUT";
    return ParseOutcome::kUsageError;
  }
  if (options->output && options->output->empty()) {
    *error = "-o needs a file name";
    return ParseOutcome::kUsageError;
  }
  if (options->outputDir && options->outputDir->empty()) {
    *error = "-d needs a directory name";
    return ParseOutcome::kUsageError;
  }
  const formats::OutputFormat format = ChosenOutputFormat(*options);
  if (!formats::CanWrite(format)) {
    *error = std::string("this build cannot write ") + formats::OutputFormatName(format) + " (built without " +
             (format == formats::OutputFormat::kPng ? "libpng" : "libtiff") + ")";
    return ParseOutcome::kUsageError;
  }
  return ParseOutcome::kRun;
}

}  // namespace tonecut::tool
