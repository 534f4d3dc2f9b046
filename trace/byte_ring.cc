/*
 * Copies chunks into a wrapping buffer and finds them again by absolute position modulo capacity;
 * push does not check for space, so callers must.
 */
#include "trace/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace orv::trace {

std::uint64_t ByteRing::push(std::span<const std::uint8_t> bytes) {
  const std::uint64_t pos = head_;
  if (bytes.empty()) return pos;
  if (!buf_) buf_.reset(new std::uint8_t[capacity_]);
  const std::size_t at = static_cast<std::size_t>(pos % capacity_);
  const std::size_t first = std::min(bytes.size(), capacity_ - at);
  // With capacity 10 and pos 8, five bytes split into two at offset 8 and three at offset 0.
  std::memcpy(buf_.get() + at, bytes.data(), first);
  std::memcpy(buf_.get(), bytes.data() + first, bytes.size() - first);
  head_ += bytes.size();
  return pos;
}

std::span<const std::uint8_t> ByteRing::at(std::uint64_t pos, std::size_t n, std::vector<std::uint8_t>& scratch) const {
  if (n == 0) return {};
  const std::size_t at = static_cast<std::size_t>(pos % capacity_);
  if (at + n <= capacity_) return {buf_.get() + at, n};
  const std::size_t first = capacity_ - at;
  scratch.assign(buf_.get() + at, buf_.get() + capacity_);
  scratch.insert(scratch.end(), buf_.get(), buf_.get() + (n - first));
  return scratch;
}

}  // namespace orv::trace
