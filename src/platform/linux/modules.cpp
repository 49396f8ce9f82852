// Modules for the Linux build, over the dynamic loader. A module handle is
// the loader's handle (from dlopen); handles come only from this layer.
//
// "tonecut.dll" names the object that holds this code: libtonecut.so when
// tonecut is loaded as a shared library, the executable when it is linked in
// statically. Other names are matched against the file names (the part after
// the last '/') of the objects loaded now. Names are compared exactly, except
// "tonecut.dll", which is compared without regard to case as on Windows.
// Module paths use '/'. Functions have no ordinals here.

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The loader's handle of the executable. Not counted: the executable is never
// unloaded, so the handle stays valid after dlclose.
HMODULE MainProgram() {
  void* handle = dlopen(nullptr, RTLD_LAZY);
  if (handle != nullptr) dlclose(handle);
  return handle;
}

// The handle of an object that is loaded already, without adding a reference
// (as GetModuleHandleA does on Windows); null when it is not loaded.
HMODULE FindLoaded(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);  // it stays loaded: someone else holds it
  return handle;
}

// The executable's full path into `out` (PATH_MAX bytes); false on failure.
bool ExecutablePath(char* out) {
  const ssize_t length = readlink("/proc/self/exe", out, PATH_MAX);
  if (length <= 0 || length >= PATH_MAX) return false;  // PATH_MAX means cut short
  out[length] = '\0';
  return true;
}

const char* FileNamePart(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

HMODULE ModuleOfOwnCode() {
  Dl_info info;
  void* extra = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&GetModuleHandleA), &info, &extra, RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  auto* map = static_cast<struct link_map*>(extra);
  // The executable's entry has an empty name.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return MainProgram();
  return FindLoaded(map->l_name);
}

struct NameSearch {
  const char* wanted;
  bool wholePath;
  char found[PATH_MAX];
};

int MatchLoadedObject(struct dl_phdr_info* object, size_t /*size*/, void* data) {
  auto* search = static_cast<NameSearch*>(data);
  const char* name = object->dlpi_name;
  if (name == nullptr || name[0] == '\0') return 0;  // the executable, checked apart
  const char* compared = search->wholePath ? name : FileNamePart(name);
  if (std::strcmp(compared, search->wanted) != 0) return 0;
  if (std::strlen(name) >= sizeof search->found) return 0;
  std::strcpy(search->found, name);
  return 1;  // stops the walk
}

// Copies `path` with Win32's truncation: a path that does not fit is cut to
// size - 1 characters, NUL-terminated, and the result is `size`.
DWORD CopyPath(const char* path, char* out, DWORD size) {
  const size_t length = std::strlen(path);
  if (length >= size) {
    std::memcpy(out, path, size - 1);
    out[size - 1] = '\0';
    return size;
  }
  std::memcpy(out, path, length + 1);
  return static_cast<DWORD>(length);
}

}  // namespace

extern "C" {

HMODULE GetModuleHandleA(const char* moduleName) {
  if (moduleName == nullptr) return MainProgram();
  if (strcasecmp(moduleName, tonecut::kLibraryFileName) == 0) return ModuleOfOwnCode();
  if (moduleName[0] == '\0') return nullptr;

  NameSearch search;
  search.wanted = moduleName;
  search.wholePath = std::strchr(moduleName, '/') != nullptr;
  char executable[PATH_MAX];
  if (ExecutablePath(executable)) {
    const char* compared = search.wholePath ? executable : FileNamePart(executable);
    if (std::strcmp(compared, moduleName) == 0) return MainProgram();
  }
  if (dl_iterate_phdr(MatchLoadedObject, &search) == 0) return nullptr;
  return FindLoaded(search.found);
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
  if (fileName == nullptr || size == 0) return 0;
  char path[PATH_MAX];
  if (module == nullptr || module == MainProgram()) {
    if (!ExecutablePath(path)) return 0;
    return CopyPath(path, fileName, size);
  }
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return 0;
  }
  if (map->l_name[0] == '/') return CopyPath(map->l_name, fileName, size);
  // Opened by a relative path: resolve it against the current directory.
  if (realpath(map->l_name, path) == nullptr) return 0;
  return CopyPath(path, fileName, size);
}

HMODULE LoadLibraryExA(const char* fileName, HANDLE /*file*/, DWORD /*flags*/) {
  // LOAD_WITH_ALTERED_SEARCH_PATH needs nothing here: the loader finds a
  // library's dependencies through the library's own search path.
  if (fileName == nullptr || fileName[0] == '\0') return nullptr;
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  // A "name" below 0x10000 is an ordinal on Windows; there are none here.
  if (module == nullptr || reinterpret_cast<uintptr_t>(procName) < 0x10000) return nullptr;
  return reinterpret_cast<FARPROC>(dlsym(module, procName));
}

BOOL FreeLibrary(HMODULE module) {
  if (module == nullptr) return FALSE;
  return dlclose(module) == 0 ? TRUE : FALSE;
}

}  // extern "C"
