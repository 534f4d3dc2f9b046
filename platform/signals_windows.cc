#include <windows.h>

#include "platform/signals.h"

namespace orv::sig {
namespace {
HANDLE g_event = nullptr;  // set once, before any other thread exists

BOOL WINAPI on_console_event(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    SetEvent(g_event);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

void prepare_for_termination() {
  g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_termination() { WaitForSingleObject(g_event, INFINITE); }

}  // namespace orv::sig
