// A Windows host for tonecut.dll: loads the DLL with LoadLibraryA, finds its
// exports by name and by ordinal, and checks what a host sees. Runs under
// Windows or Wine. A plain program with its own checks; it prints every
// failure and "N passed, N failed", and exits non-zero when a check failed.
//
//   dll_host <group> --dll tonecut.dll --settings-double settings_double.dll
//            --settings-double-noexport settings_double_noexport.dll [--golden dir]
//
// Groups: exports, progress, settings, errors, golden (pages compared bit for
// bit with the Linux build's conversions, written by make_golden).
//
// Each group works in its own directory beside this program, run-<group>,
// holding a copy of tonecut.dll and, where a case wants one, a settings
// library test double copied in as "Dizive.dll".

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/dib_bytes.h"

namespace {

// ---------------------------------------------------------------------------
// Checks

int passedCount = 0;
int failedCount = 0;
std::string currentCase;

bool Check(bool condition, const char* text, const char* file, int line) {
  if (condition) {
    ++passedCount;
  } else {
    ++failedCount;
    std::printf("FAILED %s:%d [%s]: %s\n", file, line, currentCase.c_str(), text);
  }
  return condition;
}

bool CheckEqual(long long actual, long long expected, const char* actualText, const char* expectedText,
                const char* file, int line) {
  if (actual == expected) {
    ++passedCount;
    return true;
  }
  ++failedCount;
  std::printf("FAILED %s:%d [%s]: %s is %lld, expected %s (%lld)\n", file, line, currentCase.c_str(), actualText,
              actual, expectedText, expected);
  return false;
}

#define CHECK(condition) Check((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected)                                                                           \
  CheckEqual(static_cast<long long>(actual), static_cast<long long>(expected), #actual, #expected, __FILE__, \
             __LINE__)

// Names the case that the checks after it belong to, for failure messages.
void StartCase(const std::string& name) { currentCase = name; }

// ---------------------------------------------------------------------------
// The DLL

typedef HGLOBAL(WINAPI* WindowCall)(HGLOBAL dib, HWND progressWindow, WORD* err);
typedef void(WINAPI* ProgressCallback)(UINT percent);
typedef HGLOBAL(WINAPI* MakeBinaryImageCall)(HGLOBAL dib, UINT mode, int value, ProgressCallback callback,
                                             WORD* err);

template <typename Function>
Function AsFunction(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

struct Library {
  HMODULE module = nullptr;
  WindowCall colorToBinary = nullptr;
  WindowCall grayToBinary = nullptr;
  MakeBinaryImageCall makeBinaryImage = nullptr;
};

// Loads the DLL at `path` and finds the three exports, by ordinal when
// `byOrdinal`, else by name. Leaves the module null when anything is missing.
Library LoadTonecut(const std::string& path, bool byOrdinal) {
  Library library;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) return library;
  auto find = [&](const char* name, WORD ordinal) {
    return GetProcAddress(module, byOrdinal ? MAKEINTRESOURCEA(ordinal) : name);
  };
  library.colorToBinary = AsFunction<WindowCall>(find("ColorToBinary", 1));
  library.grayToBinary = AsFunction<WindowCall>(find("GrayToBinary", 2));
  library.makeBinaryImage = AsFunction<MakeBinaryImageCall>(find("MakeBinaryImage", 3));
  if (library.colorToBinary == nullptr || library.grayToBinary == nullptr || library.makeBinaryImage == nullptr) {
    FreeLibrary(module);
    return Library{};
  }
  library.module = module;
  return library;
}

void Unload(Library& library) {
  if (library.module != nullptr) FreeLibrary(library.module);
  library = Library{};
}

// ---------------------------------------------------------------------------
// Files and directories

struct Paths {
  std::string dll;
  std::string settingsDouble;
  std::string settingsDoubleNoExport;
  std::string golden;
  std::string programDirectory;  // with its closing backslash
  std::string runDirectory;      // with its closing backslash
};

Paths paths;

std::string DirectoryOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->clear();
  uint8_t buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + count);
  std::fclose(file);
  return true;
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return std::string();
  return std::string(bytes.begin(), bytes.end());
}

// Puts `source` at `destination`, replacing what is there.
bool Place(const std::string& source, const std::string& destination) {
  return CopyFileA(source.c_str(), destination.c_str(), FALSE) != 0;
}

void Remove(const std::string& path) { DeleteFileA(path.c_str()); }

// ---------------------------------------------------------------------------
// Blocks and pages

HGLOBAL MakeBlock(const std::vector<uint8_t>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (block == nullptr) return nullptr;
  void* data = GlobalLock(block);
  if (data == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

std::vector<uint8_t> ReadBlock(HGLOBAL block) {
  std::vector<uint8_t> bytes;
  const SIZE_T size = GlobalSize(block);
  const void* data = GlobalLock(block);
  if (data == nullptr) return bytes;
  bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  GlobalUnlock(block);
  return bytes;
}

int32_t ReadInt32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return static_cast<int32_t>(value);
}

// An uncompressed bottom-up packed DIB whose pixel value at (x, y) is
// `pixel(x, y)`: a colour-table index for 1, 4 and 8 bits (grey table), the
// grey value of every byte of the pixel for 16, 24 and 32 bits. `extraBytes`
// zero bytes follow the rows.
template <typename PixelFunction>
std::vector<uint8_t> BuildDib(int width, int height, int bitCount, PixelFunction pixel, size_t extraBytes = 0) {
  tonecut::test::DibRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bitCount = static_cast<uint16_t>(bitCount);
  recipe.xPelsPerMeter = 3780;
  recipe.yPelsPerMeter = 3781;
  recipe.extraBytes = extraBytes;
  if (bitCount <= 8) recipe.palette = tonecut::test::GreyPalette(1 << bitCount);
  recipe.pixel = [pixel, bitCount](int32_t x, int32_t y) -> uint32_t {
    const auto value = static_cast<uint32_t>(pixel(x, y));
    if (bitCount <= 8) return value;
    const uint32_t everyByte = bitCount == 16 ? 0x0101u : bitCount == 24 ? 0x010101u : 0x01010101u;
    return (value & 0xFF) * everyByte;
  };
  return tonecut::test::BuildDib(recipe);
}

// A grey page of dark strokes on a bright background whose brightness
// changes across the page, so that both tuning values change the result.
unsigned StrokesOnGradient(int x, int y) {
  if ((x % 17 < 3 && y % 23 > 4) || (y % 19 < 2)) return 40 + static_cast<unsigned>((x * 7 + y * 3) % 40);
  return 120 + static_cast<unsigned>((x + 2 * y) % 136);
}

// The first place where two 1-bit packed DIBs differ: a header or colour
// table byte, a pixel "(x, y)", or the size; empty when equal.
std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
  char text[160];
  if (expected.size() < 48) return expected == actual ? std::string() : "expected block too short";
  const size_t common = expected.size() < actual.size() ? expected.size() : actual.size();
  for (size_t i = 0; i < common && i < 48; ++i) {
    if (expected[i] != actual[i]) {
      std::snprintf(text, sizeof text, "header or colour table byte %u: expected %u, got %u",
                    static_cast<unsigned>(i), expected[i], actual[i]);
      return text;
    }
  }
  const int32_t width = ReadInt32(expected, 4);
  const size_t stride = static_cast<size_t>((width + 31) / 32 * 4);
  for (size_t i = 48; i < common; ++i) {
    if (expected[i] == actual[i]) continue;
    const size_t y = (i - 48) / stride;
    const size_t byteInRow = (i - 48) % stride;
    int bit = 0;
    while (bit < 7 && ((expected[i] ^ actual[i]) & (0x80 >> bit)) == 0) ++bit;
    const bool expectedWhite = (expected[i] & (0x80 >> bit)) != 0;
    std::snprintf(text, sizeof text, "first differing pixel (%u, %u): expected %s",
                  static_cast<unsigned>(byteInRow * 8 + static_cast<size_t>(bit)), static_cast<unsigned>(y),
                  expectedWhite ? "white" : "black");
    return text;
  }
  if (expected.size() > actual.size()) {
    std::snprintf(text, sizeof text, "block of %u bytes, expected %u", static_cast<unsigned>(actual.size()),
                  static_cast<unsigned>(expected.size()));
    return text;
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// The settings library test double

std::string LogPath() { return paths.runDirectory + "settings.log"; }

// Lets the double (when present) answer with `values` ("key=value;..."),
// recording its lookups in a fresh log.
void SetSettingsValues(const char* values) {
  SetEnvironmentVariableA("TONECUT_DOUBLE_VALUES", values);
  Remove(LogPath());
  SetEnvironmentVariableA("TONECUT_DOUBLE_LOG", LogPath().c_str());
}

struct Lookup {
  std::string library, section, key;
  int defaultValue;
};

std::vector<Lookup> ReadLookups() {
  std::vector<Lookup> lookups;
  const std::string text = ReadText(LogPath());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    const size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    lookups.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1, c - b - 1),
                       std::atoi(line.c_str() + c + 1)});
  }
  return lookups;
}

bool SamePath(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// Checks that one conversion asked for exactly the two settings, in order,
// from the library at `library`.
void CheckTwoLookups(const std::vector<Lookup>& lookups, const std::string& library) {
  if (!CHECK_EQ(lookups.size(), 2u)) return;
  for (const Lookup& lookup : lookups) {
    if (!CHECK(SamePath(lookup.library, library))) {
      std::printf("  loaded %s, expected %s\n", lookup.library.c_str(), library.c_str());
    }
    CHECK(lookup.section == "Options");
  }
  CHECK(lookups[0].key == "AdjoinDiffLevel");
  CHECK_EQ(lookups[0].defaultValue, 8);
  CHECK(lookups[1].key == "BWLevel");
  CHECK_EQ(lookups[1].defaultValue, 5);
}

// ---------------------------------------------------------------------------
// Converting

// Converts `dib` with ColorToBinary and returns the output's bytes (empty for
// null), freeing both blocks.
std::vector<uint8_t> ConvertColour(const Library& library, const std::vector<uint8_t>& dib, WORD* err) {
  HGLOBAL input = MakeBlock(dib);
  HGLOBAL output = library.colorToBinary(input, nullptr, err);
  std::vector<uint8_t> bytes = output != nullptr ? ReadBlock(output) : std::vector<uint8_t>();
  if (output != nullptr) GlobalFree(output);
  GlobalFree(input);
  return bytes;
}

// Prepares run-<group> beside this program with a fresh copy of tonecut.dll.
bool PrepareRunDirectory(const char* group) {
  paths.runDirectory = paths.programDirectory + "run-" + group + "\\";
  CreateDirectoryA(paths.runDirectory.c_str(), nullptr);
  Remove(paths.runDirectory + "Dizive.dll");
  Remove(LogPath());
  SetEnvironmentVariableA("TONECUT_DOUBLE_LOG", nullptr);
  SetEnvironmentVariableA("TONECUT_DOUBLE_VALUES", nullptr);
  return Place(paths.dll, paths.runDirectory + "tonecut.dll");
}

// ---------------------------------------------------------------------------
// Groups

DWORD WINAPI DoNothing(void*) { return 0; }

void TestExports() {
  StartCase("exports by name and by ordinal");
  HMODULE module = LoadLibraryA((paths.runDirectory + "tonecut.dll").c_str());
  if (!CHECK(module != nullptr)) return;
  const char* names[] = {"ColorToBinary", "GrayToBinary", "MakeBinaryImage"};
  for (WORD ordinal = 1; ordinal <= 3; ++ordinal) {
    StartCase(std::string("export ") + names[ordinal - 1]);
    FARPROC byName = GetProcAddress(module, names[ordinal - 1]);
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    CHECK(byName != nullptr);
    CHECK(byName == byOrdinal);
  }
  StartCase("no other exports");
  CHECK(GetProcAddress(module, MAKEINTRESOURCEA(4)) == nullptr);
  CHECK(GetProcAddress(module, "ColorToBinary@12") == nullptr);
  CHECK(GetProcAddress(module, "_ColorToBinary@12") == nullptr);
  CHECK(GetProcAddress(module, "MakeBinaryImage@20") == nullptr);
  CHECK(GetProcAddress(module, "DllMain") == nullptr);
  FreeLibrary(module);

  // DllMain succeeds for thread notifications too: a thread started and ended
  // while the DLL is loaded, then a second load and release.
  StartCase("thread attach and detach");
  Library library = LoadTonecut(paths.runDirectory + "tonecut.dll", false);
  CHECK(library.module != nullptr);
  HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
  CHECK(thread != nullptr);
  if (thread != nullptr) {
    CHECK_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  Unload(library);
  library = LoadTonecut(paths.runDirectory + "tonecut.dll", true);
  CHECK(library.module != nullptr);
  Unload(library);
}

// Progress to a window: what its window procedure receives, in order.
// lParam of each progress message, all 64 bits of it on x64; -1 for the posted marker.
std::vector<long long> windowLog;
bool wrongWParam = false;
constexpr UINT kProgressMessage = 0x500;
constexpr UINT kMarkerMessage = WM_APP + 7;

// Keyboard messages the window received, as (message, wParam) pairs.
std::vector<std::pair<UINT, WPARAM>> keyLog;

LRESULT CALLBACK ProgressWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN || message == WM_CHAR) {
    keyLog.push_back({message, wParam});
    return 0;
  }
  if (message == kProgressMessage) {
    if (wParam != 18) wrongWParam = true;
    windowLog.push_back(static_cast<long long>(lParam));
    return 0;
  }
  if (message == kMarkerMessage) {
    windowLog.push_back(-1);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

std::vector<unsigned> callbackLog;
void WINAPI RecordProgress(UINT percent) { callbackLog.push_back(percent); }

std::string Join(const std::vector<long long>& values) {
  std::string text;
  for (long long value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

void TestProgress() {
  Library library = LoadTonecut(paths.runDirectory + "tonecut.dll", false);
  StartCase("load");
  if (!CHECK(library.module != nullptr)) return;

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = ProgressWindowProcedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TonecutProgressTest";
  StartCase("window");
  CHECK(RegisterClassA(&windowClass) != 0);
  // A hidden top-level window; where there is no display to put one on (Wine
  // without X), a message-only window, which is a real window all the same.
  HWND window = CreateWindowA("TonecutProgressTest", "progress", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    std::printf("note: no top-level window (no display); using a message-only window\n");
    window = CreateWindowA("TonecutProgressTest", "progress", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
  }
  if (!CHECK(window != nullptr)) return;

  const std::vector<uint8_t> large = BuildDib(200, 150, 8, StrokesOnGradient);
  const std::vector<uint8_t> small = BuildDib(127, 150, 8, StrokesOnGradient);

  struct WindowCase {
    const char* name;
    WindowCall call;
    const std::vector<uint8_t>* page;
    const char* expected;  // -1: the message posted before the call, dispatched by the pump
  };
  const WindowCase windowCases[] = {
      {"ColorToBinary to a window", library.colorToBinary, &large, "0,-1,0,1,2,3,100"},
      {"GrayToBinary to a window", library.grayToBinary, &large, "0,-1,0,1,2,3,100"},
      {"global method sends nothing", library.colorToBinary, &small, ""},
  };
  for (const WindowCase& c : windowCases) {
    StartCase(c.name);
    windowLog.clear();
    wrongWParam = false;
    CHECK(PostMessageA(window, kMarkerMessage, 0, 0) != 0);
    HGLOBAL input = MakeBlock(*c.page);
    WORD err = 55;
    HGLOBAL output = c.call(input, window, &err);
    CHECK(output != nullptr);
    CHECK_EQ(err, 0);
    if (!CHECK(Join(windowLog) == c.expected))
      std::printf("  received %s, expected %s\n", Join(windowLog).c_str(), c.expected);
    CHECK(!wrongWParam);
    // A call that dispatched nothing leaves the marker in the queue.
    MSG message;
    const bool markerLeft = PeekMessageA(&message, nullptr, kMarkerMessage, kMarkerMessage, PM_REMOVE) != 0;
    CHECK_EQ(markerLeft, std::strlen(c.expected) == 0);
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }

  StartCase("null window");
  {
    HGLOBAL input = MakeBlock(large);
    WORD err = 55;
    HGLOBAL output = library.colorToBinary(input, nullptr, &err);
    CHECK(output != nullptr);
    CHECK_EQ(err, 0);
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }

  struct CallbackCase {
    const char* name;
    UINT mode;
    const std::vector<uint8_t>* page;
    ProgressCallback callback;
    const char* expected;
  };
  const CallbackCase callbackCases[] = {
      {"callback, mode 2", 2, &large, RecordProgress, "0,0,1,2,3"},
      {"callback, mode 5 converts like mode 2", 5, &large, RecordProgress, "0,0,1,2,3"},
      {"callback, global method reports nothing", 0, &large, RecordProgress, ""},
      {"callback, mode 2 below 128 pixels reports nothing", 2, &small, RecordProgress, ""},
      {"null callback, mode 2", 2, &large, nullptr, ""},
  };
  for (const CallbackCase& c : callbackCases) {
    StartCase(c.name);
    callbackLog.clear();
    windowLog.clear();
    CHECK(PostMessageA(window, kMarkerMessage, 0, 0) != 0);
    HGLOBAL input = MakeBlock(*c.page);
    WORD err = 55;
    HGLOBAL output = library.makeBinaryImage(input, c.mode, 0, c.callback, &err);
    CHECK(output != nullptr);
    CHECK_EQ(err, 0);
    std::vector<long long> received(callbackLog.begin(), callbackLog.end());
    if (!CHECK(Join(received) == c.expected))
      std::printf("  received %s, expected %s\n", Join(received).c_str(), c.expected);
    // The block method pumps messages even without a callback; nothing
    // reaches the window as progress.
    const bool blockMethod = c.mode != 0 && c.page == &large;
    CHECK(Join(windowLog) == (blockMethod ? "-1" : ""));
    MSG message;
    while (PeekMessageA(&message, nullptr, kMarkerMessage, kMarkerMessage, PM_REMOVE)) {
    }
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }

  // The pump passes each message through TranslateMessage: a key press
  // posted before the call comes with its character.
  StartCase("key press is translated");
  {
    keyLog.clear();
    CHECK(PostMessageA(window, WM_KEYDOWN, 'A', 0x001E0001) != 0);  // scan code 0x1E, once
    HGLOBAL input = MakeBlock(large);
    WORD err = 55;
    HGLOBAL output = library.colorToBinary(input, nullptr, &err);
    CHECK(output != nullptr);
    const bool translated = keyLog.size() == 2 && keyLog[0].first == WM_KEYDOWN && keyLog[1].first == WM_CHAR &&
                            (keyLog[1].second == 'a' || keyLog[1].second == 'A');
    if (!CHECK(translated)) {
      for (const auto& key : keyLog)
        std::printf("  received 0x%x wParam 0x%x\n", key.first, static_cast<unsigned>(key.second));
    }
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }

  // A WM_QUIT that the host posted before the call is still there after it,
  // with its exit code, once: the pump takes it at each step and puts it back.
  // Messages posted after it are dispatched first, as Windows orders them.
  struct QuitCase {
    const char* name;
    bool callback;
    int exitCode;
    const char* expected;
  };
  const QuitCase quitCases[] = {
      {"quit survives ColorToBinary to a window", false, 5, "0,-1,0,1,2,3,100"},
      {"quit survives MakeBinaryImage without a callback", true, 6, "-1"},
  };
  for (const QuitCase& c : quitCases) {
    StartCase(c.name);
    windowLog.clear();
    PostQuitMessage(c.exitCode);
    CHECK(PostMessageA(window, kMarkerMessage, 0, 0) != 0);
    HGLOBAL input = MakeBlock(large);
    WORD err = 55;
    HGLOBAL output = c.callback ? library.makeBinaryImage(input, 2, 0, nullptr, &err)
                                : library.colorToBinary(input, window, &err);
    CHECK(output != nullptr);
    CHECK_EQ(err, 0);
    if (!CHECK(Join(windowLog) == c.expected))
      std::printf("  received %s, expected %s\n", Join(windowLog).c_str(), c.expected);
    MSG message;
    int quits = 0;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) continue;
      ++quits;
      CHECK_EQ(message.wParam, c.exitCode);
    }
    CHECK_EQ(quits, 1);
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }

  DestroyWindow(window);
  Unload(library);
}

void TestSettings() {
  const std::string tonecutPath = paths.runDirectory + "tonecut.dll";
  const std::string besideTonecut = paths.runDirectory + "Dizive.dll";
  const std::string besideProgram = paths.programDirectory + "Dizive.dll";
  Remove(besideProgram);
  const std::vector<uint8_t> page = BuildDib(200, 160, 8, StrokesOnGradient);

  Library library = LoadTonecut(tonecutPath, false);
  StartCase("load");
  if (!CHECK(library.module != nullptr)) return;

  WORD err = 0;
  StartCase("no settings library: defaults");
  SetSettingsValues("AdjoinDiffLevel=1;BWLevel=0");
  const std::vector<uint8_t> withDefaults = ConvertColour(library, page, &err);
  CHECK(!withDefaults.empty());
  CHECK_EQ(err, 0);
  CHECK(ReadLookups().empty());

  StartCase("settings library beside tonecut.dll, answering 8 and 5");
  CHECK(Place(paths.settingsDouble, besideTonecut));
  SetSettingsValues("AdjoinDiffLevel=8;BWLevel=5");
  CHECK(ConvertColour(library, page, &err) == withDefaults);
  CheckTwoLookups(ReadLookups(), besideTonecut);
  CHECK(GetModuleHandleA(besideTonecut.c_str()) == nullptr);  // released after each lookup

  StartCase("settings library answering other values");
  SetSettingsValues("AdjoinDiffLevel=3;BWLevel=0");
  const std::vector<uint8_t> withOthers = ConvertColour(library, page, &err);
  CHECK(!withOthers.empty());
  CHECK(withOthers != withDefaults);
  CheckTwoLookups(ReadLookups(), besideTonecut);

  StartCase("every call reads afresh");
  SetSettingsValues("AdjoinDiffLevel=8");  // BWLevel falls back to the default it is given
  CHECK(ConvertColour(library, page, &err) == withDefaults);
  CHECK_EQ(ReadLookups().size(), 2u);
  SetSettingsValues("AdjoinDiffLevel=3;BWLevel=0");
  CHECK(ConvertColour(library, page, &err) == withOthers);

  StartCase("mode 3 reads both settings, then refuses");
  {
    SetSettingsValues("");
    HGLOBAL input = MakeBlock(page);
    err = 0;
    CHECK(library.makeBinaryImage(input, 3, 0, nullptr, &err) == nullptr);
    CHECK_EQ(err, 101);
    CheckTwoLookups(ReadLookups(), besideTonecut);
    GlobalFree(input);
  }

  StartCase("the 1-bit copy reads no settings");
  {
    SetSettingsValues("");
    HGLOBAL input = MakeBlock(BuildDib(64, 8, 1, [](int x, int y) { return static_cast<unsigned>((x ^ y) & 1); }));
    HGLOBAL output = library.makeBinaryImage(input, 2, 0, nullptr, &err);
    CHECK(output != nullptr);
    CHECK(ReadLookups().empty());
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }

  StartCase("settings library without the export: defaults");
  CHECK(Place(paths.settingsDoubleNoExport, besideTonecut));
  SetSettingsValues("AdjoinDiffLevel=3;BWLevel=0");
  CHECK(ConvertColour(library, page, &err) == withDefaults);
  CHECK(ReadLookups().empty());
  CHECK(GetModuleHandleA(besideTonecut.c_str()) == nullptr);

  Unload(library);

  // Under another file name no module is called "tonecut.dll": the settings
  // library is looked for beside the program instead.
  StartCase("renamed DLL: settings library beside the program");
  const std::string renamedPath = paths.runDirectory + "renamed.dll";
  CHECK(Place(paths.dll, renamedPath));
  CHECK(Place(paths.settingsDouble, besideTonecut));
  CHECK(Place(paths.settingsDouble, besideProgram));
  library = LoadTonecut(renamedPath, true);
  CHECK(library.module != nullptr);
  CHECK(GetModuleHandleA("tonecut.dll") == nullptr);
  if (library.module != nullptr) {
    SetSettingsValues("AdjoinDiffLevel=3;BWLevel=0");
    CHECK(ConvertColour(library, page, &err) == withOthers);
    CheckTwoLookups(ReadLookups(), besideProgram);

    StartCase("renamed DLL: nothing beside the program, defaults");
    Remove(besideProgram);
    SetSettingsValues("AdjoinDiffLevel=3;BWLevel=0");
    CHECK(ConvertColour(library, page, &err) == withDefaults);
    CHECK(ReadLookups().empty());
  }
  Unload(library);
  Remove(besideProgram);
  Remove(renamedPath);
}

void TestErrors() {
  Library library = LoadTonecut(paths.runDirectory + "tonecut.dll", false);
  StartCase("load");
  if (!CHECK(library.module != nullptr)) return;

  // Blocks that cannot be locked: a freed handle, and a movable block of size
  // 0 (allocated discarded).
  HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 4096);
  GlobalFree(freed);
  HGLOBAL discarded = GlobalAlloc(GMEM_MOVEABLE, 0);
  StartCase("the blocks cannot be locked");
  CHECK(GlobalLock(freed) == nullptr);
  CHECK(discarded != nullptr && GlobalLock(discarded) == nullptr);
  for (HGLOBAL block : {freed, discarded}) {
    StartCase(block == freed ? "freed handle" : "discarded block");
    for (WORD onEntry : {WORD{0}, WORD{1}, WORD{77}}) {
      WORD err = onEntry;
      CHECK(library.colorToBinary(block, nullptr, &err) == nullptr);
      CHECK_EQ(err, 101);
      err = onEntry;
      CHECK(library.grayToBinary(block, nullptr, &err) == nullptr);
      CHECK_EQ(err, 101);
      err = onEntry;
      CHECK(library.makeBinaryImage(block, 2, 0, nullptr, &err) == nullptr);
      CHECK_EQ(err, 1);
      err = onEntry;
      CHECK(library.makeBinaryImage(block, 3, 0, nullptr, &err) == nullptr);
      CHECK_EQ(err, 1);
    }
  }
  GlobalFree(discarded);

  // Refused depths: null, the error word 0, or 101 when it held 1 on entry.
  auto grey = [](int x, int y) { return static_cast<unsigned>((x * 3 + y * 5) % 256); };
  auto bits = [](int x, int y) { return static_cast<unsigned>((x / 3 + y) & 1); };
  const std::vector<uint8_t> page1 = BuildDib(140, 130, 1, bits);
  const std::vector<uint8_t> page16 = BuildDib(140, 130, 16, grey);
  const std::vector<uint8_t> page24 = BuildDib(140, 130, 24, grey);
  const std::vector<uint8_t> page32 = BuildDib(140, 130, 32, grey);
  struct RefusedCase {
    const char* name;
    WindowCall call;
    const std::vector<uint8_t>* page;
  };
  const RefusedCase refusedCases[] = {
      {"ColorToBinary, 1 bit", library.colorToBinary, &page1},
      {"ColorToBinary, 16 bits", library.colorToBinary, &page16},
      {"ColorToBinary, 32 bits", library.colorToBinary, &page32},
      {"GrayToBinary, 1 bit", library.grayToBinary, &page1},
      {"GrayToBinary, 24 bits", library.grayToBinary, &page24},
  };
  for (const RefusedCase& c : refusedCases) {
    StartCase(c.name);
    for (WORD onEntry : {WORD{0}, WORD{1}, WORD{77}}) {
      HGLOBAL input = MakeBlock(*c.page);
      WORD err = onEntry;
      CHECK(c.call(input, nullptr, &err) == nullptr);
      CHECK_EQ(err, onEntry == 1 ? 101 : 0);
      GlobalFree(input);
    }
  }
  StartCase("MakeBinaryImage, 16 and 32 bits");
  for (const std::vector<uint8_t>* page : {&page16, &page32}) {
    HGLOBAL input = MakeBlock(*page);
    WORD err = 1;
    CHECK(library.makeBinaryImage(input, 2, 0, nullptr, &err) == nullptr);
    CHECK_EQ(err, 0);
    GlobalFree(input);
  }
  StartCase("ColorToBinary, 24 bits converts");
  {
    HGLOBAL input = MakeBlock(page24);
    WORD err = 1;
    HGLOBAL output = library.colorToBinary(input, nullptr, &err);
    CHECK(output != nullptr);
    CHECK_EQ(err, 0);
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }

  StartCase("mode 3");
  for (WORD onEntry : {WORD{0}, WORD{1}}) {
    HGLOBAL input = MakeBlock(page24);
    WORD err = onEntry;
    CHECK(library.makeBinaryImage(input, 3, 5, nullptr, &err) == nullptr);
    CHECK_EQ(err, 101);
    GlobalFree(input);
  }

  // The 1-bit copy: the whole block as GlobalSize reports it, bytes past the
  // bitmap included, whatever the mode; the input stays as it was.
  StartCase("1-bit copy");
  for (UINT mode : {0u, 2u, 3u, 0xFFFFFFFFu}) {
    const std::vector<uint8_t> dib = BuildDib(77, 33, 1, bits, 13);
    HGLOBAL input = MakeBlock(dib);
    const std::vector<uint8_t> before = ReadBlock(input);
    WORD err = 1;
    HGLOBAL output = library.makeBinaryImage(input, mode, 0, nullptr, &err);
    CHECK_EQ(err, 0);
    if (CHECK(output != nullptr)) {
      CHECK(output != input);
      CHECK_EQ(GlobalSize(output), GlobalSize(input));
      CHECK(ReadBlock(output) == before);
      // Unlocked on return: one lock and unlock bring the count back to 0.
      CHECK(GlobalLock(output) != nullptr);
      CHECK(GlobalUnlock(output) == FALSE);
      GlobalFree(output);
    }
    CHECK(ReadBlock(input) == before);
    GlobalFree(input);
  }

  // A converted page comes back unlocked, as a movable block of its own.
  StartCase("output block");
  {
    HGLOBAL input = MakeBlock(page24);
    WORD err = 0;
    HGLOBAL output = library.colorToBinary(input, nullptr, &err);
    if (CHECK(output != nullptr)) {
      CHECK((GlobalFlags(output) & GMEM_LOCKCOUNT) == 0);
      const std::vector<uint8_t> bytes = ReadBlock(output);
      CHECK(bytes.size() >= 48);
      if (bytes.size() >= 48) {
        CHECK_EQ(ReadInt32(bytes, 4), 140);
        CHECK_EQ(ReadInt32(bytes, 8), 130);
        CHECK_EQ(ReadInt32(bytes, 24), 3780);
        CHECK_EQ(ReadInt32(bytes, 28), 3781);
      }
      CHECK(GlobalFree(output) == nullptr);
    }
    CHECK((GlobalFlags(input) & GMEM_LOCKCOUNT) == 0);
    GlobalFree(input);
  }
  Unload(library);
}

// Every case that make_golden wrote, through the DLL, by name for even cases
// and by ordinal for odd ones.
int TestGolden() {
  const std::string manifest = ReadText(paths.golden + "\\manifest.txt");
  if (paths.golden.empty() || manifest.empty()) {
    std::printf("no golden files (run make_golden from the Linux build and pass --golden); skipped\n");
    return 77;
  }
  Library byName = LoadTonecut(paths.runDirectory + "tonecut.dll", false);
  Library byOrdinal = LoadTonecut(paths.runDirectory + "tonecut.dll", true);
  StartCase("load");
  if (!CHECK(byName.module != nullptr && byOrdinal.module != nullptr)) return 1;

  const std::string besideTonecut = paths.runDirectory + "Dizive.dll";
  int caseNumber = 0;
  size_t start = 0;
  while (start < manifest.size()) {
    size_t end = manifest.find('\n', start);
    if (end == std::string::npos) end = manifest.size();
    const std::string line = manifest.substr(start, end - start);
    start = end + 1;
    char name[128], call[16], result[16];
    unsigned mode, errOnEntry, expectedErr;
    int value, adjoinDiffLevel, bwLevel;
    if (std::sscanf(line.c_str(), "%127s %15s %u %d %d %d %u %u %15s", name, call, &mode, &value, &adjoinDiffLevel,
                    &bwLevel, &errOnEntry, &expectedErr, result) != 9) {
      continue;
    }
    StartCase(name);
    const Library& library = caseNumber++ % 2 == 0 ? byName : byOrdinal;

    // The defaults come from a missing settings library; other values from
    // the test double.
    if (adjoinDiffLevel == 8 && bwLevel == 5) {
      Remove(besideTonecut);
    } else {
      CHECK(Place(paths.settingsDouble, besideTonecut));
      const std::string values =
          "AdjoinDiffLevel=" + std::to_string(adjoinDiffLevel) + ";BWLevel=" + std::to_string(bwLevel);
      SetSettingsValues(values.c_str());
    }

    std::vector<uint8_t> dib, expected;
    if (!CHECK(ReadWholeFile(paths.golden + "\\" + name + ".dib", &dib))) continue;
    const bool expectBlock = std::strcmp(result, "block") == 0;
    if (expectBlock && !CHECK(ReadWholeFile(paths.golden + "\\" + name + ".out", &expected))) continue;

    HGLOBAL input = MakeBlock(dib);
    WORD err = static_cast<WORD>(errOnEntry);
    HGLOBAL output = std::strcmp(call, "color") == 0  ? library.colorToBinary(input, nullptr, &err)
                     : std::strcmp(call, "gray") == 0 ? library.grayToBinary(input, nullptr, &err)
                                                      : library.makeBinaryImage(input, mode, value, nullptr, &err);
    CHECK_EQ(err, expectedErr);
    CHECK_EQ(output != nullptr, expectBlock);
    if (output != nullptr && expectBlock) {
      std::vector<uint8_t> actual = ReadBlock(output);
      // Windows may round a block's size up; the bytes asked for must agree.
      CHECK(actual.size() >= expected.size());
      if (actual.size() > expected.size()) actual.resize(expected.size());
      const std::string difference = FirstDifference(expected, actual);
      if (!CHECK(difference.empty())) std::printf("  %s\n", difference.c_str());
    }
    if (output != nullptr) GlobalFree(output);
    GlobalFree(input);
  }
  StartCase("manifest");
  CHECK(caseNumber > 0);
  std::printf("%d golden cases\n", caseNumber);
  Remove(besideTonecut);
  Unload(byName);
  Unload(byOrdinal);
  return 0;
}

// A crash ends the program at once with the fault and where it happened
// (module and offset, for addr2line), instead of waiting on a debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  HMODULE module = nullptr;
  char moduleName[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<const char*>(record->ExceptionAddress), &module)) {
    GetModuleFileNameA(module, moduleName, MAX_PATH);
    moduleName[MAX_PATH - 1] = '\0';
  }
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(record->ExceptionAddress) - reinterpret_cast<uintptr_t>(module);
  std::printf("CRASH [%s]: exception 0x%08lx at %s+0x%llx\n", currentCase.c_str(),
              static_cast<unsigned long>(record->ExceptionCode), moduleName,
              static_cast<unsigned long long>(offset));
  std::printf("%d passed, %d failed\n", passedCount, failedCount + 1);
  std::fflush(stdout);
  ExitProcess(3);
}

}  // namespace

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
  if (argc < 2) {
    std::fprintf(stderr, "usage: dll_host exports|progress|settings|errors|golden --dll PATH ...\n");
    return 2;
  }
  const std::string group = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    std::string value = argv[i + 1];
    // CMake hands over paths with forward slashes; keep the platform's own.
    for (char& c : value) {
      if (c == '/') c = '\\';
    }
    if (option == "--dll") paths.dll = value;
    else if (option == "--settings-double") paths.settingsDouble = value;
    else if (option == "--settings-double-noexport") paths.settingsDoubleNoExport = value;
    else if (option == "--golden") paths.golden = value;
  }
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  paths.programDirectory = DirectoryOf(program);

  if (!PrepareRunDirectory(group.c_str())) {
    std::printf("cannot copy %s into %s\n", paths.dll.c_str(), paths.runDirectory.c_str());
    return 1;
  }
  int status = 0;
  if (group == "exports") TestExports();
  else if (group == "progress") TestProgress();
  else if (group == "settings") TestSettings();
  else if (group == "errors") TestErrors();
  else if (group == "golden") status = TestGolden();
  else {
    std::fprintf(stderr, "unknown group %s\n", group.c_str());
    return 2;
  }
  std::printf("%d passed, %d failed\n", passedCount, failedCount);
  if (failedCount > 0) return 1;
  return status;
}
