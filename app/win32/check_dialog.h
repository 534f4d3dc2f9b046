// The connection check's results: a small modeless window owned by the main
// window, one row per check with its state, name, finding, remedy sentence
// and remedy button. Rows come in while the checks run. Bound to its HWND at
// WM_NCCREATE, like the main window.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/layout.h"
#include "app/view.h"
#include "app/win32/ui_fonts.h"

namespace orv::app::win32 {

struct CheckDialogActions {
  std::function<void(Remedy)> remedy;  // a row's remedy button
  std::function<void()> rerun;         // "重新诊断"
};

class CheckDialog {
 public:
  CheckDialog(HWND owner, CheckDialogActions actions);
  ~CheckDialog();
  CheckDialog(const CheckDialog&) = delete;
  CheckDialog& operator=(const CheckDialog&) = delete;

  // Shows `rows`, and whether the last one is in. A closed dialog opens only
  // when `open` is set, and then comes to the front; an open one is updated
  // where it stands.
  void show(const std::vector<CheckResult>& rows, bool finished, bool open);

  HWND hwnd() const { return hwnd_; }
  // Tab, Enter and Esc among the dialog's controls; true when `msg` was
  // handled.
  bool dialog_message(MSG* msg);

 private:
  enum class Kind { kText, kWrapped, kButton };
  struct Part {
    Kind kind;
    HWND hwnd;
  };

  static LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  bool create();
  void on_command(int id);
  // Makes the controls match rows_ and finished_.
  void sync();
  // The control `id` with `text`, created when missing.
  void ensure(int id, Kind kind, const std::string& text);
  void drop(int id);
  // Tab order: the state line, the rows top to bottom, then the buttons.
  void restack();
  std::unique_ptr<layout::Grid> build_grid() const;
  layout::Size measure(int id);
  // Sizes the window to its contents, keeps it on its screen and places the
  // controls. `center` puts it over the owner.
  void fit(bool center);
  void set_dpi(UINT dpi);
  int scale(int px) const { return MulDiv(px, static_cast<int>(dpi_), 96); }
  COLORREF symbol_colour(int id) const;

  HWND owner_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
  UiFonts fonts_;
  CheckDialogActions actions_;
  std::vector<CheckResult> rows_;
  bool finished_ = false;
  std::map<int, Part> parts_;  // by control id
};

}  // namespace orv::app::win32
