// Screen scaling queries that Windows 10 answers per window and older
// systems for the whole screen. The per-window functions came with Windows 10
// 1607 and are looked up at run time, so the program still loads on Windows
// 7 SP1, 8 and 8.1, where the system dpi stands in for them.
#pragma once

#include <windows.h>

namespace orv::app::win32::dpi {

// The screen's dpi as seen by the whole process (LOGPIXELSX).
UINT system();

// The dpi `hwnd` is drawn at: per window on Windows 10, per monitor on 8.1,
// the system dpi before.
UINT for_window(HWND hwnd);

// AdjustWindowRectEx for a window at `dpi`, with a one-line menu bar when
// `menu` is set.
bool adjust_window_rect(RECT* rect, DWORD style, bool menu, DWORD ex_style, UINT dpi);

// A size metric (SM_CXICON, SM_CXVSCROLL, ...) at `dpi`. Before Windows 10
// the system's figure, scaled from the system dpi.
int system_metric(int index, UINT dpi);

// SystemParametersInfoW for reading a setting at `dpi`. Before Windows 10 the
// system's answer; fonts then come at the system dpi.
bool read_parameter(UINT action, UINT size, void* data, UINT dpi);

}  // namespace orv::app::win32::dpi
