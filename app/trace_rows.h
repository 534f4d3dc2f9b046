// The trace's rows as the window sees them: a window of row numbers that
// moves on as rows are made and the oldest are let go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::app {

class TraceRows {
 public:
  virtual ~TraceRows() = default;
  // Rows [first, made) are kept now.
  struct Span {
    std::uint64_t first = 0, made = 0;
  };
  virtual Span span() = 0;
  // The row's columns as shown; empty when it is no longer kept.
  virtual std::vector<std::string> columns(std::uint64_t row) = 0;
  // Lets every row made so far go.
  virtual void clear() = 0;
};

// The columns' headings, in order.
inline constexpr const char* kTraceHeadings[] = {"时间", "连接", "方向", "类型",    "地址",
                                                 "服务", "长度", "数据", "响应时间"};

}  // namespace orv::app
