// The connection check's results: a small modeless window owned by the main
// window, one row per check with its state, name, finding, remedy sentence
// and remedy button. Rows come in while the checks run.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/view.h"
#include "app/win32/grid_host.h"
#include "app/win32/window.h"

namespace orv::app::win32 {

class CheckDialog final : public Window {
 public:
  // Remedy buttons and "重新诊断" send their actions to `act`.
  CheckDialog(HWND owner, std::function<void(Action)> act);
  ~CheckDialog() override;

  // Shows `rows`, and whether the last one is in. A closed dialog opens only
  // when `open` is set, and then comes to the front; an open one is updated
  // where it stands.
  void show(const std::vector<CheckResult>& rows, bool finished, bool open);

 private:
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;
  void dpi_changed(const RECT& suggested) override;
  void destroyed() override { grid_.clear(); }
  bool create();
  void on_command(int id);
  // Makes the controls match rows_ and finished_.
  void sync();
  // The control `id` with `text`, created when missing.
  void ensure(int id, ControlKind kind, const std::string& text);
  // Tab order: the state line, the rows top to bottom, then the buttons.
  void restack();
  std::unique_ptr<layout::Grid> build_grid() const;
  // Sizes the window to its contents, keeps it on its screen and places the
  // controls. `center` puts it over the owner.
  void fit(bool center);
  COLORREF symbol_colour(int id) const;
  HWND part(int id);

  HWND owner_;
  std::function<void(Action)> act_;
  std::vector<CheckResult> rows_;
  bool finished_ = false;
  GridHost grid_{*this};
};

}  // namespace orv::app::win32
