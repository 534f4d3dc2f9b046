// The bridge on loopback, with stand-in cars that answer on their own
// addresses instead of a broadcast.
#include "bridge/service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_car.h"
#include "tests/support/loopback.h"

namespace orv::bridge {
namespace {

using orv::testing::eventually;
using orv::testing::FakeCar;

// The expected log lines below repeat both VINs literally, so a change here has to be made there
// too.
const char* kVinA = "WBA8E9G51GNU12345";
const char* kVinB = "WBAJA5C50KG900001";

// Runs a real bridge on loopback with its log captured in `lines`. A test adjusts `settings` and
// calls ask_at() before start(), because the bridge takes its own copy there; later changes have
// no effect. Most checks wait for a log line, which also serves to synchronise with the bridge's
// threads.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    settings.discovery_port = orv::testing::free_port("127.0.0.1", true);
    settings.vehicle_port = orv::testing::free_port();
    settings.listen_ip = "127.0.0.1";
    settings.listen_port = orv::testing::free_port();
    // Short enough for quick tests, yet still rounded up in messages: 200 and 300 ms both read as
    // 1 second, 1500 ms as 2.
    settings.answer_wait_ms = 200;
    settings.retry_ms = 300;
    settings.connection_wait_ms = 1500;
    settings.connect_timeout_ms = 1000;
    ask_at({"127.0.0.1"});
  }
  // The bridge has to be quiet before this body ends. Members are destroyed in reverse order, so
  // `lines` and `mu` go before `bridge`, and a connection still logging would write to destroyed
  // objects.
  ~BridgeTest() override {
    if (!bridge) return;
    bridge->stop();
    // Connections log into this test until they end.
    EXPECT_TRUE(eventually([&] { return bridge->live_connections() == 0; }, 10.0));
  }

  // The request goes to these addresses, as if they were on one link.
  void ask_at(std::vector<std::string> cars) {
    // Replaces the planner and ignores the machine's real interfaces. The addresses are captured
    // by value because the function runs later, on the discovery thread.
    settings.plan = [cars](const std::vector<net::Interface>&, std::string_view) {
      ProbePlan p;
      p.probes.push_back({"test0", "127.0.0.1", cars});
      p.asked.push_back("test0 127.0.0.1/8");
      return p;
    };
  }

  bool start(std::shared_ptr<link::Tap> tap = nullptr) {
    bridge = std::make_unique<Bridge>(
        settings,
        [this](const std::string& line) {
          // Discovery and connections log from different threads than the test reads from.
          std::lock_guard g(mu);
          lines.push_back(line);
        },
        std::move(tap));
    return bridge->start();
  }

  // The car listens on the given address at the bridge's discovery and vehicle ports, so cars on
  // different addresses can share both port numbers. Destroying the returned object takes the car
  // off the network.
  std::unique_ptr<FakeCar> car(const std::string& ip, const char* vin) {
    auto c =
        std::make_unique<FakeCar>(ip, settings.discovery_port, static_cast<std::uint16_t>(settings.vehicle_port), vin);
    EXPECT_TRUE(c->ok());
    return c;
  }

  net::Socket client() {
    return orv::testing::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(settings.listen_port));
  }

  // Sends a few bytes through the bridge and reads the car's echo.
  bool echoed(const net::Socket& s) {
    const std::string hello = "hello";
    // A successful connect proves only that the bridge accepted; the echo is what shows that the
    // vehicle was reached.
    if (!s.valid() || net::send_all(s.get(), hello.data(), hello.size()).status != net::Io::kOk) return false;
    // A lost echo then fails the test instead of hanging it.
    net::set_recv_timeout(s.get(), 5000);
    return orv::testing::recv_exact(s.get(), hello.size()) == hello;
  }

  // The first line that contains `part`, waiting for it a while; empty when none comes.
  std::string line_with(const std::string& part, double seconds = 5.0) {
    // Keeps a copy, since `lines` may grow once the lock is released. The lock is taken anew for
    // each attempt, so the bridge can log in between.
    std::string found;
    eventually(
        [&] {
          std::lock_guard g(mu);
          for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) {
              found = l;
              return true;
            }
          }
          return false;
        },
        seconds);
    return found;
  }

  // Counts at once without waiting, so a test for absence must first wait for some later event.
  int count_with(const std::string& part) {
    std::lock_guard g(mu);
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }

  std::string all_lines() {
    std::lock_guard g(mu);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  Settings settings;
  std::unique_ptr<Bridge> bridge;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(BridgeTest, FindsTheVehicleAndRelaysToItWithALineForEachEvent) {
  auto a = car("127.0.0.1", kVinA);
  ASSERT_TRUE(start());
  EXPECT_EQ(line_with("🚀 启动"), "🚀 启动 → 监听[TCP 127.0.0.1:" + std::to_string(settings.listen_port) +
                                     "] → 车辆[在所有网卡上查找]，允许连接: 127.0.0.0/8, 10.0.0.0/8, "
                                     "172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10, 169.254.0.0/16");
  EXPECT_EQ(line_with("找到车辆"), "✅ 找到车辆: VIN WBA8E9G51GNU12345，地址 127.0.0.1，网卡 test0");
  {
    // Leaving the block closes the socket, which is what makes the tester the cause in the end
    // line.
    net::Socket s = client();
    ASSERT_TRUE(echoed(s));
  }
  const std::string to = "车辆 127.0.0.1:" + std::to_string(settings.vehicle_port);
  // The client's port is picked by the system, so only the text before it can be compared.
  EXPECT_EQ(line_with("🔗 连接 ").rfind("🔗 连接 127.0.0.1:", 0), 0u);
  EXPECT_NE(line_with("🔗 连接 ").find(" → " + to), std::string::npos);
  const std::string end = line_with("连接结束 ");
  EXPECT_EQ(end.rfind("连接结束 127.0.0.1:", 0), 0u) << end;
  // "hello" is 5 bytes, echoed back as 5.
  EXPECT_NE(end.find("：由测试软件关闭，上行 5 字节，下行 5 字节，用时 "), std::string::npos) << end;
  EXPECT_EQ(a->connections(), 1);
  EXPECT_EQ(bridge->state().totals().total_up, 5u);
}

TEST_F(BridgeTest, RefusesAnAddressOutsideTheAllowedRangesBeforeAnythingReachesTheVehicle) {
  auto a = car("127.0.0.1", kVinA);
  // A range reserved for documentation, which cannot include the loopback client.
  settings.allow = {*parse_cidr("198.51.100.0/24")};
  ASSERT_TRUE(start());
  // With the vehicle already known, the refusal below can come only from the address check.
  ASSERT_NE(line_with("找到车辆"), "");
  net::Socket s = client();
  ASSERT_TRUE(s.valid());
  const std::string data = "reprogram";
  net::send_all(s.get(), data.data(), data.size());
  // Either a normal close or a reset is accepted: closing a socket with unread data may send a
  // reset.
  EXPECT_NE(orv::testing::wait_end(s.get(), 3000), net::Io::kTimeout);
  const std::string refused = line_with("❌ 拒绝 ");
  EXPECT_EQ(refused.rfind("❌ 拒绝 127.0.0.1:", 0), 0u) << refused;
  EXPECT_NE(refused.find("不在允许的地址范围内"), std::string::npos);
  EXPECT_NE(refused.find("--allow 127.0.0.1/32"), std::string::npos);
  EXPECT_EQ(a->connections(), 0);
  EXPECT_EQ(bridge->state().totals().total_up, 0u);
  // The connect line is logged after the address check, so a refused client must not produce one.
  EXPECT_EQ(count_with("🔗"), 0);
}

TEST_F(BridgeTest, WithoutAVehicleAConnectionWaitsAWhileAndIsClosedWithTheReason) {
  ASSERT_TRUE(start());
  const std::string quiet = line_with("没有车辆应答");
  EXPECT_EQ(quiet.rfind("⚠️ 1 秒内没有车辆应答。已询问: test0 "
                        "127.0.0.1/8。常见原因：网线没有插好，或网卡还没有 "
                        "169.254.x.x 地址，1 秒后再次询问",
                        0),
            0u)
      << quiet;
  net::Socket s = client();
  ASSERT_TRUE(s.valid());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(orv::testing::wait_end(s.get(), 5000), net::Io::kTimeout);
  // The wait is set to 1500 ms; the lower limit leaves a margin because the clock starts after the
  // connect.
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  EXPECT_NE(line_with("❌ 关闭来自 127.0.0.1:").find("的连接：2 秒内没有找到车辆"), std::string::npos);
  // The same finding is not repeated every few seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // A round takes about 500 ms here, 200 collecting and 300 pausing, so several have passed by now
  // with the same text.
  EXPECT_EQ(count_with("没有车辆应答"), 1) << all_lines();
}

TEST_F(BridgeTest, AConnectionThatArrivesWhileNoVehicleIsKnownIsCarriedOnceOneAnswers) {
  settings.retry_ms = 60000;  // only the connection's own request can find it in time
  ASSERT_TRUE(start());
  // Makes sure the first round has ended empty before the car appears. The client then cuts the 60
  // second pause short, and the new round needs 200 ms of the 1500 ms the connection may wait.
  ASSERT_NE(line_with("没有车辆应答"), "");
  auto a = car("127.0.0.1", kVinA);
  net::Socket s = client();
  EXPECT_TRUE(echoed(s));
  EXPECT_EQ(a->connections(), 1);
}

TEST_F(BridgeTest, ANamedVehicleIsUsedAsItIsWithoutAsking) {
  auto a = car("127.0.0.1", kVinA);
  settings.vehicle_ip = "127.0.0.1";
  ASSERT_TRUE(start());
  net::Socket s = client();
  EXPECT_TRUE(echoed(s));
  // The car would have counted a request if discovery had run.
  EXPECT_EQ(a->requests(), 0);
  EXPECT_NE(line_with("🚀 启动").find("→ 车辆[127.0.0.1:" + std::to_string(settings.vehicle_port) + "，不查找]"),
            std::string::npos);
}

TEST_F(BridgeTest, TheTraceSeesTheDiscoveryAndTheConnection) {
  auto a = car("127.0.0.1", kVinA);
  auto tap = std::make_shared<link::Tap>();
  ASSERT_TRUE(start(tap));
  ASSERT_NE(line_with("找到车辆"), "");
  {
    net::Socket s = client();
    ASSERT_TRUE(echoed(s));
  }
  // The trace is taken only after the end is logged, so that the connection's last event is in it.
  ASSERT_NE(line_with("连接结束 "), "");
  link::Batch b = tap->take();
  int requests = 0, answers = 0, opened = 0, ended = 0, chunks = 0;
  for (const auto& e : b.events) {
    if (e.kind == link::Event::kDatagram) {
      // `b` is the receiving end and `a` the sending one, so the discovery port tells requests
      // from answers.
      requests += e.b.port == settings.discovery_port;
      answers += e.a.port == settings.discovery_port;
    }
    opened += e.kind == link::Event::kOpened;
    ended += e.kind == link::Event::kEnded;
    chunks += e.kind == link::Event::kChunk;
  }
  EXPECT_GE(requests, 1);
  EXPECT_GE(answers, 1);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(ended, 1);
  // One chunk up for "hello" and one down for its echo.
  EXPECT_EQ(chunks, 2);
}

TEST_F(BridgeTest, AListenerThatCannotBindFailsTheStart) {
  net::Socket other = net::open_tcp();
  // Holds the listener's port before the bridge tries to bind it.
  ASSERT_TRUE(net::bind_to(other.get(), *net::ipv4("127.0.0.1", static_cast<std::uint16_t>(settings.listen_port))));
  ASSERT_TRUE(net::listen_on(other.get(), 4));
  EXPECT_FALSE(start());
  EXPECT_NE(line_with("[TCP] 绑定失败: "), "");
}

// Cars on addresses of their own. Wine sends a UDP answer from whichever
// loopback address its routing picks, so there the answer does not tell
// which car gave it.
#ifdef _WIN32
#define ORV_SKIP_UNDER_WINE() GTEST_SKIP() << "Wine does not keep the source address of a loopback answer"
#else
// Expands to a statement that does nothing, so the macro takes a semicolon on both platforms.
#define ORV_SKIP_UNDER_WINE() (void)0
#endif

TEST_F(BridgeTest, SeveralVehiclesWithoutAVinAreNamedAndNoneIsReached) {
  ORV_SKIP_UNDER_WINE();
  auto a = car("127.0.0.2", kVinA);
  auto b = car("127.0.0.3", kVinB);
  ask_at({"127.0.0.2", "127.0.0.3"});
  ASSERT_TRUE(start());
  const std::string several = line_with("辆车应答");
  // In the order they answered.
  const std::string first = "VIN WBA8E9G51GNU12345（127.0.0.2，test0）";
  const std::string second = "VIN WBAJA5C50KG900001（127.0.0.3，test0）";
  // The two answers race each other, so both orders are accepted.
  EXPECT_TRUE(several == "⚠️ 有 2 辆车应答: " + first + "、" + second +
                             "。不转发给其中任何一辆，请用 --vin 指定其一后重新启动" ||
              several == "⚠️ 有 2 辆车应答: " + second + "、" + first +
                             "。不转发给其中任何一辆，请用 --vin 指定其一后重新启动")
      << several;
  net::Socket s = client();
  ASSERT_TRUE(s.valid());
  // No vehicle can be chosen any more, so the connection is closed without using up its waiting
  // time.
  EXPECT_NE(orv::testing::wait_end(s.get(), 3000), net::Io::kTimeout);
  EXPECT_NE(line_with("❌ 关闭来自 127.0.0.1:").find("的连接：有多辆车应答，须用 --vin 指定其一"), std::string::npos);
  EXPECT_EQ(a->connections() + b->connections(), 0);
  // It does not ask again until it is restarted.
  const int asked = a->requests();
  // Longer than a 300 ms pause and a 200 ms round together, so a repeated request would show in
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(a->requests(), asked);
}

TEST_F(BridgeTest, SeveralVehiclesWithAVinReachTheNamedOne) {
  ORV_SKIP_UNDER_WINE();
  auto a = car("127.0.0.2", kVinA);
  auto b = car("127.0.0.3", kVinB);
  ask_at({"127.0.0.2", "127.0.0.3"});
  settings.vin = kVinB;
  ASSERT_TRUE(start());
  // The address is that of the second car, which shows that the VIN decides and not the order of
  // answers.
  EXPECT_EQ(line_with("找到车辆"), "✅ 找到车辆: VIN WBAJA5C50KG900001，地址 127.0.0.3，网卡 test0");
  net::Socket s = client();
  EXPECT_TRUE(echoed(s));
  EXPECT_EQ(a->connections(), 0);
  EXPECT_EQ(b->connections(), 1);
}

TEST_F(BridgeTest, ANamedVinThatDoesNotAnswerIsReportedWithThoseThatDo) {
  ORV_SKIP_UNDER_WINE();
  auto a = car("127.0.0.2", kVinA);
  ask_at({"127.0.0.2"});
  settings.vin = kVinB;
  ASSERT_TRUE(start());
  // A lone vehicle is not taken if its VIN differs from the one asked for. The cable hint is
  // absent, since something did answer.
  EXPECT_EQ(line_with("没有 VIN 为"),
            "⚠️ 没有 VIN 为 WBAJA5C50KG900001 的车辆应答，应答的是: VIN "
            "WBA8E9G51GNU12345（127.0.0.2，test0），1 "
            "秒后再次询问");
}

TEST_F(BridgeTest, AVehicleThatMovedIsFoundAgainAfterAConnectFails) {
  ORV_SKIP_UNDER_WINE();
  // Both addresses are asked from the start, though nobody is at .4 yet, so the car can be heard
  // after it moves.
  ask_at({"127.0.0.2", "127.0.0.4"});
  auto a = car("127.0.0.2", kVinA);
  ASSERT_TRUE(start());
  ASSERT_EQ(line_with("找到车辆"), "✅ 找到车辆: VIN WBA8E9G51GNU12345，地址 127.0.0.2，网卡 test0");
  {
    net::Socket s = client();
    ASSERT_TRUE(echoed(s));
  }
  // Frees the old address, so the bridge's next connect there fails while it still believes the
  // car is present.
  a.reset();
  auto moved = car("127.0.0.4", kVinA);
  {
    net::Socket s = client();  // still sent to the old address
    ASSERT_TRUE(s.valid());
    // The connection that discovers the loss is itself closed and not carried over to the new
    // address.
    EXPECT_NE(orv::testing::wait_end(s.get(), 5000), net::Io::kTimeout);
  }
  const std::string failed = line_with("❌ 连接车辆 ");
  EXPECT_EQ(failed.rfind("❌ 连接车辆 127.0.0.2:" + std::to_string(settings.vehicle_port) + " 失败: ", 0), 0u) << failed;
  EXPECT_NE(failed.find("；下次连接前重新查找车辆"), std::string::npos) << failed;
  // This one finds no vehicle or a fresh one, and in either case is carried once the car at .4 has
  // answered.
  net::Socket s = client();
  EXPECT_TRUE(echoed(s));
  EXPECT_EQ(moved->connections(), 1);
  EXPECT_NE(line_with("地址 127.0.0.4"), "");
}

}  // namespace
}  // namespace orv::bridge
