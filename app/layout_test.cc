#include "app/layout.h"

#include <map>

#include <gtest/gtest.h>

namespace orv::app::layout {
namespace {

TEST(Distribute, SharesSurplusAndShortageByWeight) {
  struct Case {
    const char* name;
    std::vector<int> req, weights;
    int available;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"exact fit", {10, 20}, {1, 1}, 30, {10, 20}},
      {"surplus to the weighted", {10, 20, 30}, {0, 1, 0}, 70, {10, 30, 30}},
      {"surplus split by weight", {0, 0, 0}, {1, 2, 1}, 100, {25, 50, 25}},
      {"odd surplus adds up", {0, 0, 0, 0}, {1, 1, 1, 1}, 7, {1, 2, 2, 2}},
      {"no weights keep requirements", {10, 20}, {}, 100, {10, 20}},
      {"shortage from the weighted", {50, 100}, {0, 1}, 120, {50, 70}},
      {"shrunk track stops at zero", {50, 10, 100}, {0, 1, 1}, 100, {50, 0, 50}},
      {"nothing left to shrink", {50, 50}, {1, 1}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distribute(c.req, c.weights, c.available), c.want) << c.name;
  }
}

// Fixed control sizes by id; placements recorded by id.
struct Fixture {
  std::map<int, Size> sizes;
  std::map<int, Rect> placed;
  Measure measure() {
    return [this](int id) { return sizes.at(id); };
  }
  Place place() {
    return [this](int id, Rect r) { placed[id] = r; };
  }
};

TEST(Grid, StickySidesAndPaddingsInOneCell) {
  struct Case {
    const char* name;
    unsigned sticky;
    Pad padx, pady;
    Rect want;
  };
  // One 100 x 50 cell holding a 20 x 10 control.
  const Case cases[] = {
      {"centred", kNone, {}, {}, {40, 20, 20, 10}},
      {"west", kW, {}, {}, {0, 20, 20, 10}},
      {"east", kE, {}, {}, {80, 20, 20, 10}},
      {"north-west", kNW, {}, {}, {0, 0, 20, 10}},
      {"stretch across", kEW, {}, {}, {0, 20, 100, 10}},
      {"fill", kFill, {}, {}, {0, 0, 100, 50}},
      {"fill inside paddings", kFill, {8, 2}, {4, 6}, {8, 4, 90, 40}},
      {"east inside padding", kE, {0, 5}, {}, {75, 20, 20, 10}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.sizes[1] = {20, 10};
    Grid g;
    g.col_weight(0, 1).row_weight(0, 1);
    g.add(1, at(0, 0).stick(c.sticky).pad_x(c.padx.before, c.padx.after).pad_y(c.pady.before, c.pady.after));
    g.arrange({0, 0, 100, 50}, f.measure(), f.place());
    EXPECT_EQ(f.placed[1], c.want) << c.name;
  }
}

TEST(Grid, RequirementCountsPaddingsSpansAndInsets) {
  Fixture f;
  f.sizes = {{1, {30, 10}}, {2, {40, 12}}, {3, {100, 8}}};
  Grid g(-1, {1, 2, 3, 4});
  g.add(1, at(0, 0).pad_x(5));
  g.add(2, at(0, 1).pad_y(2));
  g.add(3, at(1, 0).span(1, 2));  // wider than both columns
  EXPECT_EQ(g.required(f.measure()), (Size{1 + 100 + 3, 2 + 16 + 8 + 4}));
}

TEST(Grid, ExtraSpaceGoesToWeightedTracksOnly) {
  Fixture f;
  f.sizes = {{1, {50, 20}}, {2, {30, 20}}, {3, {10, 40}}};
  Grid g;
  g.col_weight(1, 1).row_weight(1, 1);
  g.add(1, at(0, 0).stick(kW));
  g.add(2, at(0, 1).stick(kEW));
  g.add(3, at(1, 0).span(1, 2).stick(kFill));
  g.arrange({0, 0, 200, 100}, f.measure(), f.place());
  EXPECT_EQ(f.placed[1], (Rect{0, 0, 50, 20}));
  EXPECT_EQ(f.placed[2], (Rect{50, 0, 150, 20}));
  EXPECT_EQ(f.placed[3], (Rect{0, 20, 200, 80}));
}

TEST(Grid, NestedFrameIsPlacedAndInsetsItsContent) {
  Fixture f;
  f.sizes = {{1, {20, 10}}, {2, {20, 10}}};
  Grid root;
  root.col_weight(0, 1).row_weight(1, 1);
  Grid& frame = root.add_grid(at(0, 0).stick(kEW).pad_y(0, 8), 100, {2, 16, 2, 4});
  frame.col_weight(0, 1).col_weight(1, 1);
  frame.add(1, at(0, 0).stick(kE));
  frame.add(2, at(0, 1).stick(kW));
  root.arrange({10, 10, 104, 200}, f.measure(), f.place());
  EXPECT_EQ(f.placed[100], (Rect{10, 10, 104, 30}));
  EXPECT_EQ(f.placed[1], (Rect{42, 26, 20, 10}));
  EXPECT_EQ(f.placed[2], (Rect{62, 26, 20, 10}));
}

TEST(Grid, TooSmallAreaShrinksWeightedTracks) {
  Fixture f;
  f.sizes = {{1, {40, 20}}, {2, {100, 20}}};
  Grid g;
  g.col_weight(1, 1);
  g.add(1, at(0, 0));
  g.add(2, at(0, 1).stick(kEW));
  g.arrange({0, 0, 100, 20}, f.measure(), f.place());
  EXPECT_EQ(f.placed[1], (Rect{0, 0, 40, 20}));
  EXPECT_EQ(f.placed[2], (Rect{40, 0, 60, 20}));
}

}  // namespace
}  // namespace orv::app::layout
