// ui_paint_hook.dll: counts the paint messages that one window of another
// process receives. The UI driver installs the two hooks below on the
// window's thread; Windows then loads this DLL into that process and calls
// them there. The counts go to a named shared memory block that the driver
// created and reads (PaintCounts, below, is its layout).
#include <windows.h>

namespace {

struct PaintCounts {
  LONG64 target;  // the HWND whose messages are counted
  LONG paints;    // WM_PAINT, dispatched or sent
  LONG erases;    // WM_ERASEBKGND
};

constexpr wchar_t kSharedName[] = L"Local\\OrrinvaleUiPaintCounts";

PaintCounts* counts() {
  static PaintCounts* shared = [] {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kSharedName);
    if (!mapping) return static_cast<PaintCounts*>(nullptr);
    return static_cast<PaintCounts*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(PaintCounts)));
  }();
  return shared;
}

void count(HWND hwnd, UINT message) {
  PaintCounts* c = counts();
  if (!c || reinterpret_cast<LONG64>(hwnd) != c->target) return;
  if (message == WM_PAINT) InterlockedIncrement(&c->paints);
  if (message == WM_ERASEBKGND) InterlockedIncrement(&c->erases);
}

}  // namespace

// WH_GETMESSAGE: messages the thread takes from its queue, WM_PAINT among them.
extern "C" __declspec(dllexport) LRESULT CALLBACK orv_get_message_hook(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && wp == PM_REMOVE) {
    const MSG* m = reinterpret_cast<const MSG*>(lp);
    count(m->hwnd, m->message);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

// WH_CALLWNDPROC: messages sent to a window procedure (WM_ERASEBKGND, and
// WM_PAINT when a window is updated at once).
extern "C" __declspec(dllexport) LRESULT CALLBACK orv_call_wnd_proc_hook(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION) {
    const CWPSTRUCT* m = reinterpret_cast<const CWPSTRUCT*>(lp);
    count(m->hwnd, m->message);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
