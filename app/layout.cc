#include "app/layout.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace orv::app::layout {
namespace {

// Splits `amount` over the tracks with the given shares so the parts add up
// exactly (cumulative rounding, no drift to one end).
std::vector<int> split(int amount, const std::vector<int>& shares) {
  long long total = std::accumulate(shares.begin(), shares.end(), 0LL);
  std::vector<int> out(shares.size(), 0);
  if (total <= 0) return out;
  long long cum = 0;
  long long given = 0;
  for (size_t i = 0; i < shares.size(); ++i) {
    cum += shares[i];
    long long upto = amount * cum / total;
    out[i] = static_cast<int>(upto - given);
    given = upto;
  }
  return out;
}

struct Span {
  int start;
  int count;
  int need;
};

// Track requirements on one axis. Controls in one track set it directly;
// spanning ones add what is missing, by weight, or evenly when unweighted.
std::vector<int> resolve(std::vector<Span> spans, const std::vector<int>& weights, int n) {
  std::vector<int> req(n, 0);
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.count < b.count; });
  for (const Span& s : spans) {
    int have = 0;
    for (int i = s.start; i < s.start + s.count; ++i) have += req[i];
    if (s.need <= have) continue;
    std::vector<int> shares(weights.begin() + s.start, weights.begin() + s.start + s.count);
    if (std::accumulate(shares.begin(), shares.end(), 0) == 0) std::fill(shares.begin(), shares.end(), 1);
    std::vector<int> add = split(s.need - have, shares);
    for (int i = 0; i < s.count; ++i) req[s.start + i] += add[i];
  }
  return req;
}

std::vector<int> padded(std::vector<int> v, size_t n) {
  if (v.size() < n) v.resize(n, 0);
  return v;
}

// Position and length of a control inside its cell on one axis.
std::pair<int, int> place_on_axis(int start, int length, Pad pad, int want, bool to_before, bool to_after) {
  int pos = start + pad.before;
  int room = std::max(0, length - pad.before - pad.after);
  if (to_before && to_after) return {pos, room};
  int len = std::min(want, room);
  if (to_before) return {pos, len};
  if (to_after) return {pos + room - len, len};
  return {pos + (room - len) / 2, len};
}

}  // namespace

std::vector<int> distribute(const std::vector<int>& required, const std::vector<int>& weights, int available) {
  std::vector<int> out = required;
  std::vector<int> w = padded(weights, out.size());
  w.resize(out.size());
  int extra = available - std::accumulate(out.begin(), out.end(), 0);
  if (extra == 0 || std::accumulate(w.begin(), w.end(), 0) == 0) return out;
  if (extra > 0) {
    std::vector<int> add = split(extra, w);
    for (size_t i = 0; i < out.size(); ++i) out[i] += add[i];
    return out;
  }
  // Shrink the weighted tracks; one that reaches 0 drops out and the rest
  // carry what it could not give.
  int shortage = -extra;
  while (shortage > 0) {
    std::vector<int> active(out.size(), 0);
    for (size_t i = 0; i < out.size(); ++i) active[i] = out[i] > 0 ? w[i] : 0;
    if (std::accumulate(active.begin(), active.end(), 0) == 0) break;
    std::vector<int> cut = split(shortage, active);
    for (size_t i = 0; i < out.size(); ++i) {
      int c = std::min(cut[i], out[i]);
      out[i] -= c;
      shortage -= c;
    }
  }
  return out;
}

Grid::Grid(int id, Insets insets) : id_(id), insets_(insets) {}

Grid& Grid::col_weight(int col, int weight) {
  col_weights_ = padded(std::move(col_weights_), col + 1);
  col_weights_[col] = weight;
  return *this;
}

Grid& Grid::row_weight(int row, int weight) {
  row_weights_ = padded(std::move(row_weights_), row + 1);
  row_weights_[row] = weight;
  return *this;
}

void Grid::add(int id, const Cell& cell) { items_.push_back(Item{cell, id, nullptr}); }

Grid& Grid::add_grid(const Cell& cell, int id, Insets insets) {
  items_.push_back(Item{cell, -1, std::make_unique<Grid>(id, insets)});
  return *items_.back().grid;
}

Size Grid::item_size(const Item& item, const Measure& measure) const {
  return item.grid ? item.grid->required(measure) : measure(item.id);
}

Grid::Tracks Grid::track_requirements(const Measure& measure) const {
  size_t ncols = col_weights_.size();
  size_t nrows = row_weights_.size();
  std::vector<Span> xs;
  std::vector<Span> ys;
  for (const Item& item : items_) {
    const Cell& c = item.cell;
    Size s = item_size(item, measure);
    xs.push_back({c.col, c.col_span, s.w + c.padx.before + c.padx.after});
    ys.push_back({c.row, c.row_span, s.h + c.pady.before + c.pady.after});
    ncols = std::max<size_t>(ncols, c.col + c.col_span);
    nrows = std::max<size_t>(nrows, c.row + c.row_span);
  }
  return {resolve(xs, padded(col_weights_, ncols), static_cast<int>(ncols)),
          resolve(ys, padded(row_weights_, nrows), static_cast<int>(nrows))};
}

Size Grid::required(const Measure& measure) const {
  Tracks t = track_requirements(measure);
  return {std::accumulate(t.cols.begin(), t.cols.end(), 0) + insets_.left + insets_.right,
          std::accumulate(t.rows.begin(), t.rows.end(), 0) + insets_.top + insets_.bottom};
}

void Grid::arrange(const Rect& area, const Measure& measure, const Place& place) const {
  if (id_ >= 0) place(id_, area);
  Rect inner{area.x + insets_.left, area.y + insets_.top, std::max(0, area.w - insets_.left - insets_.right),
             std::max(0, area.h - insets_.top - insets_.bottom)};
  Tracks t = track_requirements(measure);
  std::vector<int> cols = distribute(t.cols, col_weights_, inner.w);
  std::vector<int> rows = distribute(t.rows, row_weights_, inner.h);
  std::vector<int> xs(cols.size() + 1, inner.x);
  std::vector<int> ys(rows.size() + 1, inner.y);
  for (size_t i = 0; i < cols.size(); ++i) xs[i + 1] = xs[i] + cols[i];
  for (size_t i = 0; i < rows.size(); ++i) ys[i + 1] = ys[i] + rows[i];

  for (const Item& item : items_) {
    const Cell& c = item.cell;
    Size s = item_size(item, measure);
    auto [x, w] =
        place_on_axis(xs[c.col], xs[c.col + c.col_span] - xs[c.col], c.padx, s.w, c.sticky & kW, c.sticky & kE);
    auto [y, h] =
        place_on_axis(ys[c.row], ys[c.row + c.row_span] - ys[c.row], c.pady, s.h, c.sticky & kN, c.sticky & kS);
    Rect r{x, y, w, h};
    if (item.grid) {
      item.grid->arrange(r, measure, place);
    } else {
      place(item.id, r);
    }
  }
}

}  // namespace orv::app::layout
