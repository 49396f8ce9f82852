// Progress reporting: the engine reports through ProgressSink; WindowProgress
// sends the percent to a window as a message or calls the caller's function,
// and keeps the caller's thread responsive by dispatching its waiting messages
// at every step.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "tonecut/tonecut.h"

namespace tonecut {

constexpr UINT kProgressMessage = TONECUT_PROGRESS_MESSAGE;  // WM_USER + 0x100
constexpr WPARAM kProgressWParam = TONECUT_PROGRESS_WPARAM;

// The interface the engine reports through; its own operations do nothing.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Begin() {}
  virtual void Step(unsigned int total) { (void)total; }
  virtual void End() {}
};

// Reports to `callback` when it is set, otherwise to `window` by SendMessageA
// (a null window receives nothing). Used only on the thread that called the
// entry point.
class WindowProgress : public ProgressSink {
 public:
  WindowProgress(ProgressCallback callback, HWND window) : callback(callback), window(window) {}

  // Resets both counters and reports 0.
  void Begin() override;
  // Runs the calling thread's message pump, counts the step, then reports
  // each percent from nextPercent up to (stepCount x 100) / total (total
  // reduced to 16 bits, never 0 there), never above 100. The pump takes every
  // waiting message and passes it to TranslateMessage and DispatchMessageA, so
  // the caller's window procedures run here, with or without a progress
  // window or callback. A WM_QUIT it takes is posted again with the same exit
  // code (PostQuitMessage) and ends the pump for this step, so the host's own
  // loop still receives it.
  void Step(unsigned int total) override;
  // Sends 100 to the window; a callback receives nothing from End.
  void End() override;

  ProgressCallback callback;
  HWND window;
  uint16_t stepCount = 0;  // wraps from 65535 to 0
  int32_t nextPercent = 0;

 private:
  void Report(int32_t percent);
};

}  // namespace tonecut
