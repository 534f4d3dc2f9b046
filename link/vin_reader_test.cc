#include "link/vin_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/prereq.h"

namespace orv::link {
namespace {

using orv::testing::TestServer;

const std::string kVin = "WBA8E9G51GNU12345";

Bytes response_frame() {
  Bytes payload = from_hex("10 F4 62 F1 90");
  payload.insert(payload.end(), kVin.begin(), kVin.end());
  return make_frame(kControlDiagnostic, payload);
}

Bytes ack_frame() { return make_frame(kControlAck, from_hex("F4 10 22 F1 90")); }

void send_bytes(net::socket_t s, const Bytes& b) { net::send_all(s, b.data(), b.size()); }

// Each behaviour reads the request first, then answers its own way.
using Behaviour = std::function<void(net::socket_t)>;

struct Row {
  const char* name;
  Behaviour behave;
  VinReply::Kind kind;
  std::size_t down;  // bytes counted as received
};

TEST(VinReader, ServerBehaviours) {
  const Bytes ack = ack_frame();
  const Bytes resp = response_frame();
  Row rows[] = {
      {"vin in the first piece", [&](net::socket_t s) { send_bytes(s, resp); }, VinReply::kFound, resp.size()},
      {"acknowledgement, then the answer in a later write",
       [&](net::socket_t s) {
         send_bytes(s, ack);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         send_bytes(s, resp);
       },
       VinReply::kFound, ack.size() + resp.size()},
      {"answer split inside the vin",
       [&](net::socket_t s) {
         send_bytes(s, Bytes(resp.begin(), resp.begin() + 15));
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         send_bytes(s, Bytes(resp.begin() + 15, resp.end()));
       },
       VinReply::kFound, resp.size()},
      {"negative response ends the wait at once",
       [&](net::socket_t s) { send_bytes(s, make_frame(kControlDiagnostic, from_hex("10 F4 7F 22 31"))); },
       VinReply::kNotFound, 11},
      {"acknowledgement, then close", [&](net::socket_t s) { send_bytes(s, ack); }, VinReply::kNotFound, ack.size()},
      {"accept and close", [](net::socket_t) {}, VinReply::kEmpty, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes got_request;
    TestServer server([&](net::Socket s) {
      got_request = Bytes(11);
      net::recv_some(s.get(), got_request.data(), 11);
      row.behave(s.get());
    });
    LinkState state;
    auto t0 = std::chrono::steady_clock::now();
    VinReply r = read_vin_from("127.0.0.1", server.port(), state, 2000);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_EQ(r.kind, row.kind) << r.error;
    if (row.kind == VinReply::kFound) {
      EXPECT_EQ(r.vin, kVin);
    }
    EXPECT_EQ(r.reply.size(), row.down);
    EXPECT_EQ(state.totals().total_up, 11u);
    EXPECT_EQ(state.totals().total_down, row.down);
    EXPECT_EQ(to_hex(got_request), to_hex(vin_read_request()));
  }
}

TEST(VinReader, SilenceAfterAnAcknowledgementEndsAtTheLimitWithWhatCame) {
  const Bytes ack = ack_frame();
  TestServer server([&](net::Socket s) {
    send_bytes(s.get(), ack);
    orv::testing::wait_end(s.get(), 3000);
  });
  LinkState state;
  VinReply r = read_vin_from("127.0.0.1", server.port(), state, 300);
  EXPECT_EQ(r.kind, VinReply::kNotFound);
  EXPECT_EQ(to_hex(r.reply), to_hex(ack));
}

TEST(VinReader, AFloodIsCutOffFourKiBBeyondTheAcknowledgement) {
  struct Row {
    const char* name;
    Bytes unit;  // sent over and over after one acknowledgement
  } rows[] = {
      {"endless acknowledgements", ack_frame()},
      {"endless large acknowledgements", make_frame(kControlAck, Bytes(1000, 0x01))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes ack = ack_frame();
    TestServer server([&](net::Socket s) {
      Bytes req(11);
      net::recv_some(s.get(), req.data(), req.size());
      send_bytes(s.get(), ack);
      for (int i = 0; i < 100000; ++i) {
        if (net::send_all(s.get(), row.unit.data(), row.unit.size()).status != net::Io::kOk) break;
      }
    });
    LinkState state;
    auto t0 = std::chrono::steady_clock::now();
    VinReply r = read_vin_from("127.0.0.1", server.port(), state, 3000);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_EQ(r.kind, VinReply::kNotFound) << r.error;
    EXPECT_EQ(r.reply.size(), ack.size() + 4096);
    EXPECT_EQ(state.totals().total_down, r.reply.size());
  }
}

TEST(VinReader, FailuresCountNothing) {
  TestServer silent([](net::Socket s) { orv::testing::wait_end(s.get(), 3000); });
  struct Failure {
    const char* name;
    std::string server;
    long long port;
  } rows[] = {
      {"server never answers", "127.0.0.1", silent.port()},
      {"connection refused", "127.0.0.1", orv::testing::free_port()},
      {"port out of range", "127.0.0.1", 70000},
      {"name that does not resolve", "no-such-host.invalid", 6801},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LinkState state;
    auto t0 = std::chrono::steady_clock::now();
    VinReply r = read_vin_from(row.server, row.port, state, 300);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    EXPECT_EQ(r.kind, VinReply::kFailed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(state.totals().total_up, 0u);
    EXPECT_EQ(state.totals().total_down, 0u);
  }
  LinkState state;
  EXPECT_EQ(read_vin_from("127.0.0.1", silent.port(), state, 300).error, "timed out");
}

TEST(VinReader, WorksOverIPv6) {
  net::startup();
  net::Socket listener = net::open_tcp(6);
  auto any = net::resolve("::1", "0", net::Family::kAny);
  if (!listener.valid() || any.addresses.empty() || !net::bind_to(listener.get(), any.addresses[0]) ||
      !net::listen_on(listener.get(), 1)) {
    ORV_SKIP_OR_FAIL_UNDER_CI("no IPv6 loopback here");
  }
  std::uint16_t port = net::local_address(listener.get())->port();
  std::thread t([&] {
    net::Socket c;
    if (net::accept_one(listener.get(), &c) != net::Io::kOk) return;
    Bytes req(11);
    net::recv_some(c.get(), req.data(), req.size());
    send_bytes(c.get(), response_frame());
  });
  LinkState state;
  VinReply r = read_vin_from("::1", port, state, 2000);
  t.join();
  EXPECT_EQ(r.kind, VinReply::kFound) << r.error;
  EXPECT_EQ(r.vin, kVin);
}

}  // namespace
}  // namespace orv::link
