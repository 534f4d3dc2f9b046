#include "platform/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>

#include "tests/support/fake_devices.h"
#include "tests/support/stand_in_inf.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win_devices.h"
#endif

namespace orv::dev {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::FakeDevices;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Timings {
  double install_ms = 0;
  double remove_ms = 0;  // both devices
};

// What every manager does, starting from a system without loopback devices.
void expect_install_find_remove(Manager& m, const std::string& inf, Timings* t) {
  FindResult before = m.find();
  ASSERT_TRUE(before.ok) << before.error;
  ASSERT_TRUE(before.devices.empty());

  Clock::time_point t0 = Clock::now();
  Result first = m.install(inf);
  t->install_ms = ms_since(t0);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.devices, 1u);

  FindResult one = m.find();
  ASSERT_TRUE(one.ok) << one.error;
  ASSERT_EQ(one.devices.size(), 1u);
  EXPECT_TRUE(one.devices[0].present);
  EXPECT_FALSE(one.devices[0].instance_id.empty());

  Result second = m.install(inf);
  ASSERT_TRUE(second.ok) << second.error;
  FindResult two = m.find();
  ASSERT_TRUE(two.ok) << two.error;
  ASSERT_EQ(two.devices.size(), 2u);
  EXPECT_NE(two.devices[0].instance_id, two.devices[1].instance_id) << "each install makes a device of its own";

  t0 = Clock::now();
  Result removed = m.remove_all();
  t->remove_ms = ms_since(t0);
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_EQ(removed.devices, 2u);

  FindResult after = m.find();
  ASSERT_TRUE(after.ok) << after.error;
  EXPECT_TRUE(after.devices.empty());

  Result again = m.remove_all();
  EXPECT_TRUE(again.ok) << "nothing left to remove is no failure: " << again.error;
  EXPECT_EQ(again.devices, 0u);

  Result enabled = m.enable();
  EXPECT_FALSE(enabled.ok) << "there is nothing to enable";
  EXPECT_FALSE(enabled.error.empty());
}

// ---- The fake, in every build --------------------------------------------

TEST(FakeDevices, InstallsFindsAndRemovesLikeTheSystem) {
  FakeDevices fake;
  Timings t;
  expect_install_find_remove(fake, "C:\\Windows\\INF\\netloop.inf", &t);
  EXPECT_EQ(fake.recorded(), (std::vector<std::string>{"find", "install C:\\Windows\\INF\\netloop.inf", "find",
                                                       "install C:\\Windows\\INF\\netloop.inf", "find", "remove_all",
                                                       "find", "remove_all", "enable"}));
}

TEST(FakeDevices, EachStepFailsWithItsTextAndChangesNothing) {
  using Step = FakeDevices::Step;
  struct Case {
    const char* name;
    Step step;
    std::function<std::pair<bool, std::string>(Manager&, unsigned long index)> call;
  };
  auto result = [](const Result& r) { return std::make_pair(r.ok, r.error); };
  const Case cases[] = {
      {"find", Step::find,
       [](Manager& m, unsigned long) {
         FindResult r = m.find();
         return std::make_pair(r.ok, r.error);
       }},
      {"registering the device", Step::install_register,
       [&](Manager& m, unsigned long) { return result(m.install("netloop.inf")); }},
      {"installing the driver", Step::install_driver,
       [&](Manager& m, unsigned long) { return result(m.install("netloop.inf")); }},
      {"enable", Step::enable, [&](Manager& m, unsigned long) { return result(m.enable()); }},
      {"remove", Step::remove, [&](Manager& m, unsigned long) { return result(m.remove_all()); }},
      {"set_address", Step::set_address,
       [&](Manager& m, unsigned long index) { return result(m.set_address(index, "169.254.100.100", 16)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevices fake;
    unsigned long index = *fake.add(/*enabled=*/true).interface_index;
    fake.add(/*enabled=*/false);
    fake.fail(c.step, std::string("失败于 ") + c.name);
    std::pair<bool, std::string> got = c.call(fake, index);
    EXPECT_FALSE(got.first);
    EXPECT_EQ(got.second, std::string("失败于 ") + c.name);
    ASSERT_EQ(fake.devices.size(), 2u);
    EXPECT_TRUE(fake.devices[0].enabled);
    EXPECT_FALSE(fake.devices[1].enabled);
    EXPECT_TRUE(fake.devices[0].addresses.empty());
    EXPECT_EQ(fake.recorded().size(), 1u);
  }
}

TEST(FakeDevices, FailedCleanupLeavesADeviceWithoutDriver) {
  FakeDevices fake;
  fake.fail(FakeDevices::Step::install_driver, "找不到驱动");
  fake.fail(FakeDevices::Step::install_cleanup, "拒绝访问。");
  Result r = fake.install("netloop.inf");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("找不到驱动"), std::string::npos);
  EXPECT_NE(r.error.find("拒绝访问。"), std::string::npos);
  FindResult found = fake.find();
  ASSERT_EQ(found.devices.size(), 1u);
  EXPECT_TRUE(found.devices[0].present);
  EXPECT_FALSE(found.devices[0].started);
  EXPECT_FALSE(found.devices[0].disabled);
  EXPECT_EQ(found.devices[0].problem, 28u);
  EXPECT_FALSE(found.devices[0].interface_index.has_value());
}

TEST(FakeDevices, EnableStartsDisabledDevicesAndTheAddressLandsOnTheirInterface) {
  FakeDevices fake;
  fake.installed_enabled = false;
  fake.reboot_required = true;
  Result installed = fake.install("netloop.inf");
  ASSERT_TRUE(installed.ok);
  EXPECT_TRUE(installed.reboot_required);
  fake.add(/*enabled=*/false, /*present=*/false);  // left from earlier: not enabled, not counted

  FindResult off = fake.find();
  ASSERT_EQ(off.devices.size(), 2u);
  EXPECT_TRUE(off.devices[0].disabled);
  EXPECT_EQ(off.devices[0].problem, 22u);
  EXPECT_FALSE(off.devices[0].interface_index.has_value());
  EXPECT_FALSE(off.devices[1].present);

  Result enabled = fake.enable();
  ASSERT_TRUE(enabled.ok) << enabled.error;
  EXPECT_EQ(enabled.devices, 1u);
  FindResult on = fake.find();
  ASSERT_TRUE(on.devices[0].started);
  ASSERT_TRUE(on.devices[0].interface_index.has_value());
  EXPECT_FALSE(on.devices[1].started);

  unsigned long index = *on.devices[0].interface_index;
  EXPECT_TRUE(fake.set_address(index, "169.254.100.100", 16).ok);
  EXPECT_TRUE(fake.set_address(index, "169.254.100.100", 16).ok) << "an address already held is success";
  EXPECT_EQ(fake.devices[0].addresses, std::vector<std::string>{"169.254.100.100/16"});
  Result elsewhere = fake.set_address(index + 100, "169.254.100.100", 16);
  EXPECT_FALSE(elsewhere.ok);
  EXPECT_FALSE(elsewhere.error.empty());
  EXPECT_EQ(fake.recorded().back(), "set_address " + std::to_string(index + 100) + " 169.254.100.100/16");
}

#ifdef _WIN32

// ---- The system's manager ------------------------------------------------

TEST(SystemDevices, SetAddressRejectsWhatIsNoAddress) {
  // Refused before the system is asked, so this changes nothing anywhere.
  struct Case {
    const char* ip;
    unsigned prefix;
  };
  const Case cases[] = {{"169.254.100", 16},      {"169.254.100.256", 16},    {"169.254.100.100.1", 16},
                        {" 169.254.100.100", 16}, {"169.254.100.100/16", 16}, {"", 16},
                        {"169.254.0100.1", 16},   {"169.254.100.100", 33}};
  auto m = system_manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " /" + std::to_string(c.prefix));
    Result r = m->set_address(1, c.ip, c.prefix);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
}

// Windows 7 to 11 and Wine alike number the loopback pseudo-interface 1.
TEST(SystemDevices, InterfaceStateOfTheLoopbackInterface) {
  InterfaceState lo = system_manager()->interface_state(1);
  ASSERT_TRUE(lo.ok) << lo.error;
  EXPECT_TRUE(lo.up);
  EXPECT_NE(std::find(lo.ipv4.begin(), lo.ipv4.end(), "127.0.0.1"), lo.ipv4.end());

  InterfaceState none = system_manager()->interface_state(0x7FFFFFF0);
  EXPECT_FALSE(none.ok);
  EXPECT_FALSE(none.error.empty());
}

// Each function taken from a DLL that is not imported: without it, the call
// that needs it fails and names it, and nothing is changed. Taken away through
// the lookup, since every Windows and Wine have most of them.
TEST(SystemDevices, AMissingFunctionFailsItsCallWithItsName) {
  const struct {
    const char* function;
    std::function<std::string(Manager&)> call;  // the error text of the call needing it
  } cases[] = {
      {"UpdateDriverForPlugAndPlayDevicesW", [](Manager& m) { return m.install("C:\\nowhere\\netloop.inf").error; }},
      {"InitializeUnicastIpAddressEntry", [](Manager& m) { return m.set_address(1, "169.254.100.100", 16).error; }},
      {"GetAdaptersAddresses", [](Manager& m) { return m.interface_state(1).error; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    auto m = win::system_manager_with([&](const wchar_t* dll, const char* name) -> void* {
      return std::string(name) == c.function ? nullptr : win::system_function_address(dll, name);
    });
    std::string error = c.call(*m);
    EXPECT_NE(error.find(c.function), std::string::npos) << error;
    EXPECT_NE(error.find("此系统缺少"), std::string::npos) << error;
  }

  // Without the IP Helper's and cfgmgr32's functions the devices are still
  // listed, their state and interface unknown.
  auto bare = win::system_manager_with([](const wchar_t*, const char*) -> void* { return nullptr; });
  FindResult found = bare->find();
  ASSERT_TRUE(found.ok) << found.error;
  for (const Device& d : found.devices) {
    EXPECT_FALSE(d.present);
    EXPECT_FALSE(d.interface_index.has_value());
  }
  EXPECT_NE(bare->set_address(1, "169.254.100.100", 16).error.find("此系统缺少"), std::string::npos);
}

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

constexpr const auto& kDescription = orv::testing::kLoopbackDescription;
using orv::testing::kNetClassLines;
using orv::testing::kSystemClassLines;
using orv::testing::stand_in_inf;
constexpr const char* kNetClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << p.string();
}

// DriverDesc of every subkey of the network adapter class.
std::vector<std::string> class_driver_descs() {
  std::vector<std::string> descs;
  reg::OpenResult cls = reg::open_local_machine(kNetClassKey);
  if (!cls.ok()) return descs;
  for (unsigned i = 0; auto name = cls.key.subkey_name(i); ++i) {
    reg::OpenResult sub = reg::open_local_machine(std::string(kNetClassKey) + "\\" + *name);
    if (auto desc = sub.key.read_string("DriverDesc")) descs.push_back(*desc);
  }
  return descs;
}

long count_of(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

// These install and remove real devices, so they run only in the test Wine
// prefix, never on a developer's Windows.
class WineDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!under_wine()) GTEST_SKIP() << "installs devices; runs only under Wine";
    wchar_t windir[MAX_PATH];
    UINT n = ::GetWindowsDirectoryW(windir, MAX_PATH);
    ASSERT_GT(n, 0u);
    inf_ = fs::path(std::wstring(windir, n)) / L"inf" / L"netloop.inf";
    write(inf_, stand_in_inf("*MSLOOP", kNetClassLines));
    Result clean = manager_->remove_all();
    ASSERT_TRUE(clean.ok) << clean.error;
  }
  void TearDown() override {
    if (inf_.empty()) return;
    manager_->remove_all();
    std::error_code ec;
    fs::remove(inf_, ec);
  }
  std::string inf() const { return text::narrow(inf_.wstring()); }

  std::unique_ptr<Manager> manager_ = system_manager();
  fs::path inf_;
};

TEST_F(WineDevices, InstallsFindsAndRemoves) {
  Timings t;
  expect_install_find_remove(*manager_, inf(), &t);
  std::cout << "[ timing ] install of one device: " << t.install_ms << " ms; removal of two: " << t.remove_ms
            << " ms\n";
  RecordProperty("install_ms", static_cast<int>(t.install_ms));
  RecordProperty("remove_two_ms", static_cast<int>(t.remove_ms));
}

TEST_F(WineDevices, InstalledDeviceAsWineReportsIt) {
  std::vector<std::string> before = class_driver_descs();
  EXPECT_EQ(count_of(before, kDescription), 0);

  Result r = manager_->install(inf());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.reboot_required);

  FindResult found = manager_->find();
  ASSERT_TRUE(found.ok) << found.error;
  ASSERT_EQ(found.devices.size(), 1u);
  const Device& d = found.devices[0];
  EXPECT_EQ(d.instance_id.rfind("ROOT\\NET\\", 0), 0u) << d.instance_id;
  // The registry source of the presence probe finds it by this value.
  EXPECT_EQ(count_of(class_driver_descs(), kDescription), 1);

  // Wine's CM_Get_DevNode_Status is a stub that succeeds with no status
  // bits: every device reads as present, neither started nor failed. Wine
  // gives the device no network interface either. On Windows a loopback
  // adapter with its driver reads as started, with an interface index.
  EXPECT_TRUE(d.present);
  EXPECT_FALSE(d.started);
  EXPECT_FALSE(d.disabled);
  EXPECT_EQ(d.problem, 0u);
  EXPECT_FALSE(d.interface_index.has_value());

  // Wine takes no class install parameters (SetupDiSetClassInstallParams is
  // a stub that fails), so the property change that enables a device fails
  // here; the enable path is covered with the fake.
  Result enabled = manager_->enable();
  EXPECT_FALSE(enabled.ok);
  EXPECT_FALSE(enabled.error.empty());

  // Removal does not need those parameters and works.
  Result removed = manager_->remove_all();
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_EQ(removed.devices, 1u);
  EXPECT_TRUE(manager_->find().devices.empty());
  EXPECT_EQ(class_driver_descs(), before);
}

TEST(WineIpHelper, SetAddressFailsCleanlyWithoutWinesMissingFunctions) {
  if (!under_wine()) GTEST_SKIP() << "would add an address to this machine's interface";
  // Wine leaves InitializeUnicastIpAddressEntry and CreateUnicastIpAddressEntry
  // out of iphlpapi; imported, a call ended the process. Looked up at run
  // time, the call fails and says which function is missing.
  Result r = system_manager()->set_address(1, "169.254.100.100", 16);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("UnicastIpAddressEntry"), std::string::npos) << r.error;
}

TEST_F(WineDevices, FailedInstallLeavesNoDevice) {
  fs::path dir = fs::temp_directory_path() / ("orv-devices-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(dir);
  write(dir / "nomodel.inf", stand_in_inf("*ORVNOSUCHDEVICE", kNetClassLines));
  write(dir / "system.inf", stand_in_inf("*MSLOOP", kSystemClassLines));
  struct Case {
    const char* name;
    fs::path inf;
  };
  const Case cases[] = {
      {"no such file", dir / "missing.inf"},
      // Reads, so the device is registered first and removed again when the
      // driver install finds nothing for it. Wine's driver install reports
      // success here (Windows fails it); either way the device gets no
      // driver, which the manager checks, and is removed. The reboot flag
      // is never set under Wine.
      {"no model for the loopback id", dir / "nomodel.inf"},
      {"not the network adapter class", dir / "system.inf"},
  };
  std::vector<std::string> descs_before = class_driver_descs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = manager_->install(text::narrow(c.inf.wstring()));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    FindResult found = manager_->find();
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_TRUE(found.devices.empty()) << found.devices.size() << " device(s) left, first "
                                       << (found.devices.empty() ? "" : found.devices[0].instance_id);
    EXPECT_EQ(class_driver_descs(), descs_before);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

#else

TEST(SystemDevices, EveryCallSaysItIsNotSupported) {
  auto m = system_manager();
  FindResult found = m->find();
  EXPECT_FALSE(found.ok);
  EXPECT_FALSE(found.error.empty());
  EXPECT_TRUE(found.devices.empty());
  const Result results[] = {m->install("/nonexistent/netloop.inf"), m->enable(), m->remove_all(),
                            m->set_address(1, "169.254.100.100", 16)};
  for (const Result& r : results) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, found.error);
    EXPECT_FALSE(r.reboot_required);
    EXPECT_EQ(r.devices, 0u);
  }
}

#endif

}  // namespace
}  // namespace orv::dev
