// The extension module behind the tonecut Python package: NumPy pages and
// packed DIB bytes through the library's conversion, and files through the
// file job that the command-line tool runs (pages/convert_file.h). Keyword
// arguments become the typed settings of a conversion (pages/settings.h),
// checked by their own rules and told in the keywords' words; everything
// that decides bits happens here, in the same code that the library and the
// tool run.
//
// The GIL is released while a page is built, converted and unpacked; the
// library keeps no state between calls, so calls from many Python threads
// run at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/convert_page.h"
#include "binarize/blocks.h"
#include "binarize/route.h"
#include "call_route.h"
#include "cleanup/page_options.h"
#include "convert_file.h"
#include "describe.h"
#include "dib/dib_header.h"
#include "files/file_io.h"
#include "files/output_names.h"
#include "formats/page_builder.h"
#include "formats/page_formats.h"
#include "page_route.h"
#include "settings.h"
#include "settings_object.h"
#include "platform/test_hooks.h"
#include "progress/progress.h"

namespace py = pybind11;

namespace tonecut::python {
namespace {

constexpr int kStatusConverted = 0;
constexpr int kStatusRefused = 1;
constexpr int kStatusNotWritten = 3;

std::string TypeName(const py::handle& value) { return py::str(value.get_type().attr("__name__")); }

// An integer keyword's value, from `low` to `high`: TypeError for what is not
// an integer (bool included), ValueError out of range.
long long IntegerKeyword(const std::string& name, const py::handle& value, long long low, long long high) {
  if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(name + " is an integer, not " + TypeName(value));
  }
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  int overflow = 0;
  const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0 || result < low || result > high) {
    throw py::value_error(name + " is from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                          std::string(py::str(py::handle(number))));
  }
  return result;
}

uint64_t CountKeyword(const std::string& name, const py::handle& value) {
  if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(name + " is an integer, not " + TypeName(value));
  }
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  const unsigned long long count = PyLong_AsUnsignedLongLong(number.ptr());
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw py::value_error(name + " is from 0 to 18446744073709551615, not " +
                          std::string(py::str(py::handle(number))));
  }
  return count;
}

double NumberKeyword(const std::string& name, const py::handle& value) {
  if (py::isinstance<py::bool_>(value) ||
      !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))) {
    throw py::type_error(name + " is a number, not " + TypeName(value));
  }
  return value.cast<double>();
}

// A keyword that picks one value of a name table: "method is adaptive,
// global, fixed or auto, not 'otsu'".
template <typename Value, size_t N>
Value NameKeyword(const pages::Name<Value> (&table)[N], const std::string& name, const py::handle& value) {
  if (!py::isinstance<py::str>(value)) throw py::type_error(name + " is a string, not " + TypeName(value));
  const std::string word = value.cast<std::string>();
  Value chosen{};
  if (!pages::ParseName(table, word, &chosen)) {
    throw py::value_error(name + " is " + pages::ListNames(table) + ", not '" + word + "'");
  }
  return chosen;
}

// One number for both directions, or (across, down) as Pillow's info["dpi"].
void DpiKeyword(const py::handle& value, double* across, double* down) {
  if (py::isinstance<py::tuple>(value) || py::isinstance<py::list>(value)) {
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
    if (pair.size() != 2) throw py::type_error("dpi is a number or a pair (across, down)");
    *across = NumberKeyword("dpi", pair[0]);
    *down = NumberKeyword("dpi", pair[1]);
  } else {
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))) {
      throw py::type_error("dpi is a number or a pair (across, down), not " + TypeName(value));
    }
    *across = *down = value.cast<double>();
  }
  if (!(*across >= 1 && *across <= 100000 && *down >= 1 && *down <= 100000)) {
    throw py::value_error("dpi is from 1 to 100000 dots per inch, not " + std::string(py::repr(value)));
  }
}

// The keyword of the output's format, beside those of the settings.
constexpr const char* kFormatKeyword = "format";

// Settings from Python's keyword arguments, each a setting of the names
// table by its keyword (None leaves it out), and format=; checked as the
// tool checks its options, in the keywords' words. TypeError for a keyword
// that is not a setting, or a value of the wrong type; ValueError for one
// out of range or settings that do not combine.
Settings SettingsFromKeywords(const py::dict& keywords) {
  Settings made;
  pages::ConversionSettings& settings = made.conversion;
  settings.spelling = pages::Spelling::kKeywords;
  for (const auto& [key, value] : keywords) {
    const std::string name = py::str(key);
    const pages::SettingName* known = nullptr;
    for (const pages::SettingName& setting : pages::kSettingNames) {
      if (name == setting.keyword) known = &setting;
    }
    if (known == nullptr && name != kFormatKeyword) {
      std::string names;
      for (const pages::SettingName& setting : pages::kSettingNames) names += std::string(setting.keyword) + ", ";
      throw py::type_error("'" + name + "' is not a setting of a conversion; the settings are " + names +
                           kFormatKeyword);
    }
    if (value.is_none()) continue;
    if (known == nullptr) {
      if (!py::isinstance<py::str>(value)) throw py::type_error(name + " is a string, not " + TypeName(value));
      formats::OutputFormat format = formats::OutputFormat::kBmp;
      if (!formats::ParseOutputFormat(value.cast<std::string>(), &format)) {
        throw py::value_error(name + " is one of " + formats::OutputFormatList() + ", not '" +
                              value.cast<std::string>() + "'");
      }
      made.format = format;
      continue;
    }
    const auto integer = [&](long long low, long long high) { return IntegerKeyword(name, value, low, high); };
    switch (known->setting) {
      case pages::Setting::kMethod: settings.method = NameKeyword(pages::kMethodNames, name, value); break;
      case pages::Setting::kRule: settings.rule = NameKeyword(pages::kRuleNames, name, value); break;
      case pages::Setting::kShift: settings.shift = int32_t(integer(INT32_MIN, INT32_MAX)); break;
      case pages::Setting::kThreshold: settings.threshold = int32_t(integer(INT32_MIN, INT32_MAX)); break;
      case pages::Setting::kCall: settings.call = NameKeyword(pages::kCallNames, name, value); break;
      // The entry point takes an unsigned mode; -1 is accepted as its 32-bit pattern.
      case pages::Setting::kMode: settings.mode = uint32_t(integer(INT32_MIN, UINT32_MAX)); break;
      case pages::Setting::kValue: settings.value = int32_t(integer(INT32_MIN, INT32_MAX)); break;
      case pages::Setting::kBwLevel: settings.bwLevel = int32_t(integer(INT32_MIN, INT32_MAX)); break;
      case pages::Setting::kAdjoinDiffLevel:
        settings.adjoinDiffLevel = int32_t(integer(INT32_MIN, INT32_MAX));
        break;
      case pages::Setting::kDropout: settings.dropout = NameKeyword(pages::kDropoutNames, name, value); break;
      case pages::Setting::kClean:
        if (!py::isinstance<py::bool_>(value))
          throw py::type_error(name + " is True or False, not " + TypeName(value));
        settings.clean = value.cast<bool>();
        break;
      case pages::Setting::kFlatShare: {
        const double share = NumberKeyword(name, value);
        if (!(share >= 0.0 && share <= 1.0))
          throw py::value_error(name + " is from 0 to 1, not " + py::repr(value).cast<std::string>());
        settings.flatShare = share;
        break;
      }
      case pages::Setting::kDespeckle: settings.despeckle = int32_t(integer(0, INT32_MAX)); break;
      case pages::Setting::kDpi: DpiKeyword(value, &settings.dpiX, &settings.dpiY); break;
      case pages::Setting::kMaxPixels: settings.maxPixels = CountKeyword(name, value); break;
    }
  }
  std::string error;
  if (!settings.Check(&error)) throw py::value_error(error);
  return made;
}

// The keyword arguments that make `made` again: every setting that was
// given, and a default only where it is not the setting's absence.
py::dict KeywordsOf(const Settings& made) {
  const pages::ConversionSettings& settings = made.conversion;
  py::dict keywords;
  const auto put = [&keywords](pages::Setting setting, py::object value) {
    keywords[py::str(pages::Named(setting, pages::Spelling::kKeywords))] = std::move(value);
  };
  using pages::Setting;
  if (settings.method) put(Setting::kMethod, py::str(pages::NameOf(pages::kMethodNames, *settings.method)));
  if (settings.rule) put(Setting::kRule, py::str(pages::NameOf(pages::kRuleNames, *settings.rule)));
  if (settings.shift) put(Setting::kShift, py::int_(*settings.shift));
  if (settings.threshold) put(Setting::kThreshold, py::int_(*settings.threshold));
  if (settings.call) put(Setting::kCall, py::str(pages::NameOf(pages::kCallNames, *settings.call)));
  if (settings.mode) put(Setting::kMode, py::int_(*settings.mode));
  if (settings.value) put(Setting::kValue, py::int_(*settings.value));
  if (settings.bwLevel) put(Setting::kBwLevel, py::int_(*settings.bwLevel));
  if (settings.adjoinDiffLevel) put(Setting::kAdjoinDiffLevel, py::int_(*settings.adjoinDiffLevel));
  if (settings.dropout != ColourDropout::kNone)
    put(Setting::kDropout, py::str(pages::NameOf(pages::kDropoutNames, settings.dropout)));
  if (settings.clean) put(Setting::kClean, py::bool_(true));
  if (settings.flatShare) put(Setting::kFlatShare, py::float_(*settings.flatShare));
  if (settings.despeckle != 0) put(Setting::kDespeckle, py::int_(settings.despeckle));
  if (settings.dpiX != 0 || settings.dpiY != 0) {
    put(Setting::kDpi, settings.dpiX == settings.dpiY ? py::object(py::float_(settings.dpiX))
                                                      : py::object(py::make_tuple(settings.dpiX, settings.dpiY)));
  }
  if (settings.maxPixels != formats::kDefaultMaxPixels) put(Setting::kMaxPixels, py::int_(settings.maxPixels));
  if (made.format) keywords[kFormatKeyword] = py::str(formats::OutputFormatName(*made.format));
  return keywords;
}

// Settings as they are pickled: the keywords that make them, and what no
// keyword sets (made from a command line: its spelling, and -q's check).
py::tuple StateOf(const Settings& made) {
  return py::make_tuple(KeywordsOf(made), made.conversion.checkResult,
                        made.conversion.spelling == pages::Spelling::kOptions);
}

Settings SettingsFromState(const py::tuple& state) {
  if (state.size() != 3) throw std::runtime_error("not the pickled state of tonecut settings");
  Settings made = SettingsFromKeywords(state[0].cast<py::dict>());
  made.conversion.checkResult = state[1].cast<bool>();
  if (state[2].cast<bool>()) made.conversion.spelling = pages::Spelling::kOptions;
  return made;
}

[[noreturn]] void RaiseMemoryError(const std::string& reason) {
  PyErr_SetString(PyExc_MemoryError, reason.c_str());
  throw py::error_already_set();
}

// Thrown where the GIL may be released; pybind11 raises it as MemoryError
// with this reason.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(const char* reason) : reason_(reason) {}
  const char* what() const noexcept override { return reason_; }

 private:
  const char* reason_;
};

// A movable block holding a copy of `size` bytes; MemoryError when it cannot
// be made.
HGLOBAL CopyToBlock(const uint8_t* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
  // A movable block of 0 bytes is made discarded and cannot be locked; it is
  // handed over as it is, and the library says what it makes of it.
  if (block != nullptr && size == 0) return block;
  void* data = block != nullptr ? GlobalLock(block) : nullptr;
  if (data == nullptr) {
    if (block != nullptr) GlobalFree(block);
    throw OutOfMemory("no memory for a copy of the page");
  }
  std::memcpy(data, bytes, size);
  GlobalUnlock(block);
  return block;
}

// Frees a block on every path.
class BlockGuard {
 public:
  explicit BlockGuard(HGLOBAL block) : block_(block) {}
  BlockGuard(const BlockGuard&) = delete;
  BlockGuard& operator=(const BlockGuard&) = delete;
  ~BlockGuard() {
    if (block_ != nullptr) GlobalFree(block_);
  }
  HGLOBAL get() const { return block_; }
  HGLOBAL release() {
    HGLOBAL block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  HGLOBAL block_;
};

std::vector<uint8_t> BlockBytes(HGLOBAL block) {
  const size_t size = GlobalSize(block);
  const auto* data = static_cast<const uint8_t*>(GlobalLock(block));
  if (data == nullptr) throw OutOfMemory("the converted page cannot be locked");
  std::vector<uint8_t> bytes(data, data + size);
  GlobalUnlock(block);
  return bytes;
}

// Hands the library's progress reports to a Python callable, with the GIL
// taken for each call. The library reports only on the thread that converts,
// so the callback function finds its reporter through a thread-local pointer.
// The first exception the callable raises stops further calls and is raised
// again once the conversion is over.
class CallableProgress : public ProgressSink {
 public:
  explicit CallableProgress(py::object callable)
      : callable_(std::move(callable)), window_(&CallableProgress::Report, nullptr) {}

  // clang-format off
  void Begin() override { Enter([&] { window_.Begin(); }); }
  void Step(unsigned int total) override { Enter([&] { window_.Step(total); }); }
  void End() override { Enter([&] { window_.End(); }); }
  // clang-format on

  // Reports `percent` directly (called with the GIL held).
  void Send(unsigned int percent) {
    if (failed_) return;
    try {
      callable_(percent);
    } catch (py::error_already_set& error) {
      failed_ = true;
      error.restore();  // kept in this thread's state until RaiseIfFailed
    }
  }

  void RaiseIfFailed() {
    if (failed_) throw py::error_already_set();
  }

 private:
  template <typename Action>
  void Enter(Action action) {
    CallableProgress* outer = current_;
    current_ = this;
    action();
    current_ = outer;
  }

  static void TONECUT_CALL Report(unsigned int percent) {
    py::gil_scoped_acquire gil;
    current_->Send(percent);
  }

  static thread_local CallableProgress* current_;
  py::object callable_;
  WindowProgress window_;
  bool failed_ = false;
};

thread_local CallableProgress* CallableProgress::current_ = nullptr;

// One sample of a NumPy page as an 8-bit value: uint8 as it is, uint16 by
// its high byte (as the readers reduce 16-bit samples), bool as 0 or 255,
// float from 0 to 1 rounded to 0..255. False for a float outside 0 to 1
// (or not a number).
inline bool ToByte(uint8_t sample, uint8_t* out) { return *out = sample, true; }
inline bool ToByte(uint16_t sample, uint8_t* out) { return *out = uint8_t(sample >> 8), true; }
inline bool ToByte(bool sample, uint8_t* out) { return *out = sample ? 255 : 0, true; }
template <typename Float>
inline bool ToByte(Float sample, uint8_t* out) {
  if (!(sample >= 0 && sample <= 1)) return false;
  *out = uint8_t(sample * 255 + Float(0.5));
  return true;
}

// The rows of a page being built in a locked block, addressed top-down as
// the fillers write them; the DIB keeps them bottom-up.
struct BlockRows {
  uint8_t* rows = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  int32_t Width() const { return width; }
  int32_t Height() const { return height; }
  uint8_t* TopDownRow(int32_t y) { return rows + size_t(height - 1 - y) * stride; }
};

// Fills `page` from the pixels of a NumPy page of samples of type Sample
// (native byte order), with any strides: grey as one byte, colour as blue,
// green, red, RGBA composited on white as the PNG reader does. False when a
// sample is out of range.
template <typename Sample>
bool FillPage(const uint8_t* pixels, py::ssize_t rowStep, py::ssize_t columnStep, py::ssize_t channelStep,
              py::ssize_t channels, BlockRows* page) {
  const auto read = [](const uint8_t* at, uint8_t* out) {
    Sample sample;
    std::memcpy(&sample, at, sizeof sample);
    return ToByte(sample, out);
  };
  for (int32_t y = 0; y < page->Height(); ++y) {
    const uint8_t* in = pixels + y * rowStep;
    uint8_t* out = page->TopDownRow(y);
    if (std::is_same_v<Sample, uint8_t> && channels == 1 && columnStep == 1) {
      std::memcpy(out, in, static_cast<size_t>(page->Width()));  // a row of bytes side by side
      continue;
    }
    for (int32_t x = 0; x < page->Width(); ++x, in += columnStep) {
      if (channels == 1) {
        if (!read(in, out++)) return false;
        continue;
      }
      uint8_t red, green, blue, alpha = 255;
      if (!read(in, &red) || !read(in + channelStep, &green) || !read(in + 2 * channelStep, &blue) ||
          (channels == 4 && !read(in + 3 * channelStep, &alpha))) {
        return false;
      }
      *out++ = formats::detail::CompositeOnWhite(blue, alpha);
      *out++ = formats::detail::CompositeOnWhite(green, alpha);
      *out++ = formats::detail::CompositeOnWhite(red, alpha);
    }
  }
  return true;
}

using PageFiller = bool (*)(const uint8_t*, py::ssize_t, py::ssize_t, py::ssize_t, py::ssize_t, BlockRows*);

// The filler for the samples of `dtype`; TypeError for a kind of sample a
// page cannot have.
PageFiller FillerFor(const py::dtype& dtype) {
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  if (kind == 'u' && size == 1) return &FillPage<uint8_t>;
  if (kind == 'u' && size == 2) return &FillPage<uint16_t>;
  if (kind == 'b' && size == 1) return &FillPage<bool>;
  if (kind == 'f' && size == 4) return &FillPage<float>;
  if (kind == 'f' && size == 8) return &FillPage<double>;
  throw py::type_error("a page is an array of uint8, uint16, float (0 to 1) or bool, not " +
                       std::string(py::str(static_cast<const py::handle&>(dtype))));
}

// A NumPy page as a packed DIB: grey (H x W, or H x W x 1) as 8 bits with the
// grey table, RGB as 24 bits, RGBA composited on white. Rows go bottom-up
// into the DIB, so that the result comes back the right way up. A page of
// more than `maxPixels` (0: any number) is refused before anything of its
// size is made. The page is built in the movable block that is converted
// (unlocked; the caller frees it), so that its pixels are written once;
// its header goes to `*header`.
HGLOBAL BuildPage(const py::array& image, int32_t xPelsPerMeter, int32_t yPelsPerMeter, uint64_t maxPixels,
                  DibHeader* header) {
  const PageFiller fill = FillerFor(image.dtype());
  const py::ssize_t dims = image.ndim();
  const py::ssize_t channels = dims == 3 ? image.shape(2) : 1;
  if (dims < 2 || dims > 3 || (channels != 1 && channels != 3 && channels != 4)) {
    std::string shape;
    for (py::ssize_t i = 0; i < dims; ++i) shape += (i ? " x " : "") + std::to_string(image.shape(i));
    throw py::value_error("a page is H x W (grey), H x W x 3 (RGB) or H x W x 4 (RGBA), not " +
                          (dims == 0 ? std::string("a scalar") : shape));
  }
  const int64_t height = image.shape(0);
  const int64_t width = image.shape(1);
  std::string error;
  formats::DecodeLimits limits;
  limits.maxPixels = maxPixels;
  if (!formats::AdmitPage(limits, width, height, &error)) {
    throw py::value_error(error + " (max_pixels=0 admits any size)");
  }
  const py::ssize_t rowStep = image.strides(0);
  const py::ssize_t columnStep = image.strides(1);
  const py::ssize_t channelStep = dims == 3 ? image.strides(2) : 0;
  const auto* pixels = static_cast<const uint8_t*>(image.data());

  // The header and table as the readers make them; the rows, which that
  // page leaves untouched, go straight into the block.
  formats::detail::DibPage page;
  bool created = false;
  bool filled = false;
  HGLOBAL block = nullptr;
  {
    py::gil_scoped_release release;
    created = channels == 1 ? page.Create(width, height, 8, formats::detail::GreyTable(), xPelsPerMeter,
                                          yPelsPerMeter, &error)
                            : page.Create(width, height, 24, {}, xPelsPerMeter, yPelsPerMeter, &error);
    if (created) {
      const formats::DibBytes dib = page.Take();
      *header = ReadDibHeader(dib.data());
      BlockRows rows;
      rows.width = int32_t(width);
      rows.height = int32_t(height);
      rows.stride = page.Stride();
      const size_t rowsStart = dib.size() - rows.stride * size_t(height);
      block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(dib.size()));
      auto* data = block != nullptr ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
      if (data != nullptr) {
        std::memcpy(data, dib.data(), rowsStart);
        rows.rows = data + rowsStart;
        const size_t used = size_t(width) * (channels == 1 ? 1 : 3);
        for (int32_t y = 0; y < rows.height; ++y) {
          std::memset(rows.TopDownRow(y) + used, 0, rows.stride - used);  // the padding, as the readers leave it
        }
        filled = fill(pixels, rowStep, columnStep, channelStep, channels, &rows);
        GlobalUnlock(block);
      } else if (block != nullptr) {
        GlobalFree(block);
        block = nullptr;
      }
    }
  }
  if (!created) throw py::value_error("the page cannot be converted: " + error);
  if (block == nullptr) throw OutOfMemory("no memory for the page");
  if (!filled) {
    GlobalFree(block);
    throw py::value_error("a page of floats holds values from 0 to 1; this one has others");
  }
  return block;
}

// Converts `dib` as `settings` ask, with the tool's page options (dropout,
// the automatic method, despeckling); ValueError with the plan's reason for a
// page that the library refuses, MemoryError when the conversion runs out.
// A plainly degenerate result is returned all the same, with a UserWarning
// that names the settings. `report` and `thresholds` (may be null) receive
// what the conversion did.
HGLOBAL ConvertBuiltPage(HGLOBAL dib, const DibHeader& header, const pages::ConversionSettings& settings,
                         const pages::TuningLevels& levels, CallableProgress* progress,
                         PageReport* report = nullptr, PageThresholds* thresholds = nullptr) {
  const pages::PageRoute plan = pages::ChoosePageRoute(header, GlobalSize(dib), settings, levels);
  if (plan.action == pages::Action::kRefuse) throw py::value_error(plan.description);
  const ConversionRequest request = pages::MakeRequest(settings, levels);
  const PageOptions pageOptions = pages::MakePageOptions(settings);
  WORD err = 0;
  HGLOBAL result = nullptr;
  PageReport scratch;
  PageReport* out = report != nullptr ? report : &scratch;
  {
    py::gil_scoped_release release;
    result = ConvertPageWithOptions(dib, request, pageOptions, progress, &err, out, thresholds);
  }
  BlockGuard owned(result);
  if (progress != nullptr) progress->RaiseIfFailed();
  if (result == nullptr) {
    RaiseMemoryError("the page could not be converted for want of memory (error word " + std::to_string(err) +
                     ": " + pages::DescribeErrorWord(err) + ")");
  }
  const std::string warning = pages::DescribeWarning(*out, settings, levels);
  // Level 2: the warning points at the caller of tonecut.binarize.
  if (!warning.empty() && PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 2) != 0) throw py::error_already_set();
  return owned.release();
}

// The bools of every byte value, most significant bit first: one lookup
// and one 8-byte store per output byte instead of eight shifts and masks.
struct BoolsOfByte {
  uint8_t bools[256][8];
};
constexpr BoolsOfByte MakeBoolsOfByte() {
  BoolsOfByte table{};
  for (int value = 0; value < 256; ++value) {
    for (int bit = 0; bit < 8; ++bit) table.bools[value][bit] = static_cast<uint8_t>((value >> (7 - bit)) & 1);
  }
  return table;
}
constexpr BoolsOfByte kBoolsOfByte = MakeBoolsOfByte();

// Writes ink.width x ink.height bools at `out`, row after row, pixel x of a
// row true where bit 7 - x % 8 of its byte x / 8 is set.
void ExpandInkRows(const formats::detail::InkPage& ink, bool* out) {
  static_assert(sizeof(bool) == 1, "one byte a bool");
  const int32_t wholeBytes = ink.width / 8;
  const int32_t rest = ink.width % 8;
  auto* to = reinterpret_cast<uint8_t*>(out);
  for (int32_t y = 0; y < ink.height; ++y) {
    const uint8_t* row = ink.Row(y);
    for (int32_t k = 0; k < wholeBytes; ++k, to += 8) std::memcpy(to, kBoolsOfByte.bools[row[k]], 8);
    if (rest != 0) {
      std::memcpy(to, kBoolsOfByte.bools[row[wholeBytes]], static_cast<size_t>(rest));
      to += rest;
    }
  }
}

// A converted page as an H x W array of bool, True for ink, top row first.
py::array InkArray(HGLOBAL page) {
  formats::detail::InkPage ink;
  std::string error;
  const bool read = formats::detail::ReadInkPage(BlockBytes(page), &ink, &error);
  if (!read) throw std::runtime_error("the converted page cannot be read: " + error);
  py::array_t<bool> out({py::ssize_t{ink.height}, py::ssize_t{ink.width}});
  {
    py::gil_scoped_release release;
    ExpandInkRows(ink, out.mutable_data());
  }
  return std::move(out);
}

const py::array& PageArray(const py::object& image) {
  if (!py::isinstance<py::array>(image)) {
    throw py::type_error("a page is a NumPy array or a Pillow image, not " +
                         std::string(py::str(image.get_type().attr("__name__"))));
  }
  return static_cast<const py::array&>(image);
}

py::array Binarize(const py::object& image, const Settings& made, int32_t xPelsPerMeter, int32_t yPelsPerMeter,
                   const py::object& progress) {
  const py::array& pixels = PageArray(image);
  const pages::ConversionSettings& settings = made.conversion;
  const pages::TuningLevels levels = pages::ResolveTuningLevels(settings);
  DibHeader header{};
  const BlockGuard dib(BuildPage(pixels, xPelsPerMeter, yPelsPerMeter, settings.maxPixels, &header));

  CallableProgress reporter(progress);
  CallableProgress* sink = progress.is_none() ? nullptr : &reporter;
  BlockGuard result(ConvertBuiltPage(dib.get(), header, settings, levels, sink));
  if (sink != nullptr) {
    reporter.Send(100);
    reporter.RaiseIfFailed();
  }
  return InkArray(result.get());
}

// What the conversion of a page decides, as data: the method that
// thresholded it (and what the automatic method counted), the block grid
// and each block's threshold, the page's one threshold where it has one, the
// level rule and the tuning levels, with the tool's -v line.
py::dict Analyze(const py::object& image, const Settings& made) {
  const py::array& pixels = PageArray(image);
  const pages::ConversionSettings& settings = made.conversion;
  const pages::TuningLevels levels = pages::ResolveTuningLevels(settings);
  DibHeader header{};
  const BlockGuard dib(BuildPage(pixels, 0, 0, settings.maxPixels, &header));
  PageReport report;
  PageThresholds thresholds;
  py::list caught;
  {
    // The degenerate-page warning belongs to the result here, not to a warning.
    py::object warnings = py::module_::import("warnings");
    py::object catcher = warnings.attr("catch_warnings")(py::arg("record") = true);
    caught = catcher.attr("__enter__")();
    warnings.attr("simplefilter")("always");
    try {
      BlockGuard result(ConvertBuiltPage(dib.get(), header, settings, levels, nullptr, &report, &thresholds));
    } catch (...) {
      catcher.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    catcher.attr("__exit__")(py::none(), py::none(), py::none());
  }

  ConversionRequest request = pages::MakeRequest(settings, levels);
  request.greyPage = report.droppedColour;
  const Route route = CallRoute(header, GlobalSize(dib.get()), request);
  const pages::PageRoute plan = pages::ChoosePageRoute(header, GlobalSize(dib.get()), settings, levels);

  py::dict out;
  const bool wholePage = thresholds.page >= 0;
  const char* method = route.kind != RouteKind::kGlobal ? "adaptive"
                       : route.fixedThreshold != 0      ? "fixed"
                                                        : "global";
  if (report.autoDecided && report.choseGlobal) method = "global";
  out["method"] = method;
  out["width"] = header.biWidth;
  out["height"] = header.biHeight;
  out["rule"] = route.greyRule ? "grey" : "colour";
  out["bw_level"] = route.bwLevel;
  out["adjoin_diff_level"] = route.useAdjoin ? py::object(py::int_(route.adjoinDiffLevel)) : py::none();
  const bool blocks = route.kind == RouteKind::kBlocks;
  out["block_width"] = blocks ? route.geometry.blockWidth : header.biWidth;
  out["block_height"] = blocks ? int32_t{kBlockHeight} : header.biHeight;
  out["block_columns"] = blocks ? route.geometry.blockColumns : 1;
  out["block_rows"] = blocks ? route.geometry.blockRows : 1;
  py::array_t<int16_t> grid(wholePage ? std::vector<py::ssize_t>{1, 1}
                                      : std::vector<py::ssize_t>{thresholds.rows, thresholds.columns});
  if (wholePage) {
    *grid.mutable_data() = static_cast<int16_t>(thresholds.page);
  } else if (!thresholds.blocks.empty()) {
    std::memcpy(grid.mutable_data(), thresholds.blocks.data(), thresholds.blocks.size() * sizeof(int16_t));
  }
  out["thresholds"] = grid;
  out["threshold"] = wholePage ? py::object(py::int_(thresholds.page)) : py::none();
  out["small_page"] = route.smallForBlocks;
  const bool automatic = settings.UsedMethod() == pages::Method::kAuto;
  out["blocks"] = automatic ? py::object(py::int_(report.blocks)) : py::none();
  out["flat_blocks"] = automatic ? py::object(py::int_(report.flatBlocks)) : py::none();
  out["flat_fraction"] = automatic && report.blocks > 0
                             ? py::object(py::float_(double(report.flatBlocks) / report.blocks))
                             : py::none();
  out["flat_share"] = automatic ? py::object(py::float_(settings.UsedFlatShare())) : py::none();
  out["dropped_colour"] = report.droppedColour;
  out["specks_removed"] = report.specksRemoved;
  out["ink_pixels"] = report.inkPixels;
  // What the cleaning step measured, where it ran.
  const CleanMeasure& measure = report.measure;
  out["cleaned"] = report.cleaned;
  out["paper_level"] = report.cleaned ? py::object(py::int_(measure.paperLevel)) : py::none();
  out["gain"] = report.cleaned ? py::object(py::float_(measure.Gain())) : py::none();
  out["left_alone"] = report.cleaned ? py::object(py::bool_(!measure.textContrast)) : py::none();
  out["warning"] = caught.empty() ? py::object(py::none()) : py::str(caught[0].attr("message"));
  out["description"] = plan.description + pages::DescribeReport(report, settings);
  return out;
}

py::tuple ConvertDib(const py::buffer& data, const std::string& call, uint32_t mode, int32_t value,
                     int32_t bwLevel, int32_t adjoinDiffLevel, uint64_t maxPixels, const py::object& progress) {
  ConversionRequest request;
  if (call == "ColorToBinary") {
    request.kind = CallKind::kColour;
  } else if (call == "GrayToBinary") {
    request.kind = CallKind::kGrey;
  } else if (call == "MakeBinaryImage") {
    request.kind = CallKind::kMakeBinaryImage;
    request.mode = mode;
    request.value = value;
  } else {
    throw py::value_error("call is ColorToBinary, GrayToBinary or MakeBinaryImage, not '" + call + "'");
  }
  request.bwLevel = bwLevel;
  request.adjoinDiffLevel = adjoinDiffLevel;

  const py::buffer_info info = data.request();
  if (info.itemsize != 1 || info.ndim != 1) throw py::type_error("data is bytes or another buffer of bytes");
  const size_t size = size_t(info.size) * size_t(info.itemsize);
  if (size >= kDibHeaderSize) {
    // The page-size limit of the other calls, from the header as the library reads it.
    const DibHeader header = ReadDibHeader(static_cast<const uint8_t*>(info.ptr));
    formats::DecodeLimits limits;
    limits.maxPixels = maxPixels;
    std::string error;
    const int64_t height = header.biHeight < 0 ? -int64_t{header.biHeight} : int64_t{header.biHeight};
    if (!formats::AdmitPage(limits, header.biWidth, height, &error)) {
      throw py::value_error(error + " (max_pixels=0 admits any size)");
    }
  }
  CallableProgress reporter(progress);
  CallableProgress* sink = progress.is_none() ? nullptr : &reporter;
  WORD err = 0;
  HGLOBAL result = nullptr;
  {
    py::gil_scoped_release release;
    BlockGuard block(CopyToBlock(static_cast<const uint8_t*>(info.ptr), size));
    result = ConvertPage(block.get(), request, sink, &err);
  }
  BlockGuard owned(result);
  if (sink != nullptr) reporter.RaiseIfFailed();
  if (result == nullptr) return py::make_tuple(py::none(), err);
  const std::vector<uint8_t> bytes = BlockBytes(result);
  return py::make_tuple(py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()), err);
}

// What became of one input file: the status the tool would exit with for it
// alone (0, 1 or 3), the reasons and warnings, the output it went to (or
// would have gone to), and its pages as the tool counts them: converted,
// refused and failed.
struct FileOutcome {
  int status = kStatusConverted;
  std::vector<std::string> messages;
  std::string output;
  size_t pages = 0;
  size_t refused = 0;
  size_t failed = 0;
  bool outOfMemory = false;  // the last message says where
};

// What a file job tells, kept for Python: the reasons of a failure, the
// warnings of the pages written (degenerate, or of a doubtful resolution),
// and the pages counted as the tool's console counts them.
class CollectingObserver : public pages::FileJobObserver {
 public:
  void PageConverted(bool) override { ++converted; }
  void InputEnded(const pages::InputEnd& end) override {
    if (end.end != pages::PageEnd::kConverted) {
      converted -= end.converted;
      (end.end == pages::PageEnd::kRefused ? refused : failed) += end.converted;
    }
    if (end.extraPage) (end.end == pages::PageEnd::kFailed ? failed : refused) += 1;
  }
  void Problem(const std::string&, const std::string& reason) override { problems.push_back(reason); }
  void Warning(const std::string&, const std::string& warning) override { warnings.push_back(warning); }
  void DoubtfulResolution(const std::string& input, const std::string& warning) override {
    Warning(input, warning);
  }
  size_t converted = 0;
  size_t refused = 0;
  size_t failed = 0;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// One input file as the tool converts it, pages and all (pages::ConvertFile):
// each page is written as soon as it is converted, the outputs are put in
// place only once every page is written, and the input is opened once (an
// output still to be named, `output` empty, is named in `outputDir` from the
// bytes read). Memory that runs out in the work of a page or of the output
// is an outcome, told in its last message.
FileOutcome ConvertInto(const std::string& input, size_t index, const std::string& output,
                        const std::string& outputDir, const Settings& settings, const pages::TuningLevels& levels,
                        pages::OutputClaims* claims, pages::FileBytes* bytes) {
  CollectingObserver observer;
  // An output named beforehand is written in the format its name says.
  const pages::FileJob job{{input}, index, output, outputDir, pages::FixedOutputFormat(settings.format, output)};
  const pages::JobOutcome done = pages::ConvertFile(job, settings.conversion, levels, claims, &observer, bytes);
  FileOutcome outcome;
  outcome.output = done.output;
  outcome.pages = observer.converted;
  outcome.refused = observer.refused;
  outcome.failed = observer.failed;
  outcome.outOfMemory = done.outOfMemory;
  switch (done.status) {
    case pages::JobStatus::kConverted:
      outcome.status = kStatusConverted;
      // Such pages are written all the same, and told as the tool tells
      // them: not under -q, which checks no result either.
      if (settings.conversion.checkResult) outcome.messages = std::move(observer.warnings);
      break;
    case pages::JobStatus::kRefused:
      outcome.status = kStatusRefused;
      outcome.messages = std::move(observer.problems);
      break;
    default:
      outcome.status = kStatusNotWritten;
      outcome.messages = std::move(observer.problems);
      break;
  }
  return outcome;
}

// A file job's observer for one call of convert_file: the reasons of a
// failure, for the caller to raise, and every warning that the tool prints
// (a degenerate page, a doubtful resolution), in order, given as
// UserWarnings once the job is over and the GIL is held again.
class WarningObserver : public pages::FileJobObserver {
 public:
  void Problem(const std::string&, const std::string& reason) override { problems.push_back(reason); }
  void Warning(const std::string& input, const std::string& warning) override {
    warnings.push_back(input + ": " + warning);
  }
  void DoubtfulResolution(const std::string& input, const std::string& warning) override {
    Warning(input, warning);
  }

  // Raises the warnings; an error when the warnings filter makes one of them so.
  void Warn() const {
    for (const std::string& warning : warnings) {
      // Level 2: the warning points at the caller of tonecut.convert_file.
      if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 2) != 0) throw py::error_already_set();
    }
  }

  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// One input file to `output` as the tool converts it (pages::ConvertFile),
// its warnings given as UserWarnings: the status the tool would exit with
// for it alone (0, 1 or 3) and the reasons. MemoryError, naming the page,
// when memory runs out anywhere in the work; nothing is left behind.
std::pair<int, std::vector<std::string>> ConvertFile(const std::string& input, const std::string& output,
                                                     const Settings& settings) {
  const std::optional<formats::OutputFormat> format = pages::FixedOutputFormat(settings.format, output);
  if (!output.empty() && !pages::IsStreamOutput(output) && !format) {
    throw py::value_error("cannot tell the format of '" + output +
                          "' from its name: end it in .bmp, .tif, .tiff, .png, .pbm or .pdf, or give format= (" +
                          formats::OutputFormatList() + ")");
  }
  const pages::TuningLevels levels = pages::ResolveTuningLevels(settings.conversion);
  WarningObserver observer;
  pages::JobStatus status = pages::JobStatus::kNotWritten;
  bool outOfMemory = false;
  {
    py::gil_scoped_release release;
    try {
      pages::OutputClaims claims({input}, "the input");
      const pages::FileJob job{{input}, 0, output, "", format};
      const pages::JobOutcome done = pages::ConvertFile(job, settings.conversion, levels, &claims, &observer);
      status = done.status;
      outOfMemory = done.outOfMemory && !observer.problems.empty();
    } catch (const std::bad_alloc&) {
      observer.problems = {"not enough memory"};
      outOfMemory = true;
    }
  }
  if (outOfMemory) RaiseMemoryError(input + ": " + observer.problems.back());
  observer.Warn();
  const int exitStatus = status == pages::JobStatus::kConverted ? kStatusConverted
                         : status == pages::JobStatus::kRefused ? kStatusRefused
                                                                : kStatusNotWritten;
  return {exitStatus, observer.problems};
}

// A group of input files converted one after the other on the calling
// thread, without the GIL, as one run of the tool with -d converts them: the
// outputs that `outputs` gives (empty: decided by each input's format) are
// claimed first, in order, then the others as they are decided, so that two
// inputs of the group never write one file; `protectedPaths` are outputs that
// are inputs of the batch. One input's failure, even for want of memory, is
// its own: the others go on. For each input: (status, messages, output,
// pages converted, refused, failed).
std::vector<std::tuple<int, std::vector<std::string>, std::string, size_t, size_t, size_t>> ConvertGroup(
    const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, const std::string& outputDir,
    const Settings& settings, const std::vector<std::string>& protectedPaths) {
  if (inputs.empty()) return {};
  if (outputs.size() != inputs.size()) throw py::value_error("one output (or an empty name) for each input");
  const pages::TuningLevels levels = pages::ResolveTuningLevels(settings.conversion);
  std::vector<std::tuple<int, std::vector<std::string>, std::string, size_t, size_t, size_t>> results(
      inputs.size());
  {
    py::gil_scoped_release release;
    pages::OutputClaims claims(inputs, "one of the inputs");
    for (const std::string& path : protectedPaths) claims.Protect(path);
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!outputs[i].empty()) claims.Plan(i, outputs[i]);
    }
    pages::FileBytes bytes;  // one buffer for the group, reused from file to file
    for (size_t i = 0; i < inputs.size(); ++i) {
      FileOutcome outcome;
      try {
        outcome = ConvertInto(inputs[i], i, outputs[i], outputDir, settings, levels, &claims, &bytes);
      } catch (const std::bad_alloc&) {
        outcome = FileOutcome();
        outcome.status = kStatusRefused;
        outcome.messages = {"not enough memory"};
        outcome.output = outputs[i];
        outcome.refused = 1;
      }
      results[i] = {
          outcome.status, std::move(outcome.messages), std::move(outcome.output), outcome.pages, outcome.refused,
          outcome.failed};
    }
  }
  return results;
}

}  // namespace
}  // namespace tonecut::python

PYBIND11_MODULE(_tonecut, module) {
  using namespace tonecut::python;
  module.doc() = "The tonecut library's conversion for NumPy pages, packed DIBs and page files.";
  module.attr("__version__") = TONECUT_VERSION;
  module.attr("DEFAULT_MAX_PIXELS") = tonecut::formats::kDefaultMaxPixels;
  // The settings of a conversion, checked where they are made and picklable,
  // so that a batch checks them once and sends them to its workers.
  py::class_<Settings>(module, "Settings")
      .def(py::init([](const py::kwargs& keywords) { return SettingsFromKeywords(keywords); }))
      .def("keywords", &KeywordsOf, "The keyword arguments that make these settings.")
      .def("__repr__",
           [](const Settings& settings) {
             std::string text;
             for (const auto& [key, value] : KeywordsOf(settings)) {
               text += (text.empty() ? "" : ", ") + std::string(py::str(key)) + "=" + std::string(py::repr(value));
             }
             return "Settings(" + text + ")";
           })
      .def(py::pickle(&StateOf, &SettingsFromState));
  module.def("binarize", &Binarize, py::arg("image"), py::arg("settings"), py::arg("x_pels_per_meter"),
             py::arg("y_pels_per_meter"), py::arg("progress"));
  module.def("analyze", &Analyze, py::arg("image"), py::arg("settings"));
  module.def("convert_dib", &ConvertDib, py::arg("data"), py::arg("call"), py::arg("mode"), py::arg("value"),
             py::arg("bw_level"), py::arg("adjoin_diff_level"), py::arg("max_pixels"), py::arg("progress"));
  module.def("convert_file", &ConvertFile, py::arg("src"), py::arg("dst"), py::arg("settings"));
  module.def("convert_group", &ConvertGroup, py::arg("inputs"), py::arg("outputs"), py::arg("output_dir"),
             py::arg("settings"), py::arg("protected_paths"));

  // For the package's own tests: the platform layer's fault injection and
  // counts, to check that every path of a call releases what it took.
  py::module_ testing = module.def_submodule("_testing", "Fault injection and counts, for tests only.");
  testing.def("fail_global_allocation", &tonecut::testhooks::FailGlobalAllocation, py::arg("k"));
  testing.def("fail_heap_allocation", &tonecut::testhooks::FailHeapAllocation, py::arg("k"));
  testing.def("fail_lock", &tonecut::testhooks::FailLock, py::arg("k"));
  testing.def("fail_thread_start", &tonecut::testhooks::FailThreadStart, py::arg("k"));
  testing.def("clear_faults", &tonecut::testhooks::ClearFaults);
  testing.def("fault_fired", &tonecut::testhooks::FaultFired);
  testing.def("live_global_blocks", &tonecut::testhooks::LiveGlobalBlocks);
  testing.def("live_heap_allocations", &tonecut::testhooks::LiveHeapAllocations);
  testing.def("open_thread_handles", &tonecut::testhooks::OpenThreadHandles);
}
