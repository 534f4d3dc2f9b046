#include "link/tap.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace orv::link {
namespace {

// A relay direction as the relay drives its writer, and the trace taking now
// and then. Whatever the pool's size, every byte is either traced, in its
// place, or counted as dropped; and once the trace lets go and the writer
// ends, every slot is free again.
struct WriterCase {
  const char* name;
  std::size_t pool, slot;
  std::vector<std::size_t> receives;
  int take_every;  // receives between takes (0: one take at the end)
  bool expect_drops;
};

class TapWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(TapWriterTest, EveryByteIsTracedInPlaceOrCountedAsDropped) {
  const WriterCase& c = GetParam();
  SCOPED_TRACE(c.name);
  Tap tap(c.pool, c.slot);
  int wakes = 0;
  tap.on_low([&] { ++wakes; });
  std::vector<std::uint8_t> sent;
  std::vector<Event> events;
  std::vector<int> seen;  // the bytes of the chunks in order, -1 for a gap
  std::uint64_t dropped = 0;
  std::vector<std::uint32_t> held;
  std::shared_ptr<SlotPool> pool;
  auto take = [&] {
    Batch b = tap.take();
    pool = b.pool;
    for (const Event& e : b.events) {
      if (e.kind == Event::kDropped) {
        dropped += e.value;
        seen.resize(seen.size() + e.value, -1);
        continue;
      }
      auto bytes = b.bytes(e);
      seen.insert(seen.end(), bytes.begin(), bytes.end());
      held.push_back(e.slot);
    }
    // The consumer lets go of what it has read.
    b.pool->release(held);
    held.clear();
  };
  {
    TapWriter w(&tap, 7, Direction::kDown);
    int n = 0;
    for (std::size_t want : c.receives) {
      std::vector<std::uint8_t> chunk(want);
      for (std::size_t i = 0; i < want; ++i) chunk[i] = static_cast<std::uint8_t>(sent.size() + i * 7);
      w.write(chunk);
      sent.insert(sent.end(), chunk.begin(), chunk.end());
      if (c.take_every && ++n % c.take_every == 0) take();
    }
  }
  take();
  ASSERT_EQ(seen.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (seen[i] >= 0) {
      ASSERT_EQ(seen[i], sent[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(dropped > 0, c.expect_drops);
  if (c.expect_drops) {
    EXPECT_EQ(wakes, 1);
  }
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->free_slots(), pool->slots());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TapWriterTest,
    ::testing::Values(
        WriterCase{"bulk, each chunk fills a slot", 1 << 16, 4096, std::vector<std::size_t>(40, 4096), 4, false},
        WriterCase{"small chunks share a slot", 1 << 16, 4096, std::vector<std::size_t>(500, 30), 50, false},
        WriterCase{
            "chunks split where a slot ends", 1 << 16, 4096, {4096, 1, 3000, 600, 4096, 17, 4000, 4096, 2}, 3, false},
        WriterCase{"a pool of two slots, taken late", 512, 256, std::vector<std::size_t>(20, 200), 0, true},
        WriterCase{"a pool of two slots, taken often", 512, 256, std::vector<std::size_t>(200, 200), 1, false}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// Copied bytes (datagrams, or a caller's chunk) larger than a slot come in
// pieces; a datagram with no room is skipped, and a chunk counted as dropped.
TEST(Tap, CopiedBytesFitTheSlotsOrAreCounted) {
  Tap tap(1024, 256);
  std::vector<std::uint8_t> big(700);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  tap.chunk(1, Direction::kUp, big);
  tap.datagram({}, {}, std::vector<std::uint8_t>(300));  // larger than a slot
  tap.datagram({}, {}, std::vector<std::uint8_t>(6, 1));
  tap.chunk(1, Direction::kUp, std::vector<std::uint8_t>(500, 2));  // the pool is used up on the way
  Batch b = tap.take();
  std::vector<std::uint8_t> first;
  std::uint64_t dropped = 0;
  int datagrams = 0;
  for (const Event& e : b.events) {
    auto bytes = b.bytes(e);
    if (e.kind == Event::kChunk && first.size() < big.size()) first.insert(first.end(), bytes.begin(), bytes.end());
    if (e.kind == Event::kDropped) dropped += e.value;
    if (e.kind == Event::kDatagram) {
      ++datagrams;
      EXPECT_EQ(bytes.size(), 6u);
    }
  }
  EXPECT_EQ(first, big);
  EXPECT_EQ(datagrams, 1);
  EXPECT_GT(dropped, 0u);
}

// Beyond its copy budget the tap only counts what it skips: first the
// burst, then what the rate allows as time goes on. A chunk may overdraw the
// allowance, and a long pause fills it up to the burst only.
TEST(Tap, CopiesWithinItsBudgetAndCountsTheRest) {
  static std::uint64_t now_us;
  now_us = 5'000'000;
  Tap tap(1 << 20, 4096, CopyBudget{10'000, 4'000});
  tap.set_clocks([] { return now_us; }, [] { return now_us; });
  TapWriter w(&tap, 1, Direction::kUp);
  struct Step {
    const char* name;
    std::uint64_t after_us;
    std::size_t bytes;
    bool copied;
  };
  const Step steps[] = {
      {"within the burst", 0, 3000, true},
      {"overdraws what is left", 0, 3000, true},
      {"overdrawn", 0, 1, false},
      {"0.1 s pays back half", 100'000, 1000, false},
      {"0.2 s more pays it back", 200'000, 500, true},
      {"a long pause gives the burst and no more", 60'000'000, 5000, true},
      {"so the next is skipped", 0, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    now_us += s.after_us;
    w.write(std::vector<std::uint8_t>(s.bytes, 9));
    std::uint64_t copied = 0, dropped = 0;
    for (const Event& e : tap.take().events) {
      if (e.kind == Event::kChunk) copied += e.size;
      if (e.kind == Event::kDropped) dropped += e.value;
    }
    EXPECT_EQ(copied, s.copied ? s.bytes : 0u);
    EXPECT_EQ(dropped, s.copied ? 0u : s.bytes);
  }
}

// A direction's drops between the other direction's chunks come as one
// event, where the first was: the gap stays in its place, and a fast stream
// does not fill the events with drops.
TEST(Tap, ARunOfDropsIsOneEventAcrossTheOtherDirection) {
  Tap tap(1 << 20, 4096, CopyBudget{1, 1});
  TapWriter up(&tap, 1, Direction::kUp);
  up.write(std::vector<std::uint8_t>(100, 1));  // overdraws the budget
  for (int i = 0; i < 5; ++i) {
    up.write(std::vector<std::uint8_t>(10, 2));
    tap.chunk(1, Direction::kDown, std::vector<std::uint8_t>(7, 3));
  }
  std::vector<std::pair<Event::Kind, std::uint64_t>> got;
  for (const Event& e : tap.take().events) got.emplace_back(e.kind, e.kind == Event::kDropped ? e.value : e.size);
  const std::vector<std::pair<Event::Kind, std::uint64_t>> want = {
      {Event::kChunk, 100}, {Event::kDropped, 50}, {Event::kChunk, 7}, {Event::kChunk, 7},
      {Event::kChunk, 7},   {Event::kChunk, 7},    {Event::kChunk, 7}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv::link
