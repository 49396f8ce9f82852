// The Win32 subset that tonecut uses.
//
// On Windows this is <windows.h> itself. On Linux it declares our own small
// layer with the same names, types and behaviour where the library depends on
// it: movable global memory with nesting lock counts, per-thread message
// queues with window procedures, threads with a joint wait, and module loading
// over the dynamic loader. Only this header includes <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tonecut {
// Separator between a directory and a file name in module paths.
constexpr char kPathSeparator = '\\';
}  // namespace tonecut

#else  // Linux layer

#define WINAPI
#define CALLBACK
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_FAILED 0xFFFFFFFFu

#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define WM_QUIT 0x0012u
#define WM_USER 0x0400u

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

extern "C" {

typedef int BOOL;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef long LONG;
typedef size_t SIZE_T;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef void* HMODULE;
typedef HMODULE HINSTANCE;
typedef struct HWND__* HWND;
typedef intptr_t (*FARPROC)();
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef DWORD (*LPTHREAD_START_ROUTINE)(void*);

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG;

// Global memory. Handles are opaque and never reused, so a freed or unknown
// handle is recognised: GlobalLock yields null, GlobalSize 0, GlobalUnlock
// FALSE and GlobalFree returns the handle, all without touching memory.
// A movable block of 0 bytes is a discarded block: GlobalSize gives 0 and
// GlobalLock null, as on Windows (a fixed one of 0 bytes locks).
// Lock counts nest and are safe to change from several threads at once.
// These five are exported by libtonecut.so for hosts (see <tonecut/tonecut.h>).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);   // TRUE while the block stays locked
SIZE_T GlobalSize(HGLOBAL block);   // the size asked for at allocation
HGLOBAL GlobalFree(HGLOBAL block);  // null on success

// Messages. A window is a handle with a window procedure, owned by the
// thread that created it; each thread has its own queue. The calls that only
// tests make (creating windows, posting) are in test_hooks.h.
void PostQuitMessage(int exitCode);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);

// Threads. Handles are looked up in a registry like the memory blocks: a
// closed or unknown handle makes CloseHandle return FALSE and the wait
// WAIT_FAILED, without touching memory.
HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, void* argument, DWORD flags,
                    DWORD* threadId);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// Modules, over the dynamic loader.
HMODULE GetModuleHandleA(const char* moduleName);
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);
HMODULE LoadLibraryExA(const char* fileName, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

}  // extern "C"

namespace tonecut {
constexpr char kPathSeparator = '/';
}  // namespace tonecut

#endif  // _WIN32

namespace tonecut {

// The library's own file name, as hosts load it and as module lookups name
// it on either platform.
constexpr const char* kLibraryFileName = "tonecut.dll";

// Heap working memory (the level buffer, the grid arrays). Returns null when
// the allocation fails; contents are not cleared. HeapRelease(nullptr) is a
// no-op.
void* HeapAllocate(size_t bytes);
void HeapRelease(void* memory);

// As HeapAllocate, with every byte 0. Large blocks come straight from the
// system's zero pages, so the clearing costs nothing up front and the pages are
// touched first by whichever thread fills them.
void* HeapAllocateZeroed(size_t bytes);

}  // namespace tonecut
