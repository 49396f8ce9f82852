/* tonecut: turns a scanned page held as a packed device-independent bitmap
 * (4, 8 or 24 bits per pixel, uncompressed, RLE4 or RLE8) into a 1-bit
 * black-and-white packed DIB for optical character recognition.
 *
 * A packed DIB is one movable global memory block holding a 40-byte (or
 * longer) BITMAPINFOHEADER, its colour table and the pixel rows. The caller
 * keeps the input block (tonecut never writes or frees it) and owns the block
 * that a call returns, which it releases with GlobalFree.
 *
 * Every call is self-contained: calls on several threads at once share
 * nothing.
 *
 * Message pump: a conversion by the block-adaptive method runs the calling
 * thread's message pump at each of its progress steps, with or without a
 * progress window or callback: every message waiting for that thread is
 * taken, passed to TranslateMessage and dispatched, so the host's window
 * procedures run during the call. A WM_QUIT found there is posted again with
 * its exit code (PostQuitMessage) and ends that step's pump, so the host's own
 * message loop still receives it after the call. This header can be included by C and C++ hosts, with or without
 * <windows.h>; it declares no Windows type of its own. */
#ifndef TONECUT_TONECUT_H
#define TONECUT_TONECUT_H

#include <stddef.h>

/* The entry points and the progress callback use the standard Windows calling
 * convention: __stdcall on 32-bit Windows (the callee pops the arguments; a
 * host's references carry the decoration, _ColorToBinary@12, which the import
 * library resolves to the DLL's plain names), where a callback declared
 * without it corrupts the caller's stack. On 64-bit Windows there is
 * one calling convention; compilers accept __stdcall there and ignore it, so
 * the same header serves both DLLs. */
#ifdef _WIN32
#define TONECUT_CALL __stdcall
#define TONECUT_API
#else
#define TONECUT_CALL
#define TONECUT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A global memory handle (HGLOBAL) and a window handle (HWND). */
typedef void* TonecutBlock;
typedef void* TonecutWindow;

/* Receives progress as a percentage from 0 to 100. On 32-bit Windows the
 * function must be __stdcall (WINAPI, CALLBACK or TONECUT_CALL). */
typedef void(TONECUT_CALL* ProgressCallback)(unsigned int percent);

/* Error words written through `err`. */
enum {
  TONECUT_ERROR_NONE = 0,    /* success, or an input that was not converted */
  TONECUT_ERROR_BLOCK = 1,   /* MakeBinaryImage: the input cannot be locked or copied */
  TONECUT_ERROR_FAILED = 101 /* the conversion failed */
};

/* Progress message sent to a progress window: wParam 18, lParam the percent. */
#define TONECUT_PROGRESS_MESSAGE 0x500
#define TONECUT_PROGRESS_WPARAM 18

/* Converts a colour page (4, 8 or 24 bits) with the block-adaptive method
 * (pages below 128 x 128 pixels take one global threshold). Progress goes to
 * `progressWindow` as messages, when it is not null. Returns the new 1-bit
 * block, or null with *err 101 on failure; input that is not converted (a
 * refused depth or layout) gives null with *err 0, or 101 when *err held 1 on
 * entry. `err` may be null. */
TONECUT_API TonecutBlock TONECUT_CALL ColorToBinary(TonecutBlock dib, TonecutWindow progressWindow,
                                                    unsigned short* err);

/* As ColorToBinary for a grey page (4 or 8 bits): the level of a pixel is the
 * high four bits of the blue byte of its colour-table entry. */
TONECUT_API TonecutBlock TONECUT_CALL GrayToBinary(TonecutBlock dib, TonecutWindow progressWindow,
                                                   unsigned short* err);

/* Converts with an explicit mode: 0 global threshold computed from the page
 * and shifted by `value`, 1 fixed global threshold `value` (1 to 15; 0 means
 * computed), 2 and every mode from 4 up block-adaptive, 3 refused (null, *err
 * 101). 1-bit input is returned as a copy whatever the mode. Progress goes to
 * `progressCallback` when it is not null. *err: 0 success or input not
 * converted, 1 input cannot be locked or copied, 101 failure. */
TONECUT_API TonecutBlock TONECUT_CALL MakeBinaryImage(TonecutBlock dib, unsigned int mode, int value,
                                                      ProgressCallback progressCallback, unsigned short* err);

#ifndef _WIN32
/* On Linux, libtonecut provides the global memory calls that hosts use to
 * hand blocks over and free them, with Win32's names and behaviour.
 * Allocate with GMEM_MOVEABLE (0x0002), optionally | GMEM_ZEROINIT (0x0040).
 * As on Windows, a movable block of 0 bytes is discarded and cannot be locked. */
TONECUT_API void* GlobalAlloc(unsigned int flags, size_t bytes);
TONECUT_API void* GlobalLock(void* block);
TONECUT_API int GlobalUnlock(void* block);
TONECUT_API size_t GlobalSize(void* block);
TONECUT_API void* GlobalFree(void* block);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TONECUT_TONECUT_H */
