// A small grid geometry manager: rows and columns with weights, cells that
// span, paddings outside the control and sticky sides, and nested grids for
// frames. Pure arithmetic in pixels; the window measures and moves controls.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace orv::app::layout {

struct Size {
  int w = 0;
  int h = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const Rect&) const = default;
};

// Space outside a control on one axis: left/right or above/below.
struct Pad {
  int before = 0;
  int after = 0;
};

// Space between a grid's edge and its tracks (frame border, caption, padding).
struct Insets {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Sides of its cell a control is pinned to. Both sides of an axis stretch it;
// neither centres it at its requested size.
enum Sticky : unsigned {
  kNone = 0,
  kN = 1,
  kS = 2,
  kE = 4,
  kW = 8,
  kNW = kN | kW,
  kEW = kE | kW,
  kNS = kN | kS,
  kFill = kN | kS | kE | kW,
};

struct Cell {
  int row = 0;
  int col = 0;
  int row_span = 1;
  int col_span = 1;
  unsigned sticky = kNone;
  Pad padx;
  Pad pady;

  Cell& span(int rows, int cols) {
    row_span = rows;
    col_span = cols;
    return *this;
  }
  Cell& stick(unsigned sides) {
    sticky = sides;
    return *this;
  }
  Cell& pad_x(int before, int after) {
    padx = {before, after};
    return *this;
  }
  Cell& pad_x(int both) { return pad_x(both, both); }
  Cell& pad_y(int before, int after) {
    pady = {before, after};
    return *this;
  }
  Cell& pad_y(int both) { return pad_y(both, both); }
};

// The cell at (row, col), one track each way; refine with the setters.
inline Cell at(int row, int col) {
  Cell c;
  c.row = row;
  c.col = col;
  return c;
}

// Requested size of the control with this id.
using Measure = std::function<Size(int id)>;
// Where the control (or frame) with this id goes.
using Place = std::function<void(int id, Rect)>;

// Track sizes for `available` pixels: each track gets its requirement, and the
// surplus or shortage is shared by weight (no track below 0). Without weights
// the tracks keep their requirements.
std::vector<int> distribute(const std::vector<int>& required, const std::vector<int>& weights, int available);

class Grid {
 public:
  // A grid with id >= 0 is itself placed (a labelled frame's box).
  explicit Grid(int id = -1, Insets insets = {});

  Grid& col_weight(int col, int weight);
  Grid& row_weight(int row, int weight);

  // A control, sized by Measure.
  void add(int id, const Cell& cell);
  // A nested grid filling `cell`; returned for filling in.
  Grid& add_grid(const Cell& cell, int id = -1, Insets insets = {});

  Size required(const Measure& measure) const;
  void arrange(const Rect& area, const Measure& measure, const Place& place) const;

 private:
  struct Item {
    Cell cell;
    int id = -1;
    std::unique_ptr<Grid> grid;
  };
  struct Tracks {
    std::vector<int> cols;
    std::vector<int> rows;
  };

  Size item_size(const Item& item, const Measure& measure) const;
  Tracks track_requirements(const Measure& measure) const;

  int id_;
  Insets insets_;
  std::vector<int> col_weights_;
  std::vector<int> row_weights_;
  std::vector<Item> items_;
};

}  // namespace orv::app::layout
