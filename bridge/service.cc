/*
 * Runs discovery and relaying side by side around one shared state. A discovery thread lists
 * interfaces, sends requests, picks a vehicle and publishes it; for each incoming connection the
 * link asks the route for a target, which may wait for that result. When a connect to the vehicle
 * fails, the route withdraws the vehicle and the thread searches again. A mutex and one condition
 * variable carry these signals both ways. With a vehicle address given in the settings, no thread
 * is started and connections go straight to it.
 */
#include "bridge/service.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bridge/discovery.h"
#include "bridge/vehicle.h"
#include "platform/net.h"
#include "platform/thread.h"

namespace orv::bridge {
namespace {

// settle() moves to one of the last three after each round, and ended() moves kFound back to
// kAsking. kFound goes with a set `vehicle`; both change under the same lock.
enum class Phase {
  kAsking,   // no vehicle yet, or the last one stopped answering
  kFound,    // `vehicle` takes the connections
  kNone,     // the last request found none (or not the named one)
  kSeveral,  // several answered and none was named: nothing is relayed until a restart
};

// A "nobody answered" line that has not changed is said again only this often.
constexpr auto kRepeatUnchanged = std::chrono::seconds(60);

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

std::string seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds);
  return buf;
}

// Rounds up, so a short wait does not read as zero: 200 gives 1, 1000 gives 1, 1500 gives 2.
std::string whole_seconds(int ms) { return std::to_string((ms + 999) / 1000); }

const char* cause_text(link::EndCause c) {
  switch (c) {
    case link::EndCause::kTester: return "由测试软件关闭";
    case link::EndCause::kServer: return "由车辆关闭";
    case link::EndCause::kReset: return "连接被重置";
    case link::EndCause::kConnectFailed: return "连接车辆失败";
  }
  return "";
}

}  // namespace

// Owned jointly by the Bridge, the route and the discovery thread, so connections that outlive
// stop() still find their settings and log. `settings`, `log` and `tap` are filled in before any
// thread starts and only read afterwards, hence without the lock.
struct Bridge::Shared {
  Settings settings;
  link::LogFn log;
  std::shared_ptr<link::Tap> tap;

  // Not held while logging or while asking on the network, so a slow log sink does not block the
  // other threads.
  std::mutex mu;
  std::condition_variable changed;
  // Guarded by mu.
  Phase phase = Phase::kAsking;
  std::optional<Answer> vehicle;
  bool ask_now = false;  // a connection waits, or the vehicle stopped answering
  // Set once and not cleared: a discovery thread started after stop() would return at its first
  // check.
  bool stopping = false;

  // The discovery thread's own.
  std::string last_quiet_line;
  std::chrono::steady_clock::time_point last_quiet_at{};

  void say(const std::string& line) {
    if (log) log(line);
  }

  bool fixed() const { return settings.vehicle_ip.has_value(); }

  void discover();
  void settle(const Choice& choice, const ProbePlan& plan, const Asked& asked, const std::string& list_error);
  std::string quiet_line(const Choice& choice, const ProbePlan& plan, const Asked& asked,
                         const std::string& list_error) const;
  void say_quiet(const std::string& line);

  std::optional<link::RouteTarget> target(const net::Address& client);
  std::optional<Answer> wait_for_vehicle(const std::string& client);
  void ended(const net::Address& client, const link::RouteTarget& target, const link::RelayEnd& end);
};

namespace {

// Adapts the shared state to the link's interface. Holding the pointer here keeps that state alive
// for as long as the link keeps the route.
class BridgeRoute : public link::Route {
 public:
  explicit BridgeRoute(std::shared_ptr<Bridge::Shared> s) : s_(std::move(s)) {}
  std::optional<link::RouteTarget> target(const net::Address& client) override { return s_->target(client); }
  void ended(const net::Address& client, const link::RouteTarget& target, const link::RelayEnd& end) override {
    s_->ended(client, target, end);
  }

 private:
  std::shared_ptr<Bridge::Shared> s_;
};

}  // namespace

// Asks until one vehicle is chosen, then waits until it stops answering a
// connect, and asks again.
void Bridge::Shared::discover() {
  // The search is announced in the first round and again after a vehicle was lost, not on every
  // retry.
  bool say_where = true;
  for (;;) {
    {
      std::lock_guard g(mu);
      if (stopping) return;
      // Cleared before the round and not after it: a connection that arrives while ask() is
      // running sets it again, and the pause below then ends at once.
      ask_now = false;
    }
    // Listed afresh each round, so a cable plugged in or an address obtained meanwhile is noticed.
    const net::InterfaceList list = settings.interfaces();
    const ProbePlan plan = settings.plan(list.interfaces, settings.interface);
    if (say_where && !plan.probes.empty()) {
      say("🔄 查找车辆：在 " + join(plan.asked, "、") + " 上广播车辆识别请求（UDP " +
          std::to_string(settings.discovery_port) + "）");
    }
    say_where = false;
    const Asked asked = ask(plan.probes, settings.discovery_port, settings.answer_wait_ms, tap.get());
    const Choice choice = choose_vehicle(asked.answers, settings.vin);
    settle(choice, plan, asked, list.error);

    std::unique_lock lk(mu);
    if (phase == Phase::kSeveral) {
      changed.wait(lk, [&] { return stopping; });
      return;
    }
    if (phase == Phase::kFound) {
      // The predicate is tested before sleeping, so a connect that failed between settle() and
      // this lock is not missed.
      changed.wait(lk, [&] { return stopping || phase != Phase::kFound; });
      say_where = true;
    } else {
      changed.wait_for(lk, std::chrono::milliseconds(settings.retry_ms), [&] { return stopping || ask_now; });
    }
  }
}

// Publishes the outcome of a round. Phase and vehicle change together under the lock, waiting
// connections are woken, and only then is the line logged.
void Bridge::Shared::settle(const Choice& choice, const ProbePlan& plan, const Asked& asked,
                            const std::string& list_error) {
  std::string line;
  {
    std::lock_guard g(mu);
    if (choice.kind == Choice::kOne) {
      const Answer& a = *choice.vehicle;
      line = "✅ 找到车辆: VIN " + a.vin + "，地址 " + a.ip + "，网卡 " + a.interface;
      phase = Phase::kFound;
      vehicle = a;
    } else if (choice.kind == Choice::kSeveral) {
      line = "⚠️ 有 " + std::to_string(choice.answers.size()) + " 辆车应答: " + answers_text(choice.answers) +
             "。不转发给其中任何一辆，请用 --vin 指定其一后重新启动";
      phase = Phase::kSeveral;
      vehicle.reset();
    } else {
      phase = Phase::kNone;
      vehicle.reset();
    }
  }
  changed.notify_all();
  if (choice.kind == Choice::kOne || choice.kind == Choice::kSeveral) {
    // Forgetting the old line lets the next fruitless round be reported at once, even with the
    // same text inside the repeat interval.
    last_quiet_line.clear();
    say(line);
  } else {
    say_quiet(quiet_line(choice, plan, asked, list_error));
  }
}

// Says why a round gave no vehicle. A failure to list interfaces hides everything else, since the
// plan then says nothing useful; otherwise one main reason is followed by the interfaces left out
// and the probes that could not send.
std::string Bridge::Shared::quiet_line(const Choice& choice, const ProbePlan& plan, const Asked& asked,
                                       const std::string& list_error) const {
  const std::string again = "，" + whole_seconds(settings.retry_ms) + " 秒后再次询问";
  if (!list_error.empty()) return "❌ 无法列出网卡: " + list_error + again;
  std::string line;
  if (choice.kind == Choice::kNotNamed) {
    line = "⚠️ 没有 VIN 为 " + settings.vin + " 的车辆应答，应答的是: " + answers_text(choice.answers);
  } else if (plan.probes.empty()) {
    line = "⚠️ 没有可以询问车辆的网卡";
  } else {
    line = "⚠️ " + whole_seconds(settings.answer_wait_ms) + " 秒内没有车辆应答。已询问: " + join(plan.asked, "、");
  }
  if (!plan.not_asked.empty()) line += "；未询问: " + join(plan.not_asked, "、");
  if (!asked.failures.empty()) line += "；无法发送: " + join(asked.failures, "、");
  // Left out when other vehicles answered, because the link evidently works then.
  if (choice.kind != Choice::kNotNamed) line += "。常见原因：网线没有插好，或网卡还没有 169.254.x.x 地址";
  return line + again;
}

// Drops a line only if it equals the last one and that was logged under 60 seconds ago. A dropped
// line does not move the time, so an unchanging state is still logged about once a minute. With
// the default 1 second of collecting and 5 of pause, about nine rounds in ten stay silent.
void Bridge::Shared::say_quiet(const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  if (line == last_quiet_line && now - last_quiet_at < kRepeatUnchanged) return;
  last_quiet_line = line;
  last_quiet_at = now;
  say(line);
}

// Waits a little for discovery; absent (and logged) when no vehicle comes.
std::optional<Answer> Bridge::Shared::wait_for_vehicle(const std::string& client) {
  std::unique_lock lk(mu);
  if (phase != Phase::kFound && phase != Phase::kSeveral) {
    ask_now = true;
    changed.notify_all();
    // kNone does not end the wait: one empty round may be followed by a successful one before the
    // time is up. kSeveral does, as no later round will change it.
    changed.wait_for(lk, std::chrono::milliseconds(settings.connection_wait_ms),
                     [&] { return stopping || phase == Phase::kFound || phase == Phase::kSeveral; });
  }
  // The copy is made while the lock is still held, so the caller's answer stays whole if discovery
  // replaces the vehicle.
  if (phase == Phase::kFound) return vehicle;
  const bool several = phase == Phase::kSeveral;
  lk.unlock();
  say("❌ 关闭来自 " + client + " 的连接：" +
      (several ? std::string("有多辆车应答，须用 --vin 指定其一")
               : whole_seconds(settings.connection_wait_ms) + " 秒内没有找到车辆"));
  return std::nullopt;
}

// Decides where a connection goes; an absent result means it is not relayed. The address check
// comes first, so a refused client can neither trigger a search nor wait for one. Without a fixed
// vehicle the call can block for connection_wait_ms.
std::optional<link::RouteTarget> Bridge::Shared::target(const net::Address& client) {
  const std::string who = client.to_string();
  if (!allowed(settings.allow, client.ip())) {
    say("❌ 拒绝 " + who + "：不在允许的地址范围内，没有转发任何数据。要允许它，加上 --allow " + client.ip() + "/32");
    return std::nullopt;
  }
  link::RouteTarget t;
  t.connect_timeout_ms = settings.connect_timeout_ms;
  const auto port = static_cast<std::uint16_t>(settings.vehicle_port);
  if (fixed()) {
    // Needs vehicle_ip to be valid IPv4 text already, as the result is dereferenced directly.
    t.remote = *net::ipv4(*settings.vehicle_ip, port);
  } else {
    std::optional<Answer> v = wait_for_vehicle(who);
    if (!v) return std::nullopt;
    auto remote = net::ipv4(v->ip, port);
    if (!remote) return std::nullopt;
    t.remote = *remote;
    // Connects from the address that heard the answer, which matters when several interfaces share
    // a subnet range; port 0 lets the system pick one.
    t.local = net::ipv4(v->local_ip, 0);
  }
  say("🔗 连接 " + who + " → 车辆 " + t.remote.to_string());
  return t;
}

void Bridge::Shared::ended(const net::Address& client, const link::RouteTarget& target, const link::RelayEnd& end) {
  const std::string who = client.to_string();
  if (end.connected) {
    say("连接结束 " + who + "：" + cause_text(end.cause) + "，上行 " + std::to_string(end.up) + " 字节，下行 " +
        std::to_string(end.down) + " 字节，用时 " + seconds_text(end.seconds) + " 秒");
    return;
  }
  std::string line =
      "❌ 连接车辆 " + target.remote.to_string() + " 失败: " + end.error + "，已关闭来自 " + who + " 的连接";
  if (!fixed()) {
    {
      std::lock_guard g(mu);
      // Several connections may fail against the same old address. If .2 has already been replaced
      // by .4, a late failure for .2 does not match and leaves the new vehicle in place.
      if (phase == Phase::kFound && vehicle && vehicle->ip == target.remote.ip()) {
        phase = Phase::kAsking;
        vehicle.reset();
        ask_now = true;
      }
    }
    changed.notify_all();
    line += "；下次连接前重新查找车辆";
  }
  say(line);
}

// `log` is copied into the link first and moved into the shared state afterwards. The tap goes to
// both, so relayed connections and discovery datagrams land in one trace.
Bridge::Bridge(Settings settings, link::LogFn log, std::shared_ptr<link::Tap> tap)
    : s_(std::make_shared<Shared>()), link_(log) {
  s_->settings = std::move(settings);
  s_->log = std::move(log);
  s_->tap = tap;
  link_.set_tap(std::move(tap));
}

Bridge::~Bridge() { stop(); }

// The listener comes up before discovery, so a port already in use fails the start without leaving
// a thread behind.
bool Bridge::start() {
  const Settings& c = s_->settings;
  std::string vehicle = c.vehicle_ip          ? *c.vehicle_ip + ":" + std::to_string(c.vehicle_port) + "，不查找"
                        : c.interface.empty() ? std::string("在所有网卡上查找")
                                              : "在网卡 " + c.interface + " 上查找";
  if (!c.vin.empty()) vehicle += "，VIN " + c.vin;
  s_->say("🚀 启动 → 监听[TCP " + c.listen_ip + ":" + std::to_string(c.listen_port) + "] → 车辆[" + vehicle +
          "]，允许连接: " + list_text(c.allow));
  // listen() is given only the address, so the port has to be in the state beforehand.
  link_.state().local_tcp_port = c.listen_port;
  if (!link_.listen(c.listen_ip, std::make_shared<BridgeRoute>(s_)) || !link_.wait_listening(5.0)) {
    link_.stop();
    return false;
  }
  if (!c.vehicle_ip) {
    // Captures the shared state and not `this`, so the thread does not touch the Bridge object.
    auto s = s_;
    discovery_ = platform::Thread::start([s] { s->discover(); });
    if (!discovery_) {
      s_->say("❌ 无法启动查找车辆的线程");
      link_.stop();
      return false;
    }
  }
  return true;
}

// Ends new connections first, then discovery. The flag is set under the lock because a waiter that
// had just tested its predicate could otherwise miss the notification. The same signal wakes
// connections waiting for a vehicle. A request round in progress is not interrupted, so the join
// can take up to its answer wait. A second call finds no thread to join.
void Bridge::stop() {
  link_.stop();
  {
    std::lock_guard g(s_->mu);
    s_->stopping = true;
  }
  s_->changed.notify_all();
  if (discovery_) {
    discovery_->join();
    discovery_.reset();
  }
}

link::LinkState& Bridge::state() { return link_.state(); }

int Bridge::live_connections() { return link_.live_connections(); }

bool Bridge::wait_idle(double seconds) { return link_.wait_idle(seconds, true); }

}  // namespace orv::bridge
