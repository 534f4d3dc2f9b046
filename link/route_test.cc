// The relay listener alone (Link::listen): each connection goes where its
// route says, through the same relay as Start's.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/link_fixture.h"

namespace orv::link {
namespace {

using orv::testing::eventually;
using orv::testing::LinkFixture;
using orv::testing::TestServer;

// Sends every connection to one address, or refuses it, and keeps what
// the relay reports.
class FixedRoute : public Route {
 public:
  // An empty target makes the route refuse every connection.
  explicit FixedRoute(std::optional<RouteTarget> to) : to_(std::move(to)) {}

  // Notes the client before answering, so refused connections are listed too. The lock is needed
  // because the relay calls in from its own threads while the test reads.
  std::optional<RouteTarget> target(const net::Address& client) override {
    std::lock_guard g(mu_);
    clients_.push_back(client.ip());
    return to_;
  }
  // Both lists grow under one lock, so entry i of each belongs to the same connection.
  void ended(const net::Address&, const RouteTarget& target, const RelayEnd& end) override {
    std::lock_guard g(mu_);
    ends_.push_back(end);
    targets_.push_back(target.remote.to_string());
    done_.notify_all();
  }

  // Returns the first end reported, or nothing on time-out. The predicate also catches an end that
  // came before the call, and the entry stays in the list, so a later call gets the same one.
  std::optional<RelayEnd> wait_end(double seconds) {
    std::unique_lock lk(mu_);
    if (!done_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return !ends_.empty(); })) return {};
    return ends_.front();
  }
  // Hands out a copy, which the test can read after the lock is released.
  std::vector<std::string> clients() {
    std::lock_guard g(mu_);
    return clients_;
  }
  std::vector<std::string> targets() {
    std::lock_guard g(mu_);
    return targets_;
  }

 private:
  std::optional<RouteTarget> to_;
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<std::string> clients_;
  std::vector<RelayEnd> ends_;
  std::vector<std::string> targets_;
};

RouteTarget to_port(std::uint16_t port, int timeout_ms = -1) {
  RouteTarget t;
  t.remote = *net::ipv4("127.0.0.1", port);
  t.connect_timeout_ms = timeout_ms;
  return t;
}

class Listen : public LinkFixture {
 protected:
  // A connection's thread starts its pumps through this fixture: it must
  // have ended before the fixture goes.
  ~Listen() override {
    // Runs before the base class destructor, so link is still whole while this polls. The test
    // body's own locals are already gone by then.
    EXPECT_TRUE(eventually([&] { return link.live_connections() == 0; }, 10.0));
  }

  // True only once the port is really listening. Tests that must tell a refused call from a failed
  // bind use link.listen and wait_listening directly.
  bool listen(std::shared_ptr<Route> route) {
    return link.listen("127.0.0.1", std::move(route)) && link.wait_listening(3.0);
  }
};

TEST_F(Listen, RelaysToTheRoutesTargetAndReportsTheEnd) {
  // The two sizes differ, so swapped up and down counters would be noticed.
  const std::string up(100000, 'u');
  const std::string down(70000, 'd');
  // Declared before the server, whose handler writes to it, so that it outlives the server.
  std::string got;
  TestServer server([&](net::Socket s) {
    got = orv::testing::recv_exact(s.get(), up.size());
    net::send_all(s.get(), down.data(), down.size());
  });
  auto route = std::make_shared<FixedRoute>(to_port(server.port()));
  ASSERT_TRUE(listen(route));
  net::Socket tester = connect_relay();
  ASSERT_TRUE(tester.valid());
  ASSERT_EQ(net::send_all(tester.get(), up.data(), up.size()).status, net::Io::kOk);
  // Asks for one byte more than is sent, so the read goes on until the connection ends. Equality
  // then shows that nothing extra came and that the server's end was passed on.
  EXPECT_EQ(orv::testing::recv_exact(tester.get(), down.size() + 1), down);  // then the server's end
  // Closed only after the server's end was seen, which is why the cause below must be kServer.
  tester.close();
  auto end = route->wait_end(5.0);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->connected);
  EXPECT_EQ(end->cause, EndCause::kServer);
  EXPECT_EQ(end->up, up.size());
  EXPECT_EQ(end->down, down.size());
  EXPECT_GT(end->seconds, 0.0);
  EXPECT_LT(end->seconds, 5.0);
  EXPECT_EQ(got, up);
  EXPECT_EQ(route->clients(), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(route->targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  // The same counters as Start's relay.
  EXPECT_EQ(link.state().totals().total_up, up.size());
  EXPECT_EQ(link.state().totals().total_down, down.size());
}

TEST_F(Listen, ARefusedConnectionIsClosedAndNothingReachesAServer) {
  TestServer server([](net::Socket) {});
  auto route = std::make_shared<FixedRoute>(std::nullopt);
  ASSERT_TRUE(listen(route));
  net::Socket tester = connect_relay();
  ASSERT_TRUE(tester.valid());
  EXPECT_EQ(orv::testing::wait_end(tester.get(), 3000), net::Io::kClosed);
  // Waits for the connection to be finished, so that the checks for things that did not happen are
  // not made too early.
  ASSERT_TRUE(eventually([&] { return link.live_connections() == 0; }));
  EXPECT_EQ(route->clients().size(), 1u);
  // A refused connection is put to target but never reported through ended.
  EXPECT_FALSE(route->wait_end(0.1));
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(Listen, AFailedConnectIsReportedWithItsReason) {
  const std::uint16_t closed = orv::testing::free_port();  // nobody listens there
  // The 2 s connect limit lies below the 5 s wait for the report, so even a connect that gets no
  // reply is reported in time.
  auto route = std::make_shared<FixedRoute>(to_port(closed, 2000));
  ASSERT_TRUE(listen(route));
  net::Socket tester = connect_relay();
  ASSERT_TRUE(tester.valid());
  auto end = route->wait_end(5.0);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->connected);
  EXPECT_EQ(end->cause, EndCause::kConnectFailed);
  EXPECT_FALSE(end->error.empty());
  EXPECT_EQ(end->up + end->down, 0u);
  // A close or a reset will both do; a time-out would mean the tester was left hanging.
  EXPECT_NE(orv::testing::wait_end(tester.get(), 3000), net::Io::kTimeout);
}

TEST_F(Listen, ConnectsFromTheLocalAddressItIsGiven) {
  // A bare listener, because the test needs the peer address that accept gives.
  net::Socket server = net::open_tcp();
  ASSERT_TRUE(net::bind_to(server.get(), *net::ipv4("127.0.0.1", 0)));
  ASSERT_TRUE(net::listen_on(server.get(), 4));
  RouteTarget t = to_port(net::local_address(server.get())->port());
  t.local = *net::ipv4("127.0.0.3", 0);
  auto route = std::make_shared<FixedRoute>(t);
  ASSERT_TRUE(listen(route));
  net::Socket tester = connect_relay();
  ASSERT_TRUE(tester.valid());
  // Bounds the accept below, so a relay that never connects fails the test instead of blocking it.
  net::set_recv_timeout(server.get(), 3000);
  net::Socket relayed;
  net::Address peer;
  ASSERT_EQ(net::accept_one(server.get(), &relayed, &peer), net::Io::kOk);
  EXPECT_EQ(peer.ip(), "127.0.0.3");
}

TEST_F(Listen, AListenerThatCannotBindEndsItsRun) {
  // The port is taken by a listener of another program.
  net::Socket other = net::open_tcp();
  ASSERT_TRUE(net::bind_to(other.get(), *net::ipv4("127.0.0.1", tcp_port())));
  ASSERT_TRUE(net::listen_on(other.get(), 4));
  // Succeeds although the port is taken: the failed bind shows only in wait_listening, the flag
  // and the log.
  ASSERT_TRUE(link.listen("127.0.0.1", std::make_shared<FixedRoute>(std::nullopt)));
  EXPECT_FALSE(link.wait_listening(3.0));
  EXPECT_TRUE(eventually([&] { return !link.state().is_running(); }));
  EXPECT_TRUE(logged_prefix("[TCP] 绑定失败: "));
}

TEST_F(Listen, IsRefusedWhileARunIsCurrent) {
  ASSERT_TRUE(listen(std::make_shared<FixedRoute>(std::nullopt)));
  // Calls link directly, since the fixture's listen would also return false for a listener that
  // was accepted but never came up.
  EXPECT_FALSE(link.listen("127.0.0.1", std::make_shared<FixedRoute>(std::nullopt)));
  link.stop();
  EXPECT_TRUE(link.wait_idle(3.0));
}

}  // namespace
}  // namespace orv::link
