#include "options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tonecut::tool {
namespace {

constexpr const char kHelp[] =
    R"(Usage: tonecut [OPTIONS] INPUT... -o OUTPUT
       tonecut [OPTIONS] INPUT... -d OUTDIR
       tonecut --info INPUT...

Turns scanned pages into 1-bit black-and-white pages for text recognition.
The width, height and resolution of each page are kept (--dpi sets the
resolution), and black is ink and white is paper in every output format.
Pages that are already 1-bit are copied unchanged.

INPUT is a page file, or - for standard input (not a terminal). Its format
is recognised from its first bytes, whatever its name:
  BMP    4, 8 or 24 bits per pixel, uncompressed, RLE4 or RLE8; 1 bit;
         bottom-up or top-down
  TIFF   grey, palette, RGB or 1-bit, any compression that libtiff reads;
         every page of a multi-page file
  PNG    grey, palette or RGB; transparency is put on white paper, 16-bit
         samples become 8-bit
  PNM    PBM, PGM and PPM, plain or raw; every image of a stream
  JPEG   grey, YCbCr, RGB or CMYK (inverted under Adobe's marker, as Adobe's
         programs write it), sequential or progressive; the EXIF orientation
         is applied; the resolution comes from the JFIF header, else from
         EXIF. 12-bit and arithmetic-coded files are refused.
Each page goes through the same conversion whatever its container, so the
same pixels give the same bits.

The output format is -f FORMAT; else the extension of OUTPUT (.bmp, .tif or
.tiff, .png, .pbm, .pdf; any other name is a usage error). With -d, and for
standard output, a device or a FIFO, each output keeps its input's format
where that format holds 1-bit pages: BMP, TIFF and PNG stay, PNM becomes PBM, JPEG becomes
TIFF (Group 4); a multi-page TIFF stays one multi-page TIFF.
  bmp    a 1-bit BMP file; one page
  tiff   1 bit per sample, CCITT Group 4, min-is-white, the resolution in
         dots per inch; every page in one file
  png    1-bit grey, the resolution in a pHYs chunk; one page
  pbm    raw PBM (P4), one image after another; it has no resolution
  pdf    one CCITT Group 4 image per page (the TIFF output's data) on a page
         whose size follows the resolution, 300 dpi when the page has none;
         every page in one file
The pages of a multi-page input written as BMP or PNG go to one file per
page, named with -p1, -p2, ... before the extension (out.png -> out-p1.png,
out-p2.png).

With -o the pages go to OUTPUT (- for standard output, not a terminal
either). Several inputs with one -o make one document of every page of
every input, in order, when the format holds several pages (tiff, pdf,
pbm): tonecut a.tif b.jpg c.png -o book.pdf. The document is written only
when every input converts. With -d every input goes to OUTDIR under its own
name with its output format's extension (scans/p1.jpg -> OUTDIR/p1.tiff);
OUTDIR is created when it is missing (its parent must exist).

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
  --clean                first make the page grey (as --dropout max), with
                         white paper whatever its tint or shading and the
                         ink stretched over the levels, then convert that
                         (by the grey rule, with the method asked for): for
                         faint, tinted, shadowed and photographed pages.
                         A page without text on it is made white only.
  --despeckle N          after the conversion, remove every patch of ink
                         (pixels touching at sides or corners) of at most N
                         pixels. Default 0: the page as converted.
A page that comes out more than half black, or nearly blank although its
grey page has text-like contrast, is written all the same, with a warning
on standard error that names the settings that gave it (-q silences it).

Library entry points (for checking a host's results):
  --call ColorToBinary | GrayToBinary | MakeBinaryImage
                         convert exactly as that entry point does, and report
                         its error word when it returns no page.
  --mode N               MakeBinaryImage's mode: 0 global shifted by the value,
                         1 fixed threshold value, 2 adaptive (default), 3
                         refused, 4 and up as 2.
  --value N              MakeBinaryImage's value (default 0).

Other options:
  -o, --output OUTPUT    write every page of every input, in order, to OUTPUT.
  -d, --output-dir OUTDIR
                         write each input to OUTDIR under its own name.
  -f, --format FORMAT    write bmp, tiff, png, pbm or pdf, whatever the names.
  --dpi N | X,Y          the output's resolution in dots per inch (across,
                         down), whatever the input says; without it the
                         input's resolution is kept (PNM has none).
  -j, --jobs N           convert N files at once (default: one per processor).
  --max-pixels N         refuse pages of more than N pixels (width x height),
                         from their header, before any memory is taken for
                         them. The default, 600000000, holds an A0 page at
                         600 dpi (19866 x 28087); 0 means no limit. Each
                         job holds one page at a time.
  --info                 convert nothing; for each page of each input print
                         its size, bit depth (as decoded), compression and
                         header size (BMP), resolution and what would be done
                         with it, and why. With --method auto, --dropout or
                         --clean each page is converted in memory (and not
                         kept) to tell the method chosen, whether it has
                         colour and the paper level and gain cleaning found.
  -q, --quiet            no progress bar and no warnings, only errors.
  -v, --verbose          one line for every page written, with what was done;
                         not with -q.
  -h, --help             this text.
  --version              the version, and the libtiff, libpng and libjpeg
                         in use.
  --                     every later argument is an input, even if it starts
                         with a dash.

When standard error is a terminal (and without -q), a progress bar shows
the pages done of the total (which grows as multi-page files are opened),
converted pages per second and the time left, and fills as a single large
page converts; it never goes back. A last line stays: "N pages converted,
M refused, K failed in T s". Nothing of it appears when standard error is
not a terminal.

Outputs are written to a temporary file beside them and renamed into place
once complete, so an existing file is replaced only by a finished page and
left untouched when its page is refused or fails; the new file keeps the old
one's permissions (and owner, when run as root). An output that is a
symbolic link stays one: the file it leads to is replaced. Standard output,
/dev/stdout, devices and FIFOs are written in place once the pages are
complete, and a write error there (a full disk) is reported; a FIFO whose
input fails gets no data, and a reader waiting at it sees the end. An input of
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
  a closed standard output (its reader went away) ends the tool by SIGPIPE,
  quietly, as pipeline tools end: status 141 in a shell

Examples:
  tonecut scan.bmp -o scan-bw.bmp
  tonecut scan.tif -o scan-bw.tif
  tonecut scan.jpg -o scan-bw.tif
  tonecut a.tif b.jpg c.png -o book.pdf
  pdftoppm -r 300 -gray doc.pdf | tonecut --dpi 300 - -o - -f pdf > bw.pdf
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

// "300" or "300,150": dots per inch across and down, whole or decimal.
bool ParseDpi(const char* text, double* x, double* y) {
  const auto number = [](const std::string& word, double* value) {
    if (word.empty() || word.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtod(word.c_str(), &end);
    return *end == '\0' && *value >= 1 && *value <= 100000;
  };
  const std::string value = text;
  const size_t comma = value.find(',');
  if (comma == std::string::npos) return number(value, x) && number(value, y);
  return number(value.substr(0, comma), x) && number(value.substr(comma + 1), y);
}

// Every long option that ParseCommandLine knows, for suggestions (and the
// bash completion's list, tools/tonecut-completion.bash, in step).
// clang-format off
constexpr const char* kLongOptions[] = {
    "--help", "--version", "--quiet", "--verbose", "--info", "--output", "--output-dir", "--format",
    "--dpi", "--jobs", "--max-pixels", "--method", "--rule", "--shift", "--threshold", "--bw-level",
    "--adjoin-diff-level", "--call", "--mode", "--value", "--dropout", "--despeckle", "--flat-share",
    "--clean"};
// clang-format on

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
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
  if (name.rfind("--", 0) != 0 || name.size() < 3) return "";
  std::string best;
  for (const char* option : kLongOptions) {
    if (std::string(option).rfind(name, 0) == 0) {
      if (!best.empty()) return "";  // the start of several: no single guess
      best = option;
    }
  }
  if (!best.empty()) return best;
  size_t bestDistance = SIZE_MAX;
  for (const char* option : kLongOptions) {
    const size_t distance = EditDistance(name, option);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = option;
    }
  }
  return bestDistance <= std::min<size_t>(3, (best.size() - 2) / 3 + 1) ? best : "";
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

bool IsStreamOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return false;
  struct stat standardOutput;
  if (fstat(STDOUT_FILENO, &standardOutput) == 0 && standardOutput.st_dev == target.st_dev &&
      standardOutput.st_ino == target.st_ino) {
    return true;
  }
  return S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode);
}

std::optional<formats::OutputFormat> FixedOutputFormat(const Options& options) {
  if (options.format) return *options.format;
  formats::OutputFormat format = formats::OutputFormat::kBmp;
  if (options.output && !IsStreamOutput(*options.output) &&
      formats::OutputFormatFromPath(*options.output, &format)) {
    return format;
  }
  return std::nullopt;
}

formats::OutputFormat KeptFormat(formats::PageFormat input) {
  using formats::OutputFormat;
  switch (input) {
    case formats::PageFormat::kTiff: return OutputFormat::kTiff;
    case formats::PageFormat::kPng: return OutputFormat::kPng;
    case formats::PageFormat::kPnm: return OutputFormat::kPbm;
    case formats::PageFormat::kJpeg:
      return formats::CanWrite(OutputFormat::kTiff) ? OutputFormat::kTiff : OutputFormat::kBmp;
    default: return OutputFormat::kBmp;
  }
}

formats::OutputFormat OutputFormatForFile(const Options& options, const std::string& input) {
  if (const std::optional<formats::OutputFormat> fixed = FixedOutputFormat(options)) return *fixed;
  uint8_t start[8] = {};
  ssize_t got = 0;
  const int fd = input == "-" ? -1 : open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    // Only a regular file: reading from a pipe or a device would take bytes
    // that the conversion needs.
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = read(fd, start, sizeof start);
    close(fd);
  }
  return KeptFormat(formats::DetectFormat(start, got > 0 ? size_t(got) : 0));
}

formats::OutputFormat ChosenOutputFormat(const Options& options) {
  return FixedOutputFormat(options).value_or(formats::OutputFormat::kBmp);
}

std::string DescribeBuildFormats() {
  using formats::OutputFormat;
  using formats::PageFormat;
  std::string reads, writes, lacks;
  for (PageFormat format :
       {PageFormat::kBmp, PageFormat::kTiff, PageFormat::kPng, PageFormat::kPnm, PageFormat::kJpeg}) {
    if (formats::CanRead(format))
      reads += std::string(reads.empty() ? "" : ", ") + formats::PageFormatName(format);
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
  page.clean = options.clean;
  page.checkResult = !options.quiet;  // -q shows no warnings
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
    } else if (name == "--clean" && flag) {
      options->clean = true;
      cleanupGiven = true;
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
    } else if (name == "--dpi") {
      const char* value = parser.TakeValue(name, attached);
      if (value == nullptr) return ParseOutcome::kUsageError;
      if (!ParseDpi(value, &options->dpiX, &options->dpiY)) {
        *error = "--dpi takes N or X,Y dots per inch, each from 1 to 100000, not '" + std::string(value) + "'";
        return ParseOutcome::kUsageError;
      }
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
      if (!parser.TakeNumber(name, attached, INT32_MIN, UINT32_MAX, &number)) return ParseOutcome::kUsageError;
      options->mode = static_cast<uint32_t>(number);
      modeGiven = true;
    } else if (name == "--value") {
      if (!parser.TakeNumber(name, attached, INT32_MIN, INT32_MAX, &number)) return ParseOutcome::kUsageError;
      options->value = static_cast<int32_t>(number);
      valueGiven = true;
    } else {
      *error = "unknown option '" + std::string(argument) + "'";
      const std::string nearest = NearestOption(name);
      if (!nearest.empty()) *error += "; did you mean '" + nearest + "'?";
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
    *error =
        "--call converts exactly as that entry point does; it does not combine with --dropout, --clean or "
        "--despeckle";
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
  if (options->quiet && options->verbose) {
    *error = "-q (no messages but errors) and -v (a line for every page) contradict each other";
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
  if (options->output && !options->output->empty() && !IsStreamOutput(*options->output) &&
      !FixedOutputFormat(*options)) {
    *error = "cannot tell the format of '" + *options->output + "' from its name: end it in .bmp, .tif, .tiff, " +
             ".png, .pbm or .pdf, or give -f " + OutputFormatList();
    return ParseOutcome::kUsageError;
  }
  if (options->output && options->inputs.size() > 1) {
    const std::optional<formats::OutputFormat> format = FixedOutputFormat(*options);
    if (!format || !formats::HoldsManyPages(*format)) {
      *error = "several inputs go into one output only as tiff, pdf or pbm" +
               std::string(format ? ", not " + std::string(formats::OutputFormatName(*format)) : " (give -f)") +
               "; use -d OUTDIR for a file each";
      return ParseOutcome::kUsageError;
    }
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
  const std::optional<formats::OutputFormat> fixed = FixedOutputFormat(*options);
  const formats::OutputFormat format = fixed.value_or(formats::OutputFormat::kBmp);
  if (fixed && !formats::CanWrite(format)) {
    *error = std::string("this build cannot write ") + formats::OutputFormatName(format) + " (built without " +
             (format == formats::OutputFormat::kPng ? "libpng" : "libtiff") + ")";
    return ParseOutcome::kUsageError;
  }
  return ParseOutcome::kRun;
}

}  // namespace tonecut::tool
