#include "app/quenlo_app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/system.h"
#include "app/texts.h"
#include "tests/support/adapter_env.h"
#include "tests/support/adapter_outputs.h"
#include "tests/support/temp_dir.h"
#include "platform/fs.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fake_view.h"
#include "link/vin_reader.h"
#include "tests/support/loopback.h"

namespace orv::app {
namespace {

using history::testing::read_bytes;
using history::testing::TempDir;
using history::testing::write_bytes;
using orv::testing::FakeView;
namespace fs = orv::fs;

constexpr const char* kVin = "WBA8E9G51GNU12345";

// An application on a fake window whose system tools all fail, so the
// bring-up settles quickly on the backup address unless a test says otherwise.
class AppTest : public ::testing::Test {
 protected:
  using Run = std::function<proc::CommandResult(const std::string&, int)>;

  // The machine under the application: the test's clock, elevation, tools
  // and device interface, a fixed local time, no pauses and a registry that
  // cannot be read; the real machine for the rest. A test that needs more
  // overrides it in a machine of its own.
  class Machine : public SystemWrapper {
   public:
    explicit Machine(AppTest& test) : SystemWrapper(real_system()), test_(test) {}
    double now() override { return test_.clock; }
    platform::LocalTime local_now() override { return {2026, 12, 15, 8, 31, 22, 123}; }
    void sleep(double) override {}
    proc::CommandResult run_tool(const std::string& cmd, int timeout_s) override {
      return test_.run_tool(cmd, timeout_s);
    }
    adapter::RegistryListing read_adapter_class() override { return {"unavailable", {}}; }
    std::shared_ptr<dev::Manager> devices() override { return test_.devices; }
    bool is_elevated() override { return test_.elevated; }

   private:
    AppTest& test_;
  };

  // `tools` answers the tool commands; unset, every tool fails and its
  // command is recorded.
  std::unique_ptr<QuenloApp> make(Run tools = nullptr) {
    run = std::move(tools);
    if (!machine) machine = std::make_unique<Machine>(*this);
    AppInfo info;
    info.config = {config_file(), config_file(), false};
    if (tweak) tweak(info);
    return std::make_unique<QuenloApp>(view, *machine, std::move(info));
  }
  proc::CommandResult run_tool(const std::string& cmd, int timeout_s) {
    if (run) return run(cmd, timeout_s);
    std::lock_guard g(commands_mutex);
    commands.push_back(cmd);
    return proc::CommandResult{1, "", "not here"};
  }
  // No device interface unless a test gives one: the real one would change
  // the machine (or the Wine prefix) the tests run on.
  static std::shared_ptr<dev::Manager> no_devices() {
    auto none = std::make_shared<orv::testing::FakeDevices>();
    for (auto step : {orv::testing::FakeDevices::Step::find, orv::testing::FakeDevices::Step::install_register,
                      orv::testing::FakeDevices::Step::enable, orv::testing::FakeDevices::Step::remove,
                      orv::testing::FakeDevices::Step::set_address}) {
      none->fail(step, "此系统不支持设备安装接口");
    }
    return none;
  }
  ~AppTest() override {
    if (app) {
      app->link().stop();
      app->wait_background(10);
      app->link().wait_idle(3);
    }
  }
  // Lets the bring-up scheduled at construction run and settle (with every
  // tool failing it ends on the backup address and a warning box, dropped here).
  // The services on free loopback ports, relaying to `server_port`.
  void start_on_loopback(int server_port) {
    app->set_local_ip("127.0.0.1");
    app->link().state().local_udp_port = orv::testing::free_port("127.0.0.1", true);
    app->link().state().local_tcp_port = orv::testing::free_port();
    view.fields[Field::kVin] = kVin;
    view.fields[Field::kServerIp] = "127.0.0.1";
    view.fields[Field::kServerPort] = std::to_string(server_port);
    app->start_services();
    ASSERT_TRUE(app->link().wait_listening(3));
  }
  void boot() {
    view.run_for(150);
    settle();
    view.boxes.clear();
  }
  // Runs what the UI thread would, after the background jobs settle.
  void settle() {
    ASSERT_TRUE(app->wait_background(10));
    view.run_for(0);
  }
  std::filesystem::path config_file() const { return dir.path() / "server_config.json"; }
  bool logged(const std::string& line) { return std::find(view.log.begin(), view.log.end(), line) != view.log.end(); }

  TempDir dir;
  FakeView view;
  double clock = 1000.0;
  std::mutex commands_mutex;
  std::vector<std::string> commands;
  bool elevated = true;
  Run run;
  std::shared_ptr<dev::Manager> devices = no_devices();
  std::function<void(AppInfo&)> tweak;  // adjusts what the program knows of itself before construction
  std::unique_ptr<Machine> machine;     // made by make() unless a test sets its own first
  std::unique_ptr<QuenloApp> app;
};

TEST_F(AppTest, ConstructionOrder) {
  write_bytes(dir.path() / "server_config.json", "{\"servers\": [\"10.0.0.5:6801\", \"h:1\"]}");
  app = make();
  const std::vector<std::string> expected = {
      "set 0 ",   "set 1 ",         "set 2 0",    "set 3 正在检查...", "set 4 ",   "setup_ui",
      "select 0", "set 1 10.0.0.5", "set 2 6801", "post 1000",         "post 100",
  };
  EXPECT_EQ(view.calls, expected);
  EXPECT_EQ(view.history, (std::vector<std::string>{"10.0.0.5:6801", "h:1"}));
}

// A program folder that cannot be written: the history is read from where
// locate_config said, saved to the local folder, and the user is told once.
TEST_F(AppTest, AMovedHistoryIsReadAndSavedWhereItWasPutAndSaidOnce) {
  const auto local = dir.path() / "local" / "server_config.json";
  std::filesystem::create_directory(local.parent_path());
  write_bytes(config_file(), "{\"servers\": [\"shipped:6801\"]}");
  tweak = [&](AppInfo& d) { d.config = {config_file(), local, true}; };
  app = make();
  view.run_for(0);  // the line logged while the window was built
  view.forget_pending();
  const std::string said = "⚠️ 程序所在文件夹不可写，历史记录保存在：" + fs::path_to_utf8(local);
  EXPECT_EQ(view.log, std::vector<std::string>{said});
  EXPECT_EQ(view.history, std::vector<std::string>{"shipped:6801"});

  view.fields[Field::kServerIp] = "10.0.0.7";
  view.fields[Field::kServerPort] = "6801";
  app->add_current_server_to_history();
  app->add_current_server_to_history();
  view.run_for(0);
  EXPECT_EQ(read_bytes(local), history::serialize_servers({"10.0.0.7:6801", "shipped:6801"}));
  EXPECT_EQ(read_bytes(config_file()), "{\"servers\": [\"shipped:6801\"]}") << "the shipped file is left alone";
  EXPECT_EQ(std::count(view.log.begin(), view.log.end(), said), 1);
  EXPECT_EQ(view.log.size(), 1u) << view.log.back();
}

TEST_F(AppTest, LogIsAlwaysPostedAndKeepsEachThreadsOrder) {
  write_bytes(dir.path() / "server_config.json", "\xEF\xBB\xBF{\"servers\": []}");
  app = make();
  ASSERT_TRUE(view.log.empty());  // logged during construction, shown once the loop runs
  view.run_for(0);
  ASSERT_EQ(view.log.size(), 1u);
  EXPECT_EQ(view.log[0].rfind("⚠️ 读取配置失败：", 0), 0u);

  view.log.clear();
  constexpr int kLines = 500;
  auto writer = [&](char tag) {
    for (int i = 0; i < kLines; ++i) app->log(std::string(1, tag) + std::to_string(i));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  view.run_for(0);
  ASSERT_EQ(view.log.size(), 2u * kLines);
  int next_a = 0, next_b = 0;
  for (const auto& line : view.log) {
    int& next = line[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(line.substr(1), std::to_string(next++));
  }
}

TEST(FormatBytes, Table) {
  struct Row {
    std::uint64_t n;
    const char* text;
  } rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1152, "1.12 KB"},
      {1408, "1.38 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741824, "1.00 GB"},
      {1ull << 40, "1.00 TB"},
      {1ull << 50, "1024.00 TB"},
      {3000, "2.93 KB"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.n);
    EXPECT_EQ(format_bytes(r.n), r.text);
  }
}

TEST_F(AppTest, TrafficPanelShowsRatesOverTheTimeSinceTheLastSample) {
  app = make();
  view.forget_pending();
  app->update_traffic_panel();
  EXPECT_EQ(view.fields[Field::kRateDown], "0 B/s");
  EXPECT_EQ(view.fields[Field::kTotalUp], "0 B");

  clock += 1.0;
  app->link().state().add_down(3000);
  app->update_traffic_panel();
  EXPECT_EQ(view.fields[Field::kRateDown], "2.93 KB/s");
  EXPECT_EQ(view.fields[Field::kTotalDown], "2.93 KB");
  EXPECT_EQ(view.fields[Field::kRateUp], "0 B/s");

  // Right after a Start the first sample divides by the time since Start.
  app->link().state().begin_run(clock);
  clock += 0.5;
  app->link().state().add_down(3000);
  app->update_traffic_panel();
  EXPECT_EQ(view.fields[Field::kRateDown], "5.86 KB/s");
  EXPECT_EQ(view.fields[Field::kTotalDown], "2.93 KB");
  app->link().state().set_running(false);
}

TEST_F(AppTest, StartRefusesBadInputWithABoxAndStartsNothing) {
  app = make();
  boot();
  struct Row {
    const char* name;
    const char* vin;
    const char* server;
    const char* port;
    const char* message;
  } rows[] = {
      {"letters in the port", kVin, "127.0.0.1", "68a1", "服务器端口必须是数字！"},
      {"empty port", kVin, "127.0.0.1", "", "服务器端口必须是数字！"},
      {"vin of 16", "WBA8E9G51GNU1234", "127.0.0.1", "6801", "VIN 必须是 17 位字符！"},
      {"vin of 18", "WBA8E9G51GNU123456", "127.0.0.1", "6801", "VIN 必须是 17 位字符！"},
      {"vin of blanks", "                 ", "127.0.0.1", "6801", "VIN 必须是 17 位字符！"},
      {"vin with a character of no one-byte form", "WBA8E9G51GNU1234中", "127.0.0.1", "6801", "VIN 必须是 17 位字符！"},
      {"empty server", kVin, "  ", "6801", "服务器 IP 不能为空！"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    view.boxes.clear();
    view.log.clear();
    view.fields[Field::kVin] = r.vin;
    view.fields[Field::kServerIp] = r.server;
    view.fields[Field::kServerPort] = r.port;
    app->link().state().add_down(5);
    app->start_services();
    EXPECT_TRUE(view.boxes.empty());  // shown once Start has returned
    view.run_for(0);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "输入错误");
    EXPECT_EQ(view.boxes[0].text, r.message);
    EXPECT_FALSE(app->link().state().is_running());
    EXPECT_EQ(app->link().state().totals().total_down, 0u);  // the traffic was already reset
    EXPECT_TRUE(view.log.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "server_config.json"));
}

TEST_F(AppTest, StartAndStopSetTextsButtonsHistoryAndLog) {
  app = make();
  boot();  // all tools fail: the backup address
  app->set_local_ip("127.0.0.1");
  app->link().state().local_udp_port = orv::testing::free_port("127.0.0.1", true);
  app->link().state().local_tcp_port = orv::testing::free_port();
  view.fields[Field::kVin] = "  wba8e9g51gnu12345 ";
  view.fields[Field::kServerIp] = " 127.0.0.1 ";
  view.fields[Field::kServerPort] = " 6801.9";
  app->start_services();
  EXPECT_TRUE(app->link().state().is_running());
  EXPECT_EQ(view.fields[Field::kStatus], "运行中：127.0.0.1 → 127.0.0.1:6801");
  EXPECT_FALSE(view.enabled[Button::kStart]);
  EXPECT_TRUE(view.enabled[Button::kStop]);
  EXPECT_EQ(view.history, std::vector<std::string>{"127.0.0.1:6801"});
  EXPECT_EQ(read_bytes(dir.path() / "server_config.json"),
            "{\r\n  \"servers\": [\r\n    \"127.0.0.1:6801\"\r\n  ]\r\n}");
  ASSERT_TRUE(app->link().wait_listening(3));
  // The announcement carries the VIN upper-cased, without the blanks.
  net::Socket probe = net::open_udp();
  net::bind_to(probe.get(), *net::ipv4("127.0.0.1", 0));
  net::set_recv_timeout(probe.get(), 2000);
  const auto req = link::from_hex("00 00 00 00 00 11");
  net::send_to(probe.get(), req.data(), req.size(),
               *net::ipv4("127.0.0.1", static_cast<std::uint16_t>(app->link().state().local_udp_port)));
  std::string reply(100, '\0');
  auto r = net::recv_from(probe.get(), reply.data(), reply.size(), nullptr);
  ASSERT_EQ(r.bytes, 56u);
  EXPECT_EQ(reply.substr(39, 17), kVin);

  app->stop_services();
  view.run_for(0);
  EXPECT_EQ(view.fields[Field::kStatus], "已停止");
  EXPECT_TRUE(view.enabled[Button::kStart]);
  EXPECT_FALSE(view.enabled[Button::kStop]);
  EXPECT_TRUE(logged("🚀 启动 → 本地[127.0.0.1 | UDP:" + std::to_string(app->link().state().local_udp_port) +
                     ", TCP:" + std::to_string(app->link().state().local_tcp_port) + "] → 远端[127.0.0.1:6801]"));
  EXPECT_EQ(view.log.back(), "⏹ 停止：所有服务已关闭。");
}

TEST_F(AppTest, StartWithoutAnAddressRefreshesThenFallsBackAndPortZeroIsNotRemembered) {
  app = make();
  view.forget_pending();  // no bring-up: local_ip stays unknown
  view.fields[Field::kVin] = kVin;
  view.fields[Field::kServerIp] = "127.0.0.1";
  view.fields[Field::kServerPort] = "0";
  app->start_services();
  settle();
  EXPECT_EQ(view.log[0], "⚠️ 网卡未初始化，尝试初始化...");
  EXPECT_TRUE(logged("⚠️ 使用备用IP启动"));
  EXPECT_EQ(app->local_ip(), std::optional<std::string>("169.254.100.100"));
  EXPECT_TRUE(view.history.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "server_config.json"));
  {
    std::lock_guard g(commands_mutex);
    EXPECT_FALSE(commands.empty());  // the refresh asked the tools
  }
}

// The bring-up through the application: the address decided from the
// report is in place before the texts, the result line comes last, and a
// failed install ends with the warning box after the texts.
class BringUpTest : public AppTest {
 protected:
  void check(bool adapter_there, const std::optional<std::string>& local_ip, const std::vector<std::string>& texts,
             const std::string& last_log, bool box) {
    adapter::fakes::Scripted sys;
    if (adapter_there) {
      sys.on(adapter::fakes::CMD_DEVCON_FIND, {adapter::fakes::ok(adapter::samples::DEVCON_FIND)});
      sys.on(adapter::fakes::CMD_DEVCON_STATUS, {adapter::fakes::ok(adapter::samples::DEVCON_STATUS_RUNNING)});
      sys.on(adapter::fakes::CMD_IPCONFIG, {adapter::fakes::ok(adapter::samples::IPCONFIG_ZH)});
    }
    app = make(sys.env().run);
    view.forget_pending();
    app->init_network_adapter();
    ASSERT_TRUE(app->wait_background(10));
    // Nothing is shown before the event loop runs, yet the address is decided.
    EXPECT_EQ(app->local_ip(), local_ip);
    EXPECT_TRUE(view.log.empty());
    view.run_for(0);
    EXPECT_EQ(view.fields[Field::kAdapterStatus], texts[0]);
    EXPECT_EQ(view.fields[Field::kAdapterIp], texts[1]);
    EXPECT_EQ(view.fields[Field::kStatus], texts[2]);
    ASSERT_FALSE(view.log.empty());
    EXPECT_EQ(view.log.front(), "🔄 初始化网络适配器...");
    EXPECT_EQ(view.log.back(), last_log);
    ASSERT_EQ(view.boxes.size(), box ? 1u : 0u);
    if (box) {
      EXPECT_EQ(view.boxes[0].title, "虚拟网卡问题");
    }
  }
};

TEST_F(BringUpTest, EnabledWithAnAddress) {
  check(true, "169.254.12.34", {"已启用", "169.254.12.34", "就绪"}, "✅ 网卡已启用，IP: 169.254.12.34", false);
}

TEST_F(BringUpTest, InstallFails) {
  check(false, "169.254.100.100", {"安装失败", "169.254.100.100 (备用)", "使用备用IP"}, "❌ 网卡安装失败，使用备用IP",
        true);
}

// Start waits for the refresh's report, not a fixed pause: the address the
// refresh finds is the one Start binds to.
TEST_F(AppTest, StartWaitsForTheRefreshReport) {
  app = make([](const std::string& cmd, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // tools take a moment
    if (cmd == adapter::fakes::CMD_DEVCON_FIND) return adapter::fakes::ok(adapter::samples::DEVCON_FIND);
    if (cmd == adapter::fakes::CMD_DEVCON_STATUS) return adapter::fakes::ok(adapter::samples::DEVCON_STATUS_RUNNING);
    if (cmd == adapter::fakes::CMD_IPCONFIG) return adapter::fakes::ok(adapter::samples::IPCONFIG_ZH);
    return proc::CommandResult{1, "", ""};
  });
  view.forget_pending();
  view.fields[Field::kVin] = kVin;
  view.fields[Field::kServerIp] = "127.0.0.1";
  view.fields[Field::kServerPort] = "0";
  app->start_services();
  EXPECT_EQ(app->local_ip(), std::optional<std::string>("169.254.12.34"));
  settle();
  EXPECT_FALSE(logged("⚠️ 使用备用IP启动"));
  EXPECT_TRUE(logged("🚀 启动 → 本地[169.254.12.34 | UDP:6811, TCP:6801] → 远端[127.0.0.1:0]"));
  app->stop_services();
}

TEST_F(AppTest, HistorySaveSelectAndApply) {
  write_bytes(dir.path() / "server_config.json",
              "{\"servers\": [\"a:1\", \"b:2\", \"c:3\", \"[::1]:007\", \"host:x\"]}");
  app = make();
  view.forget_pending();
  EXPECT_EQ(view.fields[Field::kServerIp], "a");

  struct Pick {
    const char* entry;
    const char* server;
    const char* port;
  } picks[] = {{"[::1]:007", "[::1]", "7"}, {"host:x", "host", "7"}, {" c:3 ", "c", "3"}};
  for (const auto& p : picks) {
    SCOPED_TRACE(p.entry);
    view.history_shown = p.entry;
    app->on_select_server();
    EXPECT_EQ(view.fields[Field::kServerIp], p.server);
    EXPECT_EQ(view.fields[Field::kServerPort], p.port);  // port kept when the text is no number
  }
  app->add_current_server_to_history();  // "c:3" moves to the head
  EXPECT_EQ(view.history, (std::vector<std::string>{"c:3", "a:1", "b:2", "[::1]:007", "host:x"}));
  view.fields[Field::kServerPort] = " 6801.9 ";
  app->add_current_server_to_history();  // the field's blanks and fraction never reach the entry
  EXPECT_EQ(view.history[0], "c:6801");
  view.fields[Field::kServerIp] = "c";
  view.fields[Field::kServerPort] = "3";
  app->add_current_server_to_history();
  view.fields[Field::kServerPort] = "0";
  app->add_current_server_to_history();  // port 0: nothing changes
  EXPECT_EQ(view.history[0], "c:3");
  EXPECT_EQ(read_bytes(dir.path() / "server_config.json").find("\"c:3\""), 23u);
}

// A vehicle gateway: acknowledgement first, the answer 20 ms later.
void gateway(net::Socket s) {
  link::Bytes req(11);
  if (orv::testing::recv_exact(s.get(), 11).size() != 11) return;
  auto ack = link::make_frame(2, link::from_hex("F4 10 22 F1 90"));
  net::send_all(s.get(), ack.data(), ack.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  link::Bytes payload = link::from_hex("10 F4 62 F1 90");
  payload.insert(payload.end(), kVin, kVin + 17);
  auto frame = link::make_frame(1, payload);
  net::send_all(s.get(), frame.data(), frame.size());
}

TEST_F(AppTest, ReadVinFillsTheFieldAndRemembersTheServer) {
  orv::testing::TestServer server(gateway);
  app = make();
  boot();
  view.fields[Field::kServerIp] = "127.0.0.1";
  view.fields[Field::kServerPort] = std::to_string(server.port());
  app->read_vin_async();
  settle();
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(view.fields[Field::kVin], kVin);
  EXPECT_EQ(view.fields[Field::kStatus], "VIN 已更新");
  EXPECT_TRUE(logged("🔗 连接 " + target + " 读取 VIN ..."));
  EXPECT_TRUE(logged(std::string("✅ VIN：") + kVin));
  EXPECT_EQ(view.history, std::vector<std::string>{target});

  view.fields[Field::kServerIp] = "";
  app->read_vin_async();
  settle();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, "服务器 IP 不能为空！");

  view.fields[Field::kServerIp] = "127.0.0.1";
  view.fields[Field::kServerPort] = std::to_string(orv::testing::free_port());
  app->read_vin_async();
  settle();
  EXPECT_EQ(view.fields[Field::kStatus], "读取 VIN 失败");
  EXPECT_EQ(view.log.back().rfind("❌ 读取 VIN 失败：", 0), 0u);
}

// The trace collects from Start on, without its window: a VIN read through
// the relay shows as the request, the acknowledgement and the timed answer,
// and the capture is saved where the user says.
TEST_F(AppTest, TheTraceShowsTheRelayedExchangeAndSavesItsCapture) {
  orv::testing::TestServer server(gateway);
  app = make();
  boot();
  start_on_loopback(server.port());
  if (HasFatalFailure()) return;
  link::LinkState reader_state;
  auto reply = link::read_vin_from("127.0.0.1", app->link().state().local_tcp_port, reader_state);
  ASSERT_EQ(reply.kind, link::VinReply::kFound) << reply.error;

  app->act(Action::kTrace);
  ASSERT_EQ(view.trace_shown, 1);
  TraceRows& rows = *view.trace;
  std::vector<std::string> services;
  std::string answer_time;
  ASSERT_TRUE(orv::testing::eventually([&] {
    services.clear();
    const auto span = rows.span();
    for (auto i = span.first; i < span.made; ++i) {
      auto c = rows.columns(i);
      if (c[3] == "Diagnostic" || c[3] == "Ack") services.push_back(c[2] + " " + c[3] + " " + c[5]);
      if (c[5].rfind("62 ", 0) == 0) answer_time = c[8];
    }
    return services.size() == 3;
  }));
  EXPECT_EQ(services,
            (std::vector<std::string>{"测试软件→车辆 Diagnostic 22 ReadDataByIdentifier F190", "车辆→测试软件 Ack ",
                                      "车辆→测试软件 Diagnostic 62 ReadDataByIdentifier F190"}));
  EXPECT_NE(answer_time.find(" ms"), std::string::npos) << answer_time;

  view.save_answer = fs::path_to_utf8(dir.path() / "报文.pcapng");
  app->act(Action::kSaveCapture);
  ASSERT_TRUE(app->wait_background(10));
  view.run_for(0);
  EXPECT_EQ(view.save_asked.second, "Orrinvale-报文-20261215-083122.pcapng");
  EXPECT_EQ(view.log.back(), "✅ 报文记录已保存：" + *view.save_answer);
  EXPECT_EQ(read_bytes(dir.path() / "报文.pcapng").substr(0, 4), std::string("\x0A\x0D\x0D\x0A", 4));

  view.save_answer = fs::path_to_utf8(dir.path() / "no such folder" / "报文.pcapng");
  app->act(Action::kSaveCapture);
  ASSERT_TRUE(app->wait_background(10));
  view.run_for(0);
  EXPECT_EQ(view.log.back().rfind("❌ 保存报文记录失败：", 0), 0u) << view.log.back();

  rows.clear();
  EXPECT_EQ(rows.span().first, rows.span().made);
  app->stop_services();
}

TEST_F(AppTest, RemovalAsksFirstStopsTheServicesAndReportsBothOutcomes) {
  bool devcon_works = true;
  app = make([&](const std::string& cmd, int) {
    if (cmd == "devcon remove *msloop") return proc::CommandResult{devcon_works ? 0 : 1, "", ""};
    return proc::CommandResult{1, "", ""};
  });
  boot();
  app->set_local_ip("10.1.1.1");

  view.answer_yes = false;
  view.log.clear();
  app->remove_adapter();
  settle();
  EXPECT_TRUE(view.log.empty());

  view.answer_yes = true;
  app->link().state().begin_run(clock);
  app->remove_adapter();
  settle();
  const std::vector<std::string> lines = {"🗑️ 正在卸载虚拟网卡...",
                                          "⏹ 停止：所有服务已关闭。", "✅ 虚拟网卡已卸载"};
  EXPECT_EQ(view.log, lines);
  EXPECT_FALSE(app->link().state().is_running());
  EXPECT_EQ(view.fields[Field::kAdapterStatus], "未安装");
  EXPECT_EQ(view.fields[Field::kAdapterIp], "无");
  EXPECT_EQ(view.fields[Field::kStatus], "网卡已卸载");
  EXPECT_EQ(view.boxes.back().title, "卸载完成");
  EXPECT_FALSE(app->local_ip());

  devcon_works = false;
  app->set_local_ip("10.1.1.1");
  app->remove_adapter();
  settle();
  EXPECT_EQ(view.log.back(), "❌ 虚拟网卡卸载失败");
  EXPECT_EQ(view.boxes.back().title, "卸载失败");
  EXPECT_EQ(app->local_ip(), std::optional<std::string>("10.1.1.1"));
}

// ---- menu items

TEST_F(AppTest, ConnectionCheckShowsEachRowAsItComesThenTheSummary) {
  orv::testing::TestServer server(gateway);
  struct CheckMachine : Machine {
    using Machine::Machine;
    // Unicast to the responder's own address: loopback has no broadcast to
    // deliver natively.
    diagnosis::DiscoveryResult discover(const diagnosis::DiscoveryProbe& probe) override {
      diagnosis::DiscoveryProbe p = probe;
      p.targets = {p.local_ip};
      return diagnosis::probe_discovery(p);
    }
    firewall::Report read_firewall(const firewall::Query& q) override {
      firewall::Report r;
      r.current_profiles = r.examined_profiles = firewall::kPublic;
      r.needs.assign(q.needs.size(), firewall::Coverage::kFirewallOff);
      return r;
    }
  };
  machine = std::make_unique<CheckMachine>(*this);
  app = make([](const std::string& cmd, int) {
    if (cmd == adapter::fakes::CMD_DEVCON_FIND) return adapter::fakes::ok(adapter::samples::DEVCON_FIND);
    if (cmd == adapter::fakes::CMD_DEVCON_STATUS) return adapter::fakes::ok(adapter::samples::DEVCON_STATUS_RUNNING);
    return proc::CommandResult{1, "", ""};
  });
  boot();
  start_on_loopback(server.port());
  if (HasFatalFailure()) return;
  view.log.clear();

  app->run_connection_check();
  EXPECT_EQ(view.check_shown, 1);
  EXPECT_TRUE(view.check_rows.empty());
  app->run_connection_check();  // a second press only brings the dialog up again
  ASSERT_TRUE(app->wait_background(20));
  // Each row arrives on its own, then the finished dialog.
  int shown_before = view.check_shown;
  view.run_for(0);
  EXPECT_EQ(view.check_shown - shown_before, 7 + 1);
  // Only the user's two requests open the dialog; the rows that come in
  // update it where it stands, and a dialog the user closed stays closed.
  EXPECT_EQ(view.check_opened, 2);
  ASSERT_EQ(view.check_rows.size(), 7u);
  EXPECT_TRUE(view.check_finished);
  const CheckState want[] = {CheckState::kPassed, CheckState::kBroken /* enabled, no address */,
                             CheckState::kPassed, CheckState::kPassed,
                             CheckState::kPassed, CheckState::kPassed,
                             CheckState::kPassed};
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(view.check_rows[i].name + "：" + view.check_rows[i].finding);
    EXPECT_EQ(view.check_rows[i].state, want[i]);
    EXPECT_TRUE(logged(log_line(view.check_rows[i])));
  }
  EXPECT_EQ(view.fields[Field::kStatus], "诊断完成：1 项需处理");
  app->stop_services();
}

TEST_F(AppTest, SaveLogWritesEveryLineStampedWithCrLfAfterTheBom) {
  app = make();
  view.forget_pending();
  app->log("第一行");
  app->log("second");
  view.run_for(0);
  view.save_answer = fs::path_to_utf8(dir.path() / "日志.txt");
  app->save_log();
  EXPECT_EQ(view.save_asked.first, fs::path_to_utf8(std::filesystem::path(platform::executable_path()).parent_path()));
  EXPECT_EQ(view.save_asked.second, "Orrinvale-日志-20261215-083122.txt");
  EXPECT_EQ(read_bytes(dir.path() / "日志.txt"),
            "\xEF\xBB\xBF[2026-12-15 08:31:22.123] 第一行\r\n[2026-12-15 08:31:22.123] second\r\n");
  view.run_for(0);
  EXPECT_EQ(view.log.back(), "✅ 日志已保存：" + *view.save_answer);
  EXPECT_EQ(view.log.size(), 3u);  // the window's own log has no stamps
  EXPECT_EQ(view.log[0], "第一行");

  // A failed write: an error box, and the window's log keeps every line.
  view.save_answer = fs::path_to_utf8(dir.path() / "no such folder" / "日志.txt");
  app->save_log();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, BoxKind::kError);
  EXPECT_EQ(view.boxes[0].title, texts::kSaveLogFailed);
  view.run_for(0);
  EXPECT_EQ(view.log.size(), 4u);
  EXPECT_EQ(view.log.back().rfind("❌ 保存日志失败：", 0), 0u);

  view.save_answer.reset();  // cancelled: nothing happens
  app->save_log();
  view.run_for(0);
  EXPECT_EQ(view.log.size(), 4u);
}

// A restart whose elevation prompt stays up until the test answers it.
class PendingRestart {
 public:
  platform::ShellResult run() {
    std::unique_lock g(m_);
    ++calls_;
    cv_.notify_all();
    // A generous bound, so a restart run on the test's own thread ends the
    // test with a failure rather than hanging it.
    if (!cv_.wait_for(g, std::chrono::seconds(20), [this] { return answer_.has_value(); })) {
      ADD_FAILURE() << "the prompt was never answered: restart_as_admin waited for it";
      return {platform::ShellResult::kFailed, "no answer"};
    }
    platform::ShellResult r = *answer_;
    answer_.reset();
    return r;
  }
  bool wait_shown(int calls) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, std::chrono::seconds(20), [&] { return calls_ >= calls; });
  }
  void answer(platform::ShellResult::Kind kind) {
    std::lock_guard g(m_);
    answer_ = platform::ShellResult{kind, kind == platform::ShellResult::kFailed ? "找不到文件" : ""};
    cv_.notify_all();
  }
  int calls() {
    std::lock_guard g(m_);
    return calls_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int calls_ = 0;
  std::optional<platform::ShellResult> answer_;
};

class RestartTest : public AppTest {
 protected:
  // The single-instance guard and the elevation prompt, as the test sees them.
  class RestartMachine : public Machine {
   public:
    explicit RestartMachine(RestartTest& test) : Machine(test), test_(test) {}
    void release_instance() override { test_.guard.push_back("release"); }
    platform::InstanceClaim reclaim_instance() override {
      test_.guard.push_back("reclaim");
      return test_.reclaim;
    }
    platform::ShellResult restart_elevated(const std::filesystem::path&) override { return test_.prompt.run(); }

   private:
    RestartTest& test_;
  };

  void SetUp() override {
    machine = std::make_unique<RestartMachine>(*this);
    elevated = false;
    app = make();
    view.forget_pending();
  }
  // Clicks the item and waits until the prompt is up; the click has returned.
  void click_and_see_prompt(int nth) {
    app->restart_as_admin();
    ASSERT_TRUE(prompt.wait_shown(nth));
  }

  PendingRestart prompt;
  std::vector<std::string> guard;  // what the guard was asked, in order (UI thread only)
  platform::InstanceClaim reclaim = platform::InstanceClaim::kFirst;
};

// The window's thread stays free while the prompt is up: it runs its tasks,
// and a second click starts no second prompt.
TEST_F(RestartTest, ThePromptRunsOffTheWindowsThreadAndOnlyOnce) {
  EXPECT_TRUE(view.commands[Action::kRestartElevated]);
  click_and_see_prompt(1);
  EXPECT_EQ(guard, std::vector<std::string>{"release"}) << "given up before the prompt";
  EXPECT_FALSE(view.commands[Action::kRestartElevated]) << "greyed while the prompt is up";
  app->log("窗口仍在响应");
  view.run_for(0);
  EXPECT_EQ(view.log.back(), "窗口仍在响应");
  app->restart_as_admin();
  app->act(*remedy_action(Remedy::kRestartElevated));
  view.run_for(0);
  EXPECT_EQ(prompt.calls(), 1);
  EXPECT_EQ(guard, std::vector<std::string>{"release"});

  prompt.answer(platform::ShellResult::kCancelled);
  settle();
  EXPECT_EQ(guard, (std::vector<std::string>{"release", "reclaim"}));
  EXPECT_FALSE(view.closed);
  EXPECT_TRUE(view.commands[Action::kRestartElevated]);
  EXPECT_EQ(view.log.back(), "⚠️ 已取消以管理员身份重新启动");

  // Declined once, the item works again; an accepted prompt closes the window
  // once its answer is back on the window's thread.
  click_and_see_prompt(2);
  prompt.answer(platform::ShellResult::kOk);
  ASSERT_TRUE(app->wait_background(10));
  EXPECT_FALSE(view.closed);
  view.run_for(0);
  EXPECT_TRUE(view.closed);
  EXPECT_EQ(guard, (std::vector<std::string>{"release", "reclaim", "release"}));
}

// A declined or failed restart takes the guard back; when that fails the
// user hears of it, with a box when another copy now runs.
TEST_F(RestartTest, AGuardThatCannotBeTakenBackIsToldOf) {
  struct Case {
    platform::ShellResult::Kind kind;
    platform::InstanceClaim reclaim;
    std::vector<std::string> log;
    bool box;
  };
  const std::string cancelled = "⚠️ 已取消以管理员身份重新启动";
  const std::string failed = "❌ 以管理员身份重新启动失败: 找不到文件";
  const std::string other =
      "⚠️ 另一个副本已在运行，两个副本会争用端口和历史记录，请关闭其中一个";
  const std::string lost = "⚠️ 无法重新取得单实例锁，此时启动的副本不会被阻止";
  const Case cases[] = {
      {platform::ShellResult::kCancelled, platform::InstanceClaim::kFirst, {cancelled}, false},
      {platform::ShellResult::kFailed, platform::InstanceClaim::kFirst, {failed}, false},
      {platform::ShellResult::kCancelled, platform::InstanceClaim::kAlreadyRunning, {cancelled, other}, true},
      {platform::ShellResult::kFailed, platform::InstanceClaim::kAlreadyRunning, {failed, other}, true},
      {platform::ShellResult::kCancelled, platform::InstanceClaim::kUnavailable, {cancelled, lost}, false},
  };
  int nth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log.back());
    reclaim = c.reclaim;
    view.log.clear();
    view.boxes.clear();
    click_and_see_prompt(++nth);
    prompt.answer(c.kind);
    settle();
    EXPECT_EQ(view.log, c.log);
    EXPECT_FALSE(view.closed);
    ASSERT_EQ(view.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(view.boxes[0].kind, BoxKind::kWarning);
      EXPECT_EQ(view.boxes[0].title, texts::kAlreadyRunning);
    }
  }
}

TEST_F(AppTest, MenuItemsBesideTheCheck) {
  std::vector<std::string> opened;
  int rules_added = 0;
  tweak = [](AppInfo& d) {
    d.version = "0.1.0";
    d.build_date = "2026-12-15";
  };
  struct MenuMachine : Machine {
    MenuMachine(AppTest& test, std::vector<std::string>& opened, int& rules_added)
        : Machine(test), opened(opened), rules_added(rules_added) {}
    platform::ShellResult open_folder(const std::filesystem::path& f) override {
      opened.push_back(fs::path_to_utf8(f));
      return platform::ShellResult{platform::ShellResult::kFailed, "找不到路径"};
    }
    firewall::ChangeResult add_firewall_rule(const std::string&, const std::filesystem::path&) override {
      ++rules_added;
      return firewall::ChangeResult{true, false, ""};
    }
    std::vector<std::string>& opened;
    int& rules_added;
  };
  machine = std::make_unique<MenuMachine>(*this, opened, rules_added);
  elevated = true;
  app = make();
  view.forget_pending();
  EXPECT_FALSE(view.commands[Action::kRestartElevated]);  // greyed out when already elevated

  app->show_about();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].title, texts::kAbout);
  EXPECT_EQ(view.boxes[0].text, "Orrinvale\n版本 0.1.0\n构建日期 2026-12-15");

  app->open_program_folder();
  view.run_for(0);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(view.log.back(), "❌ 无法打开程序所在文件夹: 找不到路径");

  app->act(*remedy_action(Remedy::kAddFirewallRule));
  settle();
  EXPECT_EQ(rules_added, 1);
  EXPECT_EQ(view.log.back(), "✅ 已添加防火墙规则: Orrinvale");

  // Without elevation the rule is not tried; the restart is offered instead.
  elevated = false;
  view.answer_yes = false;
  app->act(*remedy_action(Remedy::kAddFirewallRule));
  settle();
  EXPECT_EQ(rules_added, 1);
  EXPECT_EQ(view.boxes.back().title, "需要管理员权限");
  EXPECT_EQ(view.log.back(), "⚠️ 添加防火墙规则需要管理员权限");
}

TEST_F(AppTest, BackupAddressIsSetOnTheAdaptersInterfaceThenRefreshed) {
  auto devices = std::make_shared<orv::testing::FakeDevices>();
  this->devices = devices;
  // ipconfig shows the address only once it has been set.
  app = make([&](const std::string& cmd, int) {
    if (cmd == adapter::fakes::CMD_DEVCON_FIND) return adapter::fakes::ok(adapter::samples::DEVCON_FIND);
    if (cmd == adapter::fakes::CMD_DEVCON_STATUS) return adapter::fakes::ok(adapter::samples::DEVCON_STATUS_RUNNING);
    if (cmd == adapter::fakes::CMD_IPCONFIG) {
      std::lock_guard g(devices->mu);
      bool set = !devices->devices.empty() && !devices->devices[0].addresses.empty();
      std::string out = adapter::samples::IPCONFIG_ZH;
      std::string::size_type at = out.find("169.254.12.34");
      if (at != std::string::npos) out.replace(at, 13, set ? "169.254.100.100" : "");
      return set ? adapter::fakes::ok(out) : adapter::fakes::ok(adapter::samples::IPCONFIG_ZH_LOOPBACK_NO_IPV4);
    }
    return proc::CommandResult{1, "", ""};
  });
  view.forget_pending();

  app->act(*remedy_action(Remedy::kSetAddress));  // no device with an interface yet
  settle();
  EXPECT_EQ(view.log.back(), "❌ 设置地址失败: 虚拟网卡没有可用的网络接口");

  devices->add().interface_index = 17;
  devices->fail(orv::testing::FakeDevices::Step::set_address);
  app->set_backup_address();
  settle();
  EXPECT_EQ(view.log.back(), "❌ 设置地址失败: 拒绝访问。");
  {
    std::lock_guard g(devices->mu);
    devices->failing.clear();
  }

  view.log.clear();
  app->set_backup_address();
  settle();
  EXPECT_EQ(devices->recorded().back(), "set_address 17 169.254.100.100/16");
  ASSERT_GE(view.log.size(), 3u);
  EXPECT_EQ(view.log[0], "🔧 正在为虚拟网卡设置地址 169.254.100.100/16...");
  EXPECT_EQ(view.log[1], "✅ 已为虚拟网卡设置地址 169.254.100.100/16（重启后需重新设置）");
  EXPECT_EQ(view.log[2], "🔄 刷新网卡状态...");
  EXPECT_EQ(view.fields[Field::kAdapterStatus], "已启用");
  EXPECT_EQ(view.fields[Field::kAdapterIp], "169.254.100.100");
  EXPECT_EQ(app->local_ip(), std::optional<std::string>("169.254.100.100"));
}

// An unexpected error in a background job is logged like the probes' own,
// and the process, the window and local_ip go on as before.
TEST_F(AppTest, UnexpectedErrorsInBackgroundJobsAreLoggedAndEndOnlyTheJob) {
  app = make([&](const std::string& cmd, int) -> proc::CommandResult {
    if (cmd == "devcon remove *msloop") throw std::runtime_error("管道已结束");
    return {1, "", ""};
  });
  boot();
  app->set_local_ip("10.1.1.1");

  view.log.clear();
  app->remove_adapter();
  settle();
  EXPECT_EQ(view.log, (std::vector<std::string>{"🗑️ 正在卸载虚拟网卡...", "卸载网卡时出错: 管道已结束"}));
  EXPECT_EQ(app->local_ip(), std::optional<std::string>("10.1.1.1"));
  ASSERT_EQ(view.boxes.size(), 1u);  // the question only
  EXPECT_EQ(view.boxes[0].title, "确认卸载");

  orv::testing::TestServer server(gateway);
  view.fields[Field::kServerIp] = "127.0.0.1";
  view.fields[Field::kServerPort] = std::to_string(server.port());
  view.log.clear();
  view.failing_posts = 1;  // the job's first step on the window fails
  app->read_vin_async();
  settle();
  EXPECT_EQ(view.log, std::vector<std::string>{"读取 VIN 时出错：窗口已关闭"});
  EXPECT_EQ(view.fields[Field::kVin], "");

  // Both kinds of job still work afterwards.
  app->read_vin_async();
  settle();
  EXPECT_EQ(view.fields[Field::kVin], kVin);
}

// A bring-up or refresh that fails on its way decides nothing: no address,
// no texts, no box; the next one works as usual.
TEST_F(AppTest, AdapterJobsThatFailDecideNothing) {
  app = make([](const std::string& cmd, int) {
    if (cmd == adapter::fakes::CMD_DEVCON_FIND) return adapter::fakes::ok(adapter::samples::DEVCON_FIND);
    if (cmd == adapter::fakes::CMD_DEVCON_STATUS) return adapter::fakes::ok(adapter::samples::DEVCON_STATUS_RUNNING);
    if (cmd == adapter::fakes::CMD_IPCONFIG) return adapter::fakes::ok(adapter::samples::IPCONFIG_ZH);
    return proc::CommandResult{1, "", ""};
  });
  view.forget_pending();
  app->set_local_ip("10.1.1.1");
  for (bool refresh : {false, true}) {
    SCOPED_TRACE(refresh ? "refresh" : "bring-up");
    view.failing_posts = 1;  // the job's first line to the window fails
    if (refresh) {
      app->refresh_adapter_status();
    } else {
      app->init_network_adapter();
    }
    settle();
    EXPECT_EQ(app->local_ip(), std::optional<std::string>("10.1.1.1"));
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.fields[Field::kAdapterStatus], "正在检查...");
  }
  app->refresh_adapter_status();
  settle();
  EXPECT_EQ(app->local_ip(), std::optional<std::string>("169.254.12.34"));
  EXPECT_EQ(view.fields[Field::kAdapterStatus], "已启用");
}

}  // namespace
}  // namespace orv::app
