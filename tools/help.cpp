/*
 * Supplies the text that the tool prints about itself, in two parts with different sources. The
 * manual is one fixed string, the same in every build, so it describes formats that a given build
 * may not have. The second part is put together on each call by asking the page-formats library
 * what it can read and write, and it names what is missing. Main prints both for --help, the
 * manual first, and only the second part, after the version lines, for --version. Nothing here
 * prints or keeps state between calls.
 */
#include "help.h"

#include "formats/page_formats.h"

namespace tonecut::tool {
namespace {

// A raw string literal: line breaks, indentation, quotes and backslashes reach the terminal
// exactly as typed, so the columns are aligned by hand. The text starts directly after the opening
// parenthesis, otherwise it would begin with a blank line. It may hold parentheses and quotes, but
// a closing parenthesis directly followed by a double quote would end it early. Defaults, ranges
// and sizes are typed in, not taken from constants, so a change to an option must be repeated
// here. The A0 example, for instance, holds because 19866 x 28087 is 557976342, below the
// 600000000 limit.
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
where that format holds 1-bit pages: BMP, TIFF and PNG stay, PNM becomes
PBM, JPEG becomes TIFF (Group 4); a multi-page TIFF stays one multi-page
TIFF.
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
  --method adaptive      one threshold per block, from the block's own
                         contrast; thin dark strokes next to bright paper
                         are kept as ink. Blocks are 64 rows high and, on
                         pages up to 4096 pixels wide, 64 pixels wide; a
                         wider page gets blocks 8 x (width / 512, rounded
                         up) pixels wide (72 up to 4608, 80 up to 5120), so
                         that no row has more than 64. Pages smaller than
                         128 x 128 pixels take one threshold for the whole
                         page. The default.
  --method global        one threshold for the whole page, computed from its
                         histogram of grey levels.
      --shift N          shift that computed threshold by N levels (of 16),
                         from -17 to 11: positive darkens, negative
                         lightens. The shift is made only when the result
                         stays within 1 to 14; -v says when a page's is
                         not. Default 0.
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
  --bw-level N           BWLevel: moves every threshold by N - 5 levels.
                         Higher darkens the page (faint strokes kept, but
                         grey paper and noise turn to ink and letters
                         fill in); lower lightens it (specks and tint go,
                         but faint strokes break up). 5 is neutral; above
                         10 acts as 10, and -v says so.
  --adjoin-diff-level N  AdjoinDiffLevel: how much brighter paper two pixels
                         away must be for a thin dark stroke to be kept as
                         ink. Lower keeps more and fainter strokes and makes
                         letters bolder: 8 gives a margin of 3 levels, 5
                         gives 0, below 5 darkens flat areas. At 5 and below
                         the noise of the paper itself turns into specks
                         over the whole page. Higher (up to 10; above acts
                         as 10) leaves more to the threshold. Used by
                         --method adaptive and auto only.
                         Without these two options both levels come from the
                         settings library Dizive.dll, when it is beside the
                         tool; otherwise BWLevel 5 and AdjoinDiffLevel 8.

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
on standard error that names the settings that gave it and what to try
(--clean, --method auto, --dropout max, a --shift, as fits the page; -q
silences it).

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
  -j, --jobs N           convert N pages at once, of many files or of one, and
                         write them in order (default: the processors the tool
                         may run on).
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
reported as such and the other inputs go on. In a sticky directory that
everyone may write to (as /tmp), a symbolic link is followed, and a FIFO or
device written, only when it belongs to you or to the directory's owner;
another user's is refused. SIGINT, SIGTERM and SIGHUP remove the temporary
files before the tool ends; those of a run killed outright are removed by
the next run into their directory.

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

}  // namespace

// Hands out a pointer to the constant array itself, which lives as long as the program, so callers
// neither free it nor copy it. Main passes it as an argument for %s and not as the format, so a
// percent sign added to the text would print as it is. The text ends with a line break and Main
// adds another, which leaves a blank line before the list of build formats.
const char* HelpText() { return kHelp; }

// Builds the lists of readable and writable formats from the library's answers, then the list of
// missing ones from three separate tests, and joins them into one or two sentences, each on its
// own line. Because the answers come from CanRead and CanWrite, this file needs no #ifdef of its
// own for the optional libraries.
std::string DescribeBuildFormats() {
  using formats::OutputFormat;
  using formats::PageFormat;
  // All three start empty, and that emptiness is used later: an empty list means that the next
  // name goes in without a comma, and an empty `lacks` means that the second sentence is left out.
  std::string reads, writes, lacks;
  // The input formats are listed by hand, and this order is the order in the printed sentence. A
  // new PageFormat does not show up until it is added here. PageFormat::kUnknown is left out
  // because it stands for no format that could be offered to the user.
  for (PageFormat format :
       {PageFormat::kBmp, PageFormat::kTiff, PageFormat::kPng, PageFormat::kPnm, PageFormat::kJpeg}) {
    // The conditional gives a plain C string, so it is wrapped in std::string to make the + that
    // follows a string concatenation; two character pointers cannot be added. With X and Y
    // readable, the first pass appends "X" and the second ", Y", giving "X, Y".
    if (formats::CanRead(format))
      reads += std::string(reads.empty() ? "" : ", ") + formats::PageFormatName(format);
  }
  // Unlike the inputs above, the outputs come from the library's own list, so an entry added to
  // kOutputFormats is considered here without a change to this loop.
  for (OutputFormat format : formats::kOutputFormats) {
    // Writing is asked separately from reading because the two sets differ: by the help text JPEG
    // is an input only, and PDF an output only.
    if (formats::CanWrite(format)) {
      // The comma depends on whether `writes` already holds a name, not on the position in the
      // list. If the first format cannot be written and the second can, the second still starts
      // the list without a leading comma.
      writes += std::string(writes.empty() ? "" : ", ") + formats::OutputFormatName(format);
    }
  }
  // Captures `lacks` by reference so that each call adds to the same string, with the same comma
  // rule as the two loops. The argument carries both the format and the reason in parentheses,
  // because it goes into the sentence unchanged.
  const auto lack = [&lacks](const char* what) { lacks += std::string(lacks.empty() ? "" : ", ") + what; };
  // One test speaks for two formats. PDF is not among the input formats, so it cannot be asked
  // about with CanRead, and its pages carry the TIFF output's Group 4 data; it is therefore
  // reported together with TIFF. If PDF output ever stopped depending on libtiff, this wording
  // would have to be split.
  if (!formats::CanRead(PageFormat::kTiff)) lack("TIFF and PDF (built without libtiff)");
  // Only reading is tested, yet the message names PNG as a whole: the decoder and the encoder are
  // declared under the same TONECUT_HAVE_PNG switch, so they come and go together.
  if (!formats::CanRead(PageFormat::kPng)) lack("PNG (built without libpng)");
  // The last of the optional libraries. BMP and PNM get no such test: BMP goes through the tool's
  // own reader, and the PNM codec is declared without any switch.
  if (!formats::CanRead(PageFormat::kJpeg)) lack("JPEG (built without libjpeg)");
  // The line break at the end belongs to the text, since Main prints the result without adding
  // one.
  std::string text = "Reads " + reads + "; writes " + writes + ".\n";
  // Left out when nothing is missing, so a full build prints a single line. With libpng and
  // libjpeg both absent it reads "This build lacks PNG (built without libpng), JPEG (built without
  // libjpeg)."
  if (!lacks.empty()) text += "This build lacks " + lacks + ".\n";
  return text;
}

}  // namespace tonecut::tool
