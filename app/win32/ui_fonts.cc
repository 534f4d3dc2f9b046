/*
 * Makes the UI font and two fixed-pitch fonts for one dpi and measures each, so that layout can
 * work from line heights and average widths. create() replaces all three at once, which
 * invalidates every handle get() gave out before; controls must then be sent the new ones. The
 * arrays are indexed by FontRole, so its order and the order of creation must agree.
 */
#include "app/win32/ui_fonts.h"

#include "app/win32/dpi.h"

namespace orv::app::win32 {
namespace {

LOGFONTW mono(int points, UINT dpi) {
  LOGFONTW lf{};
  // A negative height asks for the size of the characters without the internal leading, which is
  // what a point size means. 9 pt gives -12 at 96 dpi and -18 at 144.
  lf.lfHeight = -MulDiv(points, static_cast<int>(dpi), 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  // Where Consolas is missing the mapper still picks a fixed-pitch face.
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  wcscpy_s(lf.lfFaceName, L"Consolas");
  return lf;
}

FontMetrics measure(HDC dc, HFONT font) {
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The dialog-unit way of averaging: mean width over the Latin letters.
  static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE letters{};
  GetTextExtentPoint32W(dc, kLetters, 52, &letters);
  // The font must leave the DC before release() can delete it.
  SelectObject(dc, old);
  // There are 52 letters, so cx / 26 is twice the mean width, and adding 1 before halving rounds
  // to nearest: 338 pixels give 13, then 7 for a mean of 6.5.
  return {static_cast<int>(tm.tmHeight), static_cast<int>((letters.cx / 26 + 1) / 2)};
}

}  // namespace

UiFonts::~UiFonts() { release(); }

void UiFonts::release() {
  for (HFONT& f : fonts_) {
    if (f) DeleteObject(f);
    f = nullptr;
  }
}

void UiFonts::create(UINT dpi, HWND for_measuring) {
  release();
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  LOGFONTW ui{};
  if (dpi::read_parameter(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, dpi)) {
    ui = ncm.lfMessageFont;
  } else {
    wcscpy_s(ui.lfFaceName, L"Segoe UI");
    ui.lfCharSet = DEFAULT_CHARSET;
  }
  // Only the face and style of the system font are kept; its height is replaced by 9 pt at the
  // given dpi. Width 0 lets the mapper choose the width that suits the height.
  ui.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
  ui.lfWidth = 0;
  fonts_[static_cast<int>(FontRole::kUi)] = CreateFontIndirectW(&ui);
  LOGFONTW m9 = mono(9, dpi);
  LOGFONTW m8 = mono(8, dpi);
  fonts_[static_cast<int>(FontRole::kMono9)] = CreateFontIndirectW(&m9);
  fonts_[static_cast<int>(FontRole::kMono8)] = CreateFontIndirectW(&m8);

  HDC dc = GetDC(for_measuring);
  for (int i = 0; i < 3; ++i) metrics_[i] = measure(dc, fonts_[i]);
  ReleaseDC(for_measuring, dc);
}

SIZE UiFonts::text_size(HWND for_measuring, FontRole role, const std::wstring& text) const {
  HDC dc = GetDC(for_measuring);
  HGDIOBJ old = SelectObject(dc, get(role));
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(for_measuring, dc);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace orv::app::win32
