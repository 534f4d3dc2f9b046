// ui_menu_hook.dll: reads a window's menu bar from inside its process, where
// the menu lives (another process cannot read it under every system). The
// menu driver hooks the window's thread with orv_menu_hook (WH_GETMESSAGE)
// and posts it the message named kMessageName; the hook then writes the menu
// into the named shared memory block that the driver created (MenuDump,
// below, is its layout) and raises `done`.
//
// One line per entry, "\n"-ended: "popup <text>" for a menu of the bar,
// "item <id> <enabled|grey> <text>" and "separator" for what it holds.
#include <windows.h>

#include <algorithm>
#include <string>

namespace {

constexpr wchar_t kSharedName[] = L"Local\\OrrinvaleUiMenuDump";
constexpr wchar_t kMessageName[] = L"OrrinvaleUiDumpMenu";

struct MenuDump {
  LONG64 target;  // the HWND whose menu bar is read
  LONG done;
  wchar_t text[8192];
};

std::wstring text_of(HMENU menu, UINT pos) {
  wchar_t buf[256] = {};
  int n = GetMenuStringW(menu, pos, buf, 256, MF_BYPOSITION);
  return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring dump(HMENU bar) {
  std::wstring out;
  for (int i = 0, n = GetMenuItemCount(bar); i < n; ++i) {
    out += L"popup " + text_of(bar, i) + L"\n";
    HMENU popup = GetSubMenu(bar, i);
    for (int j = 0, m = popup ? GetMenuItemCount(popup) : 0; j < m; ++j) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
      GetMenuItemInfoW(popup, j, TRUE, &info);
      if (info.fType & MFT_SEPARATOR) {
        out += L"separator\n";
        continue;
      }
      out += L"item " + std::to_wstring(info.wID) + (info.fState & MFS_DISABLED ? L" grey " : L" enabled ") +
             text_of(popup, j) + L"\n";
    }
  }
  return out;
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK orv_menu_hook(int code, WPARAM wp, LPARAM lp) {
  static const UINT kDumpMessage = RegisterWindowMessageW(kMessageName);
  const MSG* m = reinterpret_cast<const MSG*>(lp);
  if (code == HC_ACTION && wp == PM_REMOVE && m->message == kDumpMessage) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kSharedName);
    auto* shared =
        mapping ? static_cast<MenuDump*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MenuDump))) : nullptr;
    if (shared && reinterpret_cast<LONG64>(m->hwnd) == shared->target) {
      std::wstring text = dump(GetMenu(m->hwnd));
      text.resize(std::min<size_t>(text.size(), 8191));
      text.copy(shared->text, text.size());
      shared->text[text.size()] = L'\0';
      InterlockedExchange(&shared->done, 1);
    }
    if (shared) UnmapViewOfFile(shared);
    if (mapping) CloseHandle(mapping);
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
