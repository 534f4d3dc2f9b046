// A window's controls laid out by layout::Grid: made and measured by their
// kind, moved to where the grid puts them, with only what they uncovered
// painted again. For the main window it also keeps the window as large as
// its contents, growing with them until the user sizes the window.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/layout.h"
#include "app/win32/ui_fonts.h"
#include "app/win32/window.h"

namespace orv::app::win32 {

enum class ControlKind {
  kLabel,  // a fixed caption on one line
  kValue,  // a label that shows a value
  kEntry,  // a one-line edit
  kButton,
  kCombo,    // a drop-down list
  kGroup,    // a labelled frame around other controls
  kLog,      // a read-only multi-line edit
  kStatus,   // the sunken status line
  kText,     // a dialog's line of text
  kWrapped,  // a dialog's text, wrapped at a column
};

struct Control {
  int id = -1;
  ControlKind kind = ControlKind::kLabel;
  FontRole font = FontRole::kUi;
  int chars = 0;       // width in average characters; 0: from the text
  int ideographs = 0;  // a text's least width, a wrapped text's column
  HWND hwnd = nullptr;
};

class GridHost {
 public:
  explicit GridHost(Window& window) : window_(window) {}
  GridHost(const GridHost&) = delete;
  GridHost& operator=(const GridHost&) = delete;

  // Makes the control `c` with `text` as a child of the window, unplaced and
  // without its font.
  Control& add(Control c, const std::wstring& text);
  Control* find(int id);
  void drop(int id);
  // Gone with the window's children.
  void clear() { controls_.clear(); }
  const std::map<int, Control>& controls() const { return controls_; }
  // Gives each control its font, after the window's fonts were made.
  void apply_fonts(bool redraw);

  void set_grid(std::unique_ptr<layout::Grid> grid) { grid_ = std::move(grid); }
  bool has_grid() const { return grid_ != nullptr; }

  // What the control asks for, from its kind, font and text.
  layout::Size measure(int id);
  // The size the grid asks for.
  layout::Size required();

  // Moves the controls to where the grid puts them in the client area and
  // repaints what they uncovered.
  void arrange();

  // A window that is sized to its contents each time: exactly their size,
  // whole on its screen (growing rows push it up rather than off the
  // bottom), centred over `over` when given. Then lays the controls out.
  void fit_exactly(const RECT* over);

  // Grows the window to what its contents ask for, unless the user has sized
  // it, and lays the controls out.
  void fit_to_contents();
  void resize_client(int width, int height);
  // Puts the window at `r` (screen), a size the window gave itself.
  void place_window(const RECT& r);
  // WM_SIZE: a size the window did not give itself is the user's.
  void sized(WPARAM kind, int width, int height);
  // WM_GETMINMAXINFO: never smaller than the contents.
  void limit_tracking(MINMAXINFO* mmi);

 private:
  // The client size the grid asks for, within the screen's work area.
  SIZE contents_client_size();
  layout::Measure measure_once(std::unordered_map<int, layout::Size>& memo);
  int text_width(const Control& c, const std::wstring& text) const;
  layout::Size wrapped_size(const Control& c, const std::wstring& text) const;
  void set_window_pos(int x, int y, int width, int height, UINT flags);
  void repaint_uncovered(const std::map<int, RECT>& moved_from);

  Window& window_;
  std::map<int, Control> controls_;  // by id
  std::unique_ptr<layout::Grid> grid_;
  // The window grows with its contents until the user sizes it; any size
  // change the window did not make itself counts as the user's.
  bool user_sized_ = false;
  bool self_sizing_ = false;
  SIZE own_client_{};  // the client size the window last gave itself
};

}  // namespace orv::app::win32
