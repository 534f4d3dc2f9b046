/*
 * Tests address selection, the announcement parser, the discovery probe and the connect timer. The
 * first two work from tables of inputs and expected values; the others open real sockets on
 * loopback. For discovery, a responder on its own thread listens on a port the system chose, and
 * the test compares both the answers returned by the probe and the number of requests that
 * arrived. The connect tests use a local server, and where exact durations matter an injected
 * clock replaces the real one.
 */
#include "diagnosis/diagnosis_net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/link_frames.h"
#include "tests/support/loopback.h"

namespace orv::diagnosis {
namespace {

constexpr const char* kVin = "WBA12345678901234";
constexpr const char* kOtherVin = "WBA99999999999999";

TEST(DiagnosisNet, BroadcastTargetsFollowThePrefix) {
  struct {
    const char* ip;
    std::optional<int> prefix;
    std::vector<std::string> targets;
  } rows[] = {
      {"169.254.12.34", 16, {"169.254.255.255", "255.255.255.255"}},
      {"169.254.12.34", std::nullopt, {"169.254.255.255", "255.255.255.255"}},
      {"192.168.5.6", 24, {"192.168.5.255", "255.255.255.255"}},
      {"10.1.2.3", 8, {"10.255.255.255", "255.255.255.255"}},
      {"172.16.1.2", 20, {"172.16.15.255", "255.255.255.255"}},
      {"192.168.5.6", std::nullopt, {"255.255.255.255"}},
      {"192.168.5.6", 32, {"255.255.255.255"}},
      {"192.168.5.6", 0, {"255.255.255.255"}},
      {"not an address", 16, {"255.255.255.255"}},
      {"1.2.3.4.5", 16, {"255.255.255.255"}},
      {"256.1.1.1", 16, {"255.255.255.255"}},
      {"127.0.0.5", std::nullopt, {"127.255.255.255"}},
      {"127.0.0.5", 24, {"127.255.255.255"}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(std::string(r.ip) + "/" + (r.prefix ? std::to_string(*r.prefix) : "?"));
    EXPECT_EQ(discovery_targets(r.ip, r.prefix), r.targets);
  }
}

TEST(DiagnosisNet, ReadsTheVinOfAnAnnouncement) {
  link::Bytes ours = *link::build_announcement(kVin);
  link::Bytes request = link::make_frame(0x0011, {});
  std::string other_text = std::string("DIAGADR10BMWMAC00112233AABBBMWVIN") + kOtherVin;
  link::Bytes other = link::make_frame(0x0011, link::Bytes(other_text.begin(), other_text.end()));
  std::string bare = std::string("xx") + kOtherVin;
  link::Bytes no_key = link::make_frame(0x0011, link::Bytes(bare.begin(), bare.end()));
  link::Bytes wrong_control = ours;
  wrong_control[5] = 0x01;
  // The VIN starts at byte 39, after 6 header bytes and 33 of keys and values, so 50 bytes hold
  // only 11 of its 17 characters.
  link::Bytes cut(ours.begin(), ours.begin() + 50);
  link::Bytes odd = ours;
  // Index 50 is the twelfth VIN character (50 - 39 = 11), the 9 of kVin. The parser is expected to
  // put a question mark in its place and keep the announcement.
  odd[50] = 0x01;
  struct {
    const char* name;
    link::Bytes datagram;
    std::optional<std::string> vin;
  } rows[] = {
      {"our announcement", ours, kVin},
      {"another program's layout", other, kOtherVin},
      {"no BMWVIN key", no_key, std::nullopt},
      {"identification request", request, std::nullopt},
      {"other control word", wrong_control, std::nullopt},
      {"cut short", cut, std::nullopt},
      {"unprintable byte", odd, "WBA12345678?01234"},
      {"empty", {}, std::nullopt},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto announced = link::parse_announcement(r.datagram);
    EXPECT_EQ(announced ? std::optional(announced->vin) : std::nullopt, r.vin);
  }
}

// A responder on 127.0.0.1 that answers identification requests as told.
class Responder {
 public:
  // Binds to port 0 and reads the port back before the thread starts, so port() is final once
  // construction ends. Without a VIN the responder counts requests but stays silent. The 50 ms
  // receive time-out lets the loop look at stop_ regularly.
  explicit Responder(std::optional<std::string> vin) : vin_(std::move(vin)) {
    net::startup();
    sock_ = net::open_udp();
    net::bind_to(sock_.get(), *net::ipv4("127.0.0.1", 0));
    port_ = net::local_address(sock_.get())->port();
    net::set_recv_timeout(sock_.get(), 50);
    thread_ = std::thread([this] { loop(); });
  }
  // The join must come before the members go, as the loop still uses the socket and the counter;
  // it can take about one receive time-out.
  ~Responder() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void loop() {
    std::uint8_t buf[512];
    while (!stop_) {
      net::Address from;
      auto r = net::recv_from(sock_.get(), buf, sizeof buf, &from);
      if (r.status != net::Io::kOk || !link::is_identification_request(std::span(buf, r.bytes))) continue;
      ++requests_;
      if (!vin_) continue;
      link::Bytes a = *link::build_announcement(*vin_);
      net::send_to(sock_.get(), a.data(), a.size(), from);
    }
  }

  std::optional<std::string> vin_;
  net::Socket sock_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(DiagnosisNet, DiscoveryProbeOnLoopback) {
  struct {
    const char* name;
    std::optional<std::string> answer;
    int targets;
  } rows[] = {
      {"answering", kVin, 1},
      {"answering each of two sends once", kVin, 2},
      {"silent", std::nullopt, 1},
      {"another VIN", kOtherVin, 1},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    Responder responder(r.answer);
    DiscoveryProbe probe;
    probe.local_ip = "127.0.0.2";
    // Two targets are the same address twice, so two requests bring two equal announcements, of
    // which the probe has to keep one.
    probe.targets.assign(r.targets, "127.0.0.1");
    probe.port = responder.port();
    probe.wait_ms = 300;
    DiscoveryResult d = probe_discovery(probe);
    EXPECT_FALSE(d.error) << *d.error;
    EXPECT_TRUE(testing::eventually([&] { return responder.requests() == r.targets; }));
    if (r.answer) {
      ASSERT_EQ(d.answers.size(), 1u);
      EXPECT_EQ(d.answers[0].vin, *r.answer);
      EXPECT_EQ(d.answers[0].from, "127.0.0.1:" + std::to_string(responder.port()));
    } else {
      EXPECT_TRUE(d.answers.empty());
    }
  }
}

TEST(DiagnosisNet, DiscoveryProbeSaysWhyItCouldNotSend) {
  struct {
    const char* name;
    const char* local_ip;
    std::vector<std::string> targets;
  } rows[] = {
      // 192.0.2.1 (TEST-NET-1) is on no adapter of this machine.
      {"address held by no adapter", "192.0.2.1", {"127.0.0.1"}},
      {"not an address", "adapter", {"127.0.0.1"}},
      {"no target", "127.0.0.2", {}},
      {"bad target", "127.0.0.2", {"nowhere"}},
  };
  net::startup();
  net::Socket absent = net::open_udp();
  // A trial bind finds out whether this system refuses an address it does not hold; where it
  // accepts one, that row has no failure to expect and is skipped.
  const bool binds_anywhere = net::bind_to(absent.get(), *net::ipv4("192.0.2.1", 0));
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (binds_anywhere && std::string(r.local_ip) == "192.0.2.1") {
      std::printf("skipped: this stack lets UDP bind to an absent address (Wine does)\n");
      continue;
    }
    DiscoveryProbe probe;
    probe.local_ip = r.local_ip;
    probe.targets = r.targets;
    probe.port = 9;
    probe.wait_ms = 100;
    DiscoveryResult d = probe_discovery(probe);
    ASSERT_TRUE(d.error);
    EXPECT_FALSE(d.error->empty());
    EXPECT_TRUE(d.answers.empty());
  }
}

TEST(DiagnosisNet, ConnectTimingAgainstARealServer) {
  testing::TestServer server([](net::Socket) {});
  ConnectTiming accepted = time_connect("127.0.0.1", server.port());
  EXPECT_FALSE(accepted.error);
  EXPECT_EQ(accepted.attempts, 3);
  EXPECT_EQ(accepted.connect_ms.size(), 3u);
  EXPECT_TRUE(testing::eventually([&] { return server.accepted() == 3; }));
  for (double ms : accepted.connect_ms) EXPECT_GE(ms, 0);

  // A refusal here ends before the 5000 ms limit, so the timer goes on to all three attempts and
  // keeps the last error.
  ConnectTiming refused = time_connect("127.0.0.1", testing::free_port());
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(refused.error->empty());
  EXPECT_EQ(refused.attempts, 3);
  EXPECT_TRUE(refused.connect_ms.empty());

  // The relay takes IPv4 only, so an IPv6 server is no server for it.
  ConnectTiming v6 = time_connect("::1", server.port());
  // Resolving for IPv4 yields no address for ::1, so the function returns before its first connect
  // and attempts stays 0.
  ASSERT_TRUE(v6.error);
  EXPECT_EQ(v6.attempts, 0);
}

// A slow link cannot be made on loopback, so the clock says how long each
// connect took; the connects themselves are real.
TEST(DiagnosisNet, ConnectTimingMeasuresWithItsClock) {
  testing::TestServer server([](net::Socket) {});
  struct {
    const char* name;
    int budget_ms;
    double step_ms;  // the clock moves this far on every reading
    std::vector<double> expected;
  } rows[] = {
      {"slow server", 60000, 400, {400, 400, 400}},
      // Readings: start, then per connect one before and one after, and one
      // before every further connect: the second begins at 1200 ms, the third
      // would at 2400 ms.
      {"budget stops the third", 7000, 400, {400, 400}},
      {"budget allows only one", 5000, 400, {400}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    double clock = 0;
    ConnectTimerOptions options;
    options.budget_ms = r.budget_ms;
    // With the default 5000 ms limit, the check before the second connect compares 1200 + 5000 =
    // 6200 with the budget, and the one before the third 2400 + 5000 = 7400. So 7000 permits two
    // connects and 5000 one.
    options.now_ms = [&] { return clock += r.step_ms; };
    ConnectTiming t = time_connect("127.0.0.1", server.port(), options);
    EXPECT_EQ(t.connect_ms, r.expected);
    EXPECT_EQ(t.attempts, static_cast<int>(r.expected.size()));
    // Running out of budget is a normal end, not an error.
    EXPECT_FALSE(t.error);
  }
}

}  // namespace
}  // namespace orv::diagnosis
