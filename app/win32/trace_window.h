// "报文跟踪": the trace's rows in a list that follows the newest one unless
// the user has scrolled up, with "清空" and "复制". The list is a standard
// list view in virtual mode: it asks for the rows it shows, so a hundred
// thousand rows cost nothing while hidden, and screen readers read it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/trace_rows.h"
#include "app/win32/window.h"

namespace orv::app::win32 {

class TraceWindow final : public Window {
 public:
  TraceWindow(HWND owner, TraceRows& rows);
  ~TraceWindow() override;

  // Opens the window, or brings it to the front.
  void show();

 private:
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;
  void dpi_changed(const RECT& suggested) override;
  void destroyed() override;

  bool create();
  void make_columns();
  void layout();
  // Takes in the rows made since the last look.
  void refresh();
  LRESULT on_notify(NMHDR* n);
  // The columns of the list's item `item`, widened, kept for the list's
  // next asks about the same row.
  const std::vector<std::wstring>& item_columns(int item);
  void copy_selected();
  void clear();

  HWND owner_;
  TraceRows& rows_;
  HWND list_ = nullptr;
  std::uint64_t base_ = 0;  // the row of the list's first item
  int count_ = 0;           // items in the list
  std::uint64_t cached_row_ = UINT64_MAX;
  std::vector<std::wstring> cached_;
};

}  // namespace orv::app::win32
