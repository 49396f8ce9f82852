// Progress reporting to a window or a caller's function, with the message
// dispatch that keeps the caller's thread responsive during a conversion.

#include "progress/progress.h"

namespace tonecut {

void WindowProgress::Begin() {
  stepCount = 0;
  nextPercent = 0;
  Report(0);
}

void WindowProgress::Step(unsigned int total) {
  // Every waiting message of this thread is taken and dispatched: the
  // caller's windows keep working while the page converts. A WM_QUIT is the
  // host's own: it goes back with its exit code for the host's loop to find,
  // and this step dispatches nothing more (posted again, it would be taken
  // again at once).
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }

  stepCount = static_cast<uint16_t>(stepCount + 1);
  // Only the low 16 bits of the total count. A total that reduces to 0
  // (0, 65536, ...) has no percent: the step reports nothing.
  const uint16_t divisor = static_cast<uint16_t>(total);
  if (divisor == 0) return;
  const int32_t target = int32_t{stepCount} * 100 / divisor;
  // Every percent up to the target, once, in rising order, and never one above 100.
  while (nextPercent < target && nextPercent <= 100) {
    Report(nextPercent);
    ++nextPercent;
  }
}

void WindowProgress::End() {
  // A callback never receives 100 from here; a window always does, even when
  // a step has already sent it.
  if (callback == nullptr && window != nullptr) {
    SendMessageA(window, kProgressMessage, kProgressWParam, LPARAM{100});
  }
}

void WindowProgress::Report(int32_t percent) {
  if (callback != nullptr) {
    callback(static_cast<unsigned int>(percent));
  } else if (window != nullptr) {
    // The result, and the failure for a destroyed window, are of no interest.
    SendMessageA(window, kProgressMessage, kProgressWParam, static_cast<LPARAM>(percent));
  }
}

}  // namespace tonecut
