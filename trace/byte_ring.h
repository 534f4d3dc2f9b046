// The capture's kept bytes, oldest first, in one buffer that wraps around:
// no allocation per chunk, and each page is touched once, when it is first
// written. Positions count every byte ever pushed, so they stay valid while
// older bytes are let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orv::trace {

class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return static_cast<std::size_t>(head_ - tail_); }
  std::size_t room() const { return capacity_ - size(); }

  // Appends `bytes`, which must fit in room(); returns where they start.
  std::uint64_t push(std::span<const std::uint8_t> bytes);
  // Lets the oldest `n` bytes go.
  void pop(std::size_t n) { tail_ += n; }
  // The `n` bytes at `pos`; copied into `scratch` when they wrap around.
  std::span<const std::uint8_t> at(std::uint64_t pos, std::size_t n, std::vector<std::uint8_t>& scratch) const;

 private:
  const std::size_t capacity_;
  // Left uninitialised: the system gives pages only as they are written.
  std::unique_ptr<std::uint8_t[]> buf_;
  std::uint64_t head_ = 0, tail_ = 0;  // kept: [tail_, head_)
};

}  // namespace orv::trace
