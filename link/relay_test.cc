#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#ifndef _WIN32
#endif

#include "platform/process.h"
#include "tests/support/link_fixture.h"

namespace orv::link {
namespace {

using orv::testing::eventually;
using orv::testing::LinkFixture;
using orv::testing::TestServer;

std::string pattern(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

bool send_text(const net::Socket& s, const std::string& data) {
  return net::send_all(s.get(), data.data(), data.size()).status == net::Io::kOk;
}

class Relay : public LinkFixture {};

#ifdef _WIN32
// Under Wine a receive on a reset connection at times returns an orderly end
// instead of the reset, so there a reset may be passed on as an orderly end.
constexpr bool kResetsSeenExactly = false;
#else
constexpr bool kResetsSeenExactly = true;
#endif

TEST_F(Relay, CopiesBytesUnchangedBothWaysAndCountsThem) {
  const std::string up = pattern(300000, 1);
  const std::string down = pattern(200000, 2);
  std::string server_got;
  TestServer server([&](net::Socket s) {
    server_got = orv::testing::recv_exact(s.get(), up.size());
    send_text(s, down);
    orv::testing::wait_end(s.get(), 3000);
  });
  ASSERT_TRUE(start(server.port()));
  net::Socket tester = connect_relay();
  ASSERT_TRUE(tester.valid());
  // Sent at once, before the relay's own connection is necessarily up.
  ASSERT_TRUE(send_text(tester, up));
  EXPECT_EQ(orv::testing::recv_exact(tester.get(), down.size()), down);
  tester.close();
  ASSERT_TRUE(eventually([&] { return link.live_connections() == 0; }));
  EXPECT_EQ(server_got, up);
  EXPECT_EQ(link.state().totals().total_up, up.size());
  EXPECT_EQ(link.state().totals().total_down, down.size());
}

// Stalls the relay thread that stamps the next tap event, for as long as
// another thread would need to trace the answer to what it is passing on.
struct SlowStamp {
  static inline std::atomic<bool> armed{false};
  static std::uint64_t wall() {
    if (armed.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return 1;
  }
  static std::uint64_t steady() { return 1; }
};

// An answer is never traced ahead of the request it answers, however late
// the request's thread gets to the tap.
TEST_F(Relay, TheTapSeesARequestBeforeItsAnswer) {
  auto tap = std::make_shared<Tap>();
  tap->set_clocks(&SlowStamp::wall, &SlowStamp::steady);
  link.set_tap(tap);
  TestServer server([&](net::Socket s) {
    if (orv::testing::recv_exact(s.get(), 4) == "ping") send_text(s, "pong");
    orv::testing::wait_end(s.get(), 3000);
  });
  ASSERT_TRUE(start(server.port()));
  net::Socket tester = connect_relay();
  // The opening is traced first; the next stamp is the request's.
  ASSERT_TRUE(eventually([&] {
    for (const Event& e : tap->take().events) {
      if (e.kind == Event::kOpened) return true;
    }
    return false;
  }));
  SlowStamp::armed = true;
  ASSERT_TRUE(send_text(tester, "ping"));
  EXPECT_EQ(orv::testing::recv_exact(tester.get(), 4), "pong");
  tester.close();
  ASSERT_TRUE(eventually([&] { return link.live_connections() == 0; }));
  std::vector<Direction> order;
  for (const Event& e : tap->take().events) {
    if (e.kind == Event::kChunk) order.push_back(e.direction);
  }
  EXPECT_EQ(order, (std::vector<Direction>{Direction::kUp, Direction::kDown}));
}

// The trace only watches: with no tap, a roomy one, one too small to keep up
// or one beyond its copy budget, the relay's bytes and counters are the
// same; what the tap saw, and what it dropped, adds up to what went through.
TEST_F(Relay, TheTapWatchesWithoutChangingWhatIsRelayed) {
  const std::string up = pattern(300000, 3);
  const std::string down = pattern(500000, 4);
  struct Case {
    const char* name;
    std::size_t capacity;  // 0: no tap
    bool drops;
    CopyBudget budget = {};
  };
  for (const Case& c : {Case{"no tap", 0, false}, Case{"roomy tap", 8u << 20, false}, Case{"tap of 1 KiB", 1024, true},
                        Case{"tap beyond its copy budget", 8u << 20, true, CopyBudget{1000, 65536}}}) {
    SCOPED_TRACE(c.name);
    auto tap = c.capacity ? std::make_shared<Tap>(c.capacity, kSlotBytes, c.budget) : nullptr;
    link.set_tap(tap);
    std::string server_got;
    TestServer server([&](net::Socket s) {
      server_got = orv::testing::recv_exact(s.get(), up.size());
      send_text(s, down);
      orv::testing::wait_end(s.get(), 3000);
    });
    ASSERT_TRUE(start(server.port()));
    net::Socket tester = connect_relay();
    ASSERT_TRUE(send_text(tester, up));
    EXPECT_EQ(orv::testing::recv_exact(tester.get(), down.size()), down);
    tester.close();
    ASSERT_TRUE(eventually([&] { return link.live_connections() == 0; }));
    EXPECT_EQ(server_got, up);
    EXPECT_EQ(link.state().totals().total_up, up.size());
    EXPECT_EQ(link.state().totals().total_down, down.size());
    link.stop();
    ASSERT_TRUE(link.wait_idle(3.0));
    if (!tap) continue;
    Batch b = tap->take();
    std::string seen_up, seen_down;
    std::uint64_t dropped = 0;
    int opened = 0, ended = 0;
    for (const Event& e : b.events) {
      auto bytes = b.bytes(e);
      switch (e.kind) {
        case Event::kOpened:
          ++opened;
          EXPECT_EQ(e.b.port, tcp_port());
          EXPECT_EQ(e.d.port, server.port());
          break;
        case Event::kChunk:
          (e.direction == Direction::kUp ? seen_up : seen_down).append(bytes.begin(), bytes.end());
          break;
        case Event::kDropped: dropped += e.value; break;
        case Event::kEnded:
          ++ended;
          EXPECT_EQ(e.cause, EndCause::kTester);
          EXPECT_EQ(e.value, up.size());
          EXPECT_EQ(e.value2, down.size());
          break;
        case Event::kDatagram: break;
      }
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(seen_up.size() + seen_down.size() + dropped, up.size() + down.size());
    if (!c.drops) {
      EXPECT_EQ(dropped, 0u);
      EXPECT_EQ(seen_up, up);
      EXPECT_EQ(seen_down, down);
    } else {
      EXPECT_GT(dropped, 0u);
    }
  }
}

TEST_F(Relay, EitherSideClosingEndsTheOther) {
  std::atomic<int> server_saw{-1};
  TestServer server([&](net::Socket s) {
    char b[8];
    auto r = net::recv_some(s.get(), b, sizeof b);
    if (r.status == net::Io::kOk && b[0] == 'q') {
      send_text(s, "bye");
      return;  // the server closes
    }
    server_saw = static_cast<int>(orv::testing::wait_end(s.get(), 3000));
  });
  ASSERT_TRUE(start(server.port()));
  {
    SCOPED_TRACE("server closes");
    net::Socket t = connect_relay();
    send_text(t, "q");
    EXPECT_EQ(orv::testing::recv_exact(t.get(), 3), "bye");
    EXPECT_EQ(orv::testing::wait_end(t.get(), 3000), net::Io::kClosed);
  }
  {
    SCOPED_TRACE("tester closes");
    net::Socket t = connect_relay();
    send_text(t, "x");
    ASSERT_TRUE(eventually([&] { return server.accepted() == 2; }));
    t.close();
    ASSERT_TRUE(eventually([&] { return server_saw != -1; }));
    EXPECT_EQ(server_saw, static_cast<int>(net::Io::kClosed));
  }
}

TEST_F(Relay, HalfCloseByTheTesterStillDeliversTheWholeAnswer) {
  struct Row {
    const char* name;
    std::size_t request;
    std::size_t answer;
  } rows[] = {
      {"nothing asked, short answer", 0, 11},
      {"short request, short answer", 11, 35},
      {"large request, 8 MiB answer", 300000, 8u << 20},
  };
  std::atomic<const Row*> current{nullptr};
  std::string server_got;
  TestServer server([&](net::Socket s) {
    // Reads to the end of the request, then answers and closes.
    net::set_recv_timeout(s.get(), 10000);
    net::set_send_timeout(s.get(), 10000);
    server_got = orv::testing::recv_exact(s.get(), std::size_t(-1));
    send_text(s, pattern(current.load()->answer, 9));
  });
  ASSERT_TRUE(start(server.port()));
  std::uint64_t up = 0, down = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    current = &row;
    const std::string request = pattern(row.request, 5);
    net::Socket t = connect_relay();
    net::set_recv_timeout(t.get(), 10000);
    ASSERT_TRUE(send_text(t, request));
    net::shutdown_send(t.get());
    std::string got = orv::testing::recv_exact(t.get(), std::size_t(-1));
    EXPECT_EQ(got.size(), row.answer);
    EXPECT_TRUE(got == pattern(row.answer, 9));
    EXPECT_EQ(orv::testing::wait_end(t.get(), 3000), net::Io::kClosed);
    up += row.request;
    down += row.answer;
    EXPECT_TRUE(eventually([&] { return link.live_connections() == 0; }));
    EXPECT_TRUE(server_got == request);
    EXPECT_EQ(link.state().totals().total_up, up);
    EXPECT_EQ(link.state().totals().total_down, down);
  }
}

TEST_F(Relay, RefusingServerClosesEachTesterConnection) {
  ASSERT_TRUE(start(orv::testing::free_port()));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    net::Socket t = connect_relay();
    ASSERT_TRUE(t.valid());
    auto end = orv::testing::wait_end(t.get(), 5000);
    EXPECT_TRUE(end == net::Io::kClosed || end == net::Io::kError);
  }
  EXPECT_TRUE(eventually([&] { return link.live_connections() == 0; }));
  EXPECT_TRUE(lines().empty());  // failed connects are not logged
}

TEST_F(Relay, TwoTestersGetTwoIndependentConnections) {
  TestServer server(orv::testing::echo);
  ASSERT_TRUE(start(server.port()));
  net::Socket a = connect_relay();
  net::Socket b = connect_relay();
  send_text(a, "from a");
  send_text(b, "from b!");
  EXPECT_EQ(orv::testing::recv_exact(b.get(), 7), "from b!");
  EXPECT_EQ(orv::testing::recv_exact(a.get(), 6), "from a");
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(Relay, OpenConnectionOutlivesStopWhileNewOnesAreRefused) {
  TestServer server(orv::testing::echo);
  ASSERT_TRUE(start(server.port()));
  net::Socket t = connect_relay();
  send_text(t, "before");
  EXPECT_EQ(orv::testing::recv_exact(t.get(), 6), "before");
  auto t0 = std::chrono::steady_clock::now();
  link.stop();
  ASSERT_TRUE(eventually([&] { return !orv::testing::connect_tcp("127.0.0.1", tcp_port(), 300).valid(); }, 1.5));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  send_text(t, "after");
  EXPECT_EQ(orv::testing::recv_exact(t.get(), 5), "after");
  EXPECT_TRUE(eventually([&] { return link.state().totals().total_up == 11; }));
}

TEST_F(Relay, IdleConnectionDoesNotTakeOverTheListenersTimeOut) {
  TestServer server(orv::testing::echo);
  ASSERT_TRUE(start(server.port()));
  net::Socket t = connect_relay();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  send_text(t, "still here");
  EXPECT_EQ(orv::testing::recv_exact(t.get(), 10), "still here");
}

TEST_F(Relay, StopThenStartAtOnceNeverFailsToBind) {
  TestServer server(orv::testing::echo);
  net::Socket probe = net::open_udp();
  net::bind_to(probe.get(), *net::ipv4("127.0.0.1", 0));
  net::set_recv_timeout(probe.get(), 2000);
  const Bytes request = from_hex("00 00 00 00 00 11");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(start(server.port(), "127.0.0.1", i % 2 ? "WBA12345678901234" : "WBA00000000000000"));
    net::send_to(probe.get(), request.data(), request.size(), *net::ipv4("127.0.0.1", udp_port()));
    Bytes reply(100);
    auto r = net::recv_from(probe.get(), reply.data(), reply.size(), nullptr);
    ASSERT_EQ(r.bytes, 56u);
    // The answer carries this run's VIN, not the previous run's.
    EXPECT_EQ(reply[55], i % 2 ? '4' : '0');
    net::Socket t = connect_relay();
    send_text(t, "ping");
    EXPECT_EQ(orv::testing::recv_exact(t.get(), 4), "ping");
    link.stop();
  }
  EXPECT_FALSE(logged_prefix("[UDP]"));
  EXPECT_FALSE(logged_prefix("[TCP]"));
}

// Connections the earlier listener accepted go on across Stop and Start. On
// Windows they hold the exclusive port until they end, and no bind beside
// them succeeds; Wine and Linux let the listener bind at once. A socket of
// the test's, bound as the listener binds, stands in for them under Wine.
TEST_F(Relay, StopThenStartWithRelayedConnectionsStillOpen) {
  TestServer server(orv::testing::echo);
  for (bool stand_in : {false, true}) {
    SCOPED_TRACE(stand_in ? "with a stand-in holding the port as Windows would" : "the open connections alone");
    clear_log();
    std::vector<net::Socket> open;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(start(server.port()));
      net::Socket t = connect_relay();
      ASSERT_TRUE(send_text(t, "open"));
      ASSERT_EQ(orv::testing::recv_exact(t.get(), 4), "open");
      open.push_back(std::move(t));
      link.stop();
      ASSERT_TRUE(link.wait_idle(3));  // the listener is closed; its connections are not
      net::Socket holder;
      if (stand_in) {
        holder = net::open_tcp();
        net::prepare_bind(holder.get(), net::BindRole::kListener);
        ASSERT_TRUE(net::bind_to(holder.get(), *net::ipv4("127.0.0.1", tcp_port())));
      }
      auto started = link.start({"WBA12345678901234", "127.0.0.1", server.port(), "127.0.0.1"});
      ASSERT_TRUE(std::holds_alternative<StartedRun>(started));
      // The connections from before relay on either way.
      for (auto& o : open) {
        ASSERT_TRUE(send_text(o, "still"));
        EXPECT_EQ(orv::testing::recv_exact(o.get(), 5), "still");
      }
      const bool held = stand_in && net::bind_options(net::BindRole::kListener, net::kThisOs).exclusive;
      if (held) {
        // The listener waits for the port, and says so once.
        ASSERT_TRUE(eventually([&] { return logged_prefix("⚠️ [TCP] 端口仍被之前的诊断连接占用"); }));
        EXPECT_FALSE(link.wait_listening(0.3));
        holder.close();
        open.clear();  // what the stand-in stood for ends too
      }
      ASSERT_TRUE(link.wait_listening(3));
      EXPECT_FALSE(logged_prefix("[TCP]"));
      net::Socket fresh = connect_relay();
      ASSERT_TRUE(send_text(fresh, "new"));
      EXPECT_EQ(orv::testing::recv_exact(fresh.get(), 3), "new");
      link.stop();
      ASSERT_TRUE(link.wait_idle(3));
    }
    open.clear();
    ASSERT_TRUE(eventually([&] { return link.live_connections() == 0; }, 5));
  }
}

TEST_F(Relay, ResetsAtEveryStageLeaveNothingBehind) {
  enum Who { kTester, kServer };
  struct Row {
    const char* name;
    Who who;
    std::size_t before;  // bytes moved before the reset
    // The other side sees a reset. A reset at accept may instead fail the
    // relay's connect, and a failed connect closes the tester's connection.
    bool passed_on = true;
  } rows[] = {
      {"tester resets at once", kTester, 0},          {"tester resets mid-stream", kTester, 200000},
      {"server resets at accept", kServer, 0, false}, {"server resets after the first byte", kServer, 1},
      {"server resets mid-stream", kServer, 200000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<int> server_end{-1};
    TestServer server([&](net::Socket s) {
      if (row.who == kServer) {
        orv::testing::recv_exact(s.get(), row.before);
        net::set_linger_reset(s.get());
        return;
      }
      server_end = static_cast<int>(orv::testing::echo_until_end(s.get()));
    });
    ASSERT_TRUE(start(server.port()));
    net::Socket t = connect_relay();
    ASSERT_TRUE(t.valid());
    std::string data = pattern(row.before, 7);
    if (row.who == kTester) {
      // The relay's own connection is up before the tester resets.
      ASSERT_TRUE(eventually([&] { return server.accepted() == 1; }));
      send_text(t, data);
      orv::testing::recv_exact(t.get(), row.before / 2);
      net::set_linger_reset(t.get());
      t.close();
      // The reset reaches the server as a reset, not as an orderly end.
      EXPECT_TRUE(eventually([&] { return server_end != -1; }, 5));
      if (kResetsSeenExactly) {
        EXPECT_EQ(server_end, static_cast<int>(net::Io::kError));
      } else {
        EXPECT_NE(server_end, static_cast<int>(net::Io::kTimeout));
      }
    } else {
      send_text(t, data);
      auto end = orv::testing::wait_end(t.get(), 5000);
      if (kResetsSeenExactly && row.passed_on) {
        EXPECT_EQ(end, net::Io::kError);
      } else {
        EXPECT_NE(end, net::Io::kTimeout);
        t.close();  // a reset taken for an orderly end leaves the tester's side to end
      }
    }
    EXPECT_TRUE(eventually([&] { return link.live_connections() == 0; }, 5));
    link.stop();
    ASSERT_TRUE(link.wait_idle(3));
  }
  // Still relays afterwards.
  TestServer server(orv::testing::echo);
  ASSERT_TRUE(start(server.port()));
  net::Socket t = connect_relay();
  send_text(t, "ok");
  EXPECT_EQ(orv::testing::recv_exact(t.get(), 2), "ok");
}

TEST_F(Relay, ManySimultaneousConnectionsArriveIntactAndLeaveNoResidue) {
  constexpr int kConnections = 200;
  constexpr std::size_t kBytes = 1 << 20;
  TestServer server(orv::testing::echo);
  ASSERT_TRUE(start(server.port()));
  {  // warm up lazily created resources before counting
    net::Socket t = connect_relay();
    send_text(t, "w");
    orv::testing::recv_exact(t.get(), 1);
  }
  ASSERT_TRUE(eventually([&] { return link.live_connections() == 0; }));
  const int fds_before = orv::testing::open_fds();
  const int threads_before = orv::testing::live_threads();

  // Opened one after another, so the listener's backlog is not what is
  // tested; then all of them move their data at the same time.
  std::vector<net::Socket> conns;
  for (int i = 0; i < kConnections; ++i) {
    conns.push_back(connect_relay());
    ASSERT_TRUE(eventually([&] { return link.live_connections() == i + 1; }));
  }

  std::atomic<int> intact{0};
  std::vector<std::thread> testers;
  for (int i = 0; i < kConnections; ++i) {
    testers.emplace_back([&, i] {
      const net::Socket& t = conns[static_cast<std::size_t>(i)];
      const std::string data = pattern(kBytes, static_cast<unsigned>(i));
      std::thread sender([&] { send_text(t, data); });
      std::string back = orv::testing::recv_exact(t.get(), kBytes);
      sender.join();
      if (orv::testing::fnv1a(back.data(), back.size()) == orv::testing::fnv1a(data.data(), data.size())) ++intact;
    });
  }
  for (auto& t : testers) t.join();
  conns.clear();
  EXPECT_EQ(intact, kConnections);
  EXPECT_TRUE(eventually([&] { return link.live_connections() == 0; }, 10));
  // Every byte counted once each way, the warm-up's included.
  EXPECT_TRUE(eventually([&] { return link.state().totals().total_up == kConnections * kBytes + 1; }));
  EXPECT_EQ(link.state().totals().total_up, kConnections * kBytes + 1);
  EXPECT_EQ(link.state().totals().total_down, kConnections * kBytes + 1);
  if (fds_before >= 0) {
    EXPECT_TRUE(eventually([&] { return orv::testing::open_fds() <= fds_before; }, 5))
        << orv::testing::open_fds() << " fds now, " << fds_before << " before";
    EXPECT_TRUE(eventually([&] { return orv::testing::live_threads() <= threads_before; }, 5))
        << orv::testing::live_threads() << " threads now, " << threads_before << " before";
  }
}

TEST_F(Relay, RefusedThreadsEndTheirConnectionOnlyAndTheListenerGoesOn) {
  struct Row {
    const char* name;
    link::ThreadRole refused;
  } rows[] = {
      {"connection thread", link::ThreadRole::kConnection},
      {"pump toward the server", link::ThreadRole::kPumpUp},
      {"pump toward the tester", link::ThreadRole::kPumpDown},
  };
  TestServer server(orv::testing::echo);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_threads(refusing_once(row.refused));
    ASSERT_TRUE(start(server.port()));
    {
      net::Socket t = connect_relay();
      ASSERT_TRUE(t.valid());
      // A pump already running is blocked in its receive and must be woken.
      auto end = orv::testing::wait_end(t.get(), 5000);
      EXPECT_TRUE(end == net::Io::kClosed || end == net::Io::kError) << static_cast<int>(end);
    }
    EXPECT_TRUE(eventually([&] { return link.live_connections() == 0; }, 5));
    net::Socket t = connect_relay();
    EXPECT_TRUE(send_text(t, "next"));
    EXPECT_EQ(orv::testing::recv_exact(t.get(), 4), "next");
    t.close();
    link.stop();
    ASSERT_TRUE(link.wait_idle(3));
  }
}

#ifndef _WIN32
// Lowers this process's descriptor limit and uses up what is left of it.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() : saved_(proc::open_files_limit().value_or(1024)) {
    proc::set_open_files_limit(static_cast<unsigned long>(orv::testing::open_fds() + 64));
    // Another thread may hold a descriptor for a moment (UBSan's memory
    // probe opens a pipe); whatever it gives back is taken too.
    for (int quiet = 0; quiet < 5;) {
      bool took = false;
      for (;;) {
        net::Socket s = net::open_udp();
        if (!s.valid()) break;
        filler_.push_back(std::move(s));
        took = true;
      }
      quiet = took ? 0 : quiet + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The limit goes back up first, so descriptors come back all at once: the
  // sanitizers' own checks need some of their own (UBSan's memory probe
  // opens a pipe) and would fail if the relay took the first one freed.
  ~DescriptorsExhausted() {
    proc::set_open_files_limit(saved_);
    filler_.clear();
  }

 private:
  unsigned long saved_;
  std::vector<net::Socket> filler_;
};

TEST_F(Relay, ListenerRidesOutRunningOutOfDescriptors) {
  TestServer server(orv::testing::echo);
  ASSERT_TRUE(start(server.port()));
  net::Socket waiting = net::open_tcp();  // made while descriptors are left
  {
    DescriptorsExhausted full;
    // The system completes the handshake; the listener's accept fails.
    ASSERT_TRUE(net::connect_to(waiting.get(), *net::ipv4("127.0.0.1", tcp_port()), 2000));
    // Only once the listener has met the shortage do descriptors come back.
    ASSERT_TRUE(eventually([&] { return link.accept_shortages() > 0; }, 5));
  }
  ASSERT_TRUE(send_text(waiting, "waited"));
  EXPECT_EQ(orv::testing::recv_exact(waiting.get(), 6), "waited");
  net::Socket t = connect_relay();
  ASSERT_TRUE(send_text(t, "later"));
  EXPECT_EQ(orv::testing::recv_exact(t.get(), 5), "later");
}
#endif

}  // namespace
}  // namespace orv::link
