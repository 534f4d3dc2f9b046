/*
 * Answers each scaling query with the most precise function the system offers and falls back to
 * figures for the whole screen. The optional functions are looked up once, on first use, and kept
 * in a table where a null pointer means the system lacks that one.
 */
#include "app/win32/dpi.h"

namespace orv::app::win32::dpi {
namespace {

// Newer user32 and shcore functions, where the system has them.
struct Functions {
  UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
  BOOL(WINAPI* adjust_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
  int(WINAPI* metric_for_dpi)(int, UINT) = nullptr;
  BOOL(WINAPI* parameter_for_dpi)(UINT, UINT, void*, UINT, UINT) = nullptr;
  // Windows 8.1: GetDpiForMonitor (shcore), with MDT_EFFECTIVE_DPI = 0.
  HRESULT(WINAPI* dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
};

template <typename F>
void look_up(HMODULE module, const char* name, F& out) {
  // With no module, `out` keeps its null, so callers need to test only the pointer.
  if (module) out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

Functions load() {
  Functions f;
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  look_up(user32, "GetDpiForWindow", f.dpi_for_window);
  look_up(user32, "AdjustWindowRectExForDpi", f.adjust_for_dpi);
  look_up(user32, "GetSystemMetricsForDpi", f.metric_for_dpi);
  look_up(user32, "SystemParametersInfoForDpi", f.parameter_for_dpi);
  // The monitor query only stands in for GetDpiForWindow, so it stays null where that exists.
  if (!f.dpi_for_window) {
    // shcore exists from Windows 8.1 on, where the search flag does too;
    // on Windows 7 the call simply fails. Never unloaded.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    look_up(shcore, "GetDpiForMonitor", f.dpi_for_monitor);
  }
  return f;
}

const Functions& functions() {
  static const Functions f = load();
  return f;
}

}  // namespace

UINT system() {
  HDC screen = GetDC(nullptr);
  int d = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return d > 0 ? static_cast<UINT>(d) : 96;
}

UINT for_window(HWND hwnd) {
  const Functions& f = functions();
  if (f.dpi_for_window) {
    // Zero means the window handle was invalid; the coarser queries then answer.
    if (UINT d = f.dpi_for_window(hwnd)) return d;
  }
  if (f.dpi_for_monitor) {
    UINT x = 0, y = 0;
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    if (SUCCEEDED(f.dpi_for_monitor(monitor, 0, &x, &y)) && x > 0) return x;
  }
  return system();
}

bool adjust_window_rect(RECT* rect, DWORD style, bool menu, DWORD ex_style, UINT dpi) {
  const Functions& f = functions();
  if (f.adjust_for_dpi) return f.adjust_for_dpi(rect, style, menu, ex_style, dpi);
  // `dpi` is ignored here, so the frame comes at the system dpi.
  return AdjustWindowRectEx(rect, style, menu, ex_style);
}

int system_metric(int index, UINT dpi) {
  const Functions& f = functions();
  if (f.metric_for_dpi) return f.metric_for_dpi(index, dpi);
  // MulDiv rounds to nearest: 17 pixels at a system dpi of 96 become 26 at 144.
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(system()));
}

bool read_parameter(UINT action, UINT size, void* data, UINT dpi) {
  const Functions& f = functions();
  // This function accepts only a few actions, such as SPI_GETNONCLIENTMETRICS. Others fail here
  // and are not retried with the plain call.
  if (f.parameter_for_dpi) return f.parameter_for_dpi(action, size, data, 0, dpi);
  return SystemParametersInfoW(action, size, data, 0);
}

}  // namespace orv::app::win32::dpi
