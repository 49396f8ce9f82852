// A stand-in for the host package's settings library "Dizive.dll", for the
// Windows host tests. The test program copies it into place under that name.
//
// ViDedIdavedeRav(section, key, default) returns the value that the
// environment variable TONECUT_DOUBLE_VALUES gives for `key` ("key=value"
// pairs separated by ';'), or `default` when the key is not listed. When
// TONECUT_DOUBLE_LOG names a file, every lookup appends one line to it:
// this module's own path, the section, the key and the default, separated by
// tabs, so that a test sees which copy was loaded and in which order the keys
// were asked for.
//
// Built with TONECUT_DOUBLE_WITHOUT_EXPORT, the library exports another name
// only: a settings library whose lookup function is missing.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HMODULE ownModule = nullptr;

void AppendToLog(const char* section, const char* key, int defaultValue) {
  char logPath[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("TONECUT_DOUBLE_LOG", logPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  char modulePath[MAX_PATH] = "";
  GetModuleFileNameA(ownModule, modulePath, MAX_PATH);
  modulePath[MAX_PATH - 1] = '\0';

  char line[3 * MAX_PATH];
  const int lineLength =
      std::snprintf(line, sizeof line, "%s\t%s\t%s\t%d\n", modulePath, section, key, defaultValue);
  if (lineLength <= 0) return;
  HANDLE file = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const size_t size = std::strlen(line);
  WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

int LookUp(const char* key, int defaultValue) {
  char values[1024];
  const DWORD length = GetEnvironmentVariableA("TONECUT_DOUBLE_VALUES", values, sizeof values);
  if (length == 0 || length >= sizeof values) return defaultValue;
  const size_t keyLength = std::strlen(key);
  for (char* pair = std::strtok(values, ";"); pair != nullptr; pair = std::strtok(nullptr, ";")) {
    if (std::strncmp(pair, key, keyLength) == 0 && pair[keyLength] == '=') {
      return std::atoi(pair + keyLength + 1);
    }
  }
  return defaultValue;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) ownModule = instance;
  return TRUE;
}

#ifndef TONECUT_DOUBLE_WITHOUT_EXPORT
extern "C" int WINAPI ViDedIdavedeRav(const char* section, const char* key, int defaultValue) {
  AppendToLog(section, key, defaultValue);
  return LookUp(key, defaultValue);
}
#else
// clang-format off
extern "C" __declspec(dllexport) int WINAPI SomeOtherLookup(const char* section, const char* key,
                                                            int defaultValue) {
  AppendToLog(section, key, defaultValue);
  return LookUp(key, defaultValue);
}
// clang-format on
#endif
