#include "settings/profile.h"

#include <cstring>

#include "platform/platform.h"

namespace tonecut {
namespace {

typedef int32_t(WINAPI* ProfileLookup)(const char* section, const char* key, int32_t defaultValue);

// Writes the path of the settings library (the directory of tonecut's own
// module, or of the executable, followed by its file name) into `path`, which
// holds MAX_PATH characters. Returns false, having loaded nothing, when the
// module path was cut at the limit or the result would not fit.
bool BuildSettingsLibraryPath(char (&path)[MAX_PATH]) {
  char modulePath[MAX_PATH];
  // A null handle (no module of that name) gives the executable's path.
  HMODULE self = GetModuleHandleA(kLibraryFileName);
  const DWORD length = GetModuleFileNameA(self, modulePath, MAX_PATH);
  // A length of MAX_PATH means the path was cut (and, on older systems, left
  // without its terminating NUL): a cut path names some other file.
  if (length == 0 || length >= MAX_PATH) return false;
  modulePath[length] = '\0';

  // Keep the directory with its closing separator; a path without any
  // separator is left whole.
  size_t directoryLength = length;
  if (const char* separator = std::strrchr(modulePath, kPathSeparator)) {
    directoryLength = static_cast<size_t>(separator - modulePath) + 1;
  }
  const size_t nameLength = std::strlen(kSettingsLibraryName);
  if (directoryLength + nameLength + 1 > MAX_PATH) return false;
  std::memcpy(path, modulePath, directoryLength);
  std::memcpy(path + directoryLength, kSettingsLibraryName, nameLength + 1);
  return true;
}

}  // namespace

int32_t ReadProfileInt(const char* section, const char* key, int32_t defaultValue) {
  char libraryPath[MAX_PATH];
  if (!BuildSettingsLibraryPath(libraryPath)) return defaultValue;

  // Loaded afresh for every lookup, so that a change in the settings store
  // takes effect with the next conversion; its own dependencies are searched
  // for in its directory first.
  HMODULE library = LoadLibraryExA(libraryPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) return defaultValue;

  int32_t result = defaultValue;
  if (FARPROC address = GetProcAddress(library, kSettingsExportName)) {
    // The detour through a plain function pointer type keeps the conversion
    // between function pointer types well defined for the compiler's checks.
    auto lookup = reinterpret_cast<ProfileLookup>(reinterpret_cast<void (*)()>(address));
    result = lookup(section, key, defaultValue);
  }
  FreeLibrary(library);
  return result;
}

}  // namespace tonecut
