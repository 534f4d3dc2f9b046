// The trace's frame assembler over arbitrary streams cut into arbitrary
// chunks, with gaps: what it reports adds up to the bytes it was given, the
// frames come out as they would from one whole chunk, and the UDS decoder
// takes whatever the frames hold.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/check.h"
#include "link/hsfz_stream.h"

namespace {

using orv::link::HsfzAssembler;
using orv::link::StreamEvents;

std::uint64_t accounted(const HsfzAssembler& a, const StreamEvents& e) {
  std::uint64_t n = a.pending() + a.lost();
  for (const auto& f : e.frames) n += orv::link::kHsfzHeaderSize + f.length;
  for (const auto& r : e.raw) n += r.size;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t keep = data[0] % 80;
  std::span<const std::uint8_t> in(data + 1, size - 1);

  // Ops: a byte whose low bit says feed or skip and a length byte, then for
  // a feed that many bytes of the stream.
  HsfzAssembler pieces(keep);
  StreamEvents got;
  std::vector<std::uint8_t> stream;
  bool gaps = false;
  while (in.size() >= 2) {
    const bool skip = in[0] & 1;
    std::size_t len = in[1];
    in = in.subspan(2);
    if (skip) {
      pieces.skip(len);
      gaps = gaps || len > 0;
      continue;
    }
    len = len < in.size() ? len : in.size();
    pieces.feed(in.first(len), got);
    stream.insert(stream.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(len));
    in = in.subspan(len);
    FUZZ_CHECK(accounted(pieces, got) == pieces.fed() + pieces.skipped());
  }

  std::uint64_t next = 0;
  for (const auto& f : got.frames) {
    FUZZ_CHECK(f.offset >= next);
    FUZZ_CHECK(f.length <= orv::link::kMaxHsfzPayload);
    FUZZ_CHECK(f.head.size() <= keep);
    if (!f.cut) FUZZ_CHECK(f.head.size() == (f.length < keep ? f.length : keep));
    next = f.offset + orv::link::kHsfzHeaderSize + f.length;
    if (auto diag = orv::link::split_diagnostic(f.head)) {
      if (auto m = orv::link::decode_uds(diag->uds)) (void)orv::link::describe_uds(*m);
    }
  }
  FUZZ_CHECK(next <= pieces.fed() + pieces.skipped());

  if (!gaps) {
    // Chunking changes nothing: one whole chunk gives the same frames.
    HsfzAssembler whole(keep);
    StreamEvents once;
    whole.feed(stream, once);
    FUZZ_CHECK(once.frames.size() == got.frames.size());
    for (std::size_t i = 0; i < once.frames.size(); ++i) {
      FUZZ_CHECK(once.frames[i].offset == got.frames[i].offset);
      FUZZ_CHECK(once.frames[i].length == got.frames[i].length);
      FUZZ_CHECK(once.frames[i].control == got.frames[i].control);
      FUZZ_CHECK(once.frames[i].head == got.frames[i].head);
    }
    FUZZ_CHECK(whole.pending() == pieces.pending());
    FUZZ_CHECK(whole.following_frames() == pieces.following_frames());
    FUZZ_CHECK(accounted(whole, once) == stream.size());
  }
  return 0;
}
