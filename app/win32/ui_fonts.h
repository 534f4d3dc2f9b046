// The window's three fonts at one dpi, and what layout needs to know of them.
#pragma once

#include <windows.h>

#include <string>

namespace orv::app::win32 {

enum class FontRole { kUi, kMono9, kMono8 };

struct FontMetrics {
  int line = 0;      // height of one line of text
  int avg_char = 0;  // average character width, the unit of control widths
};

class UiFonts {
 public:
  UiFonts() = default;
  ~UiFonts();
  UiFonts(const UiFonts&) = delete;
  UiFonts& operator=(const UiFonts&) = delete;

  // (Re)creates the fonts for `dpi`: the system message font at 9 pt, and
  // Consolas at 9 and 8 pt.
  void create(UINT dpi, HWND for_measuring);

  HFONT get(FontRole role) const { return fonts_[static_cast<int>(role)]; }
  const FontMetrics& metrics(FontRole role) const { return metrics_[static_cast<int>(role)]; }

  // Pixel size of a single line of `text` in `role`'s font.
  SIZE text_size(HWND for_measuring, FontRole role, const std::wstring& text) const;

 private:
  void release();

  HFONT fonts_[3] = {};
  FontMetrics metrics_[3];
};

}  // namespace orv::app::win32
