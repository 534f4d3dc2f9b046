// The device installation interface (SetupAPI, newdev, cfgmgr32) and the IP
// Helper interface, at the level of Windows 7 SP1. Only SetupAPI is imported:
// newdev, cfgmgr32 and iphlpapi are no KnownDLLs on Windows 7, so their
// functions are looked up at run time in the system folder, and a call whose
// function is missing fails with a text naming it.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <objbase.h>
#include <setupapi.h>
#include <newdev.h>
#include <cfgmgr32.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/devices.h"
#include "platform/handle_windows.h"
#include "platform/net.h"
#include "platform/text.h"
#include "platform/win_devices.h"
#include "platform/win_error.h"
#include "platform/win_library.h"

namespace orv::dev {
namespace {

// GUID_DEVCLASS_NET, spelt out so no translation unit has to define the GUID.
constexpr GUID kNetClass = {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The hardware id as a REG_MULTI_SZ: one string and the list's closing null.
constexpr wchar_t kHardwareIdList[] = L"*MSLOOP\0";

using orv::win::error_text;

Result failure(std::string text) {
  Result r;
  r.error = std::move(text);
  return r;
}

Result last_error() { return failure(error_text(::GetLastError())); }

// The functions taken from DLLs that are not imported; null where missing.
struct Api {
  decltype(&::UpdateDriverForPlugAndPlayDevicesW) update_driver = nullptr;
  decltype(&::CM_Get_DevNode_Status) node_status = nullptr;
  decltype(&::ConvertInterfaceGuidToLuid) guid_to_luid = nullptr;
  decltype(&::ConvertInterfaceLuidToIndex) luid_to_index = nullptr;
  decltype(&::InitializeUnicastIpAddressEntry) init_address_row = nullptr;
  decltype(&::CreateUnicastIpAddressEntry) create_address = nullptr;
  decltype(&::GetAdaptersAddresses) adapters_addresses = nullptr;
};

template <class F>
void look_up(const win::FunctionLookup& lookup, F* out, const wchar_t* dll, const char* name) {
  *out = reinterpret_cast<F>(lookup(dll, name));
}

Api load_api(const win::FunctionLookup& lookup) {
  Api api;
  look_up(lookup, &api.update_driver, L"newdev.dll", "UpdateDriverForPlugAndPlayDevicesW");
  look_up(lookup, &api.node_status, L"cfgmgr32.dll", "CM_Get_DevNode_Status");
  look_up(lookup, &api.guid_to_luid, L"iphlpapi.dll", "ConvertInterfaceGuidToLuid");
  look_up(lookup, &api.luid_to_index, L"iphlpapi.dll", "ConvertInterfaceLuidToIndex");
  look_up(lookup, &api.init_address_row, L"iphlpapi.dll", "InitializeUnicastIpAddressEntry");
  look_up(lookup, &api.create_address, L"iphlpapi.dll", "CreateUnicastIpAddressEntry");
  look_up(lookup, &api.adapters_addresses, L"iphlpapi.dll", "GetAdaptersAddresses");
  return api;
}

std::string missing(const char* dll, const char* name) { return std::string("此系统缺少 ") + dll + " 中的 " + name; }

// A device information set, destroyed exactly once.
using DevInfo = orv::win::Unique<HDEVINFO, &::SetupDiDestroyDeviceInfoList>;

bool equals_ascii_nocase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
    if (x != y) return false;
  }
  return true;
}

// The device's hardware ids (a REG_MULTI_SZ); empty when it has none.
std::vector<std::wstring> hardware_ids(HDEVINFO set, SP_DEVINFO_DATA* d) {
  std::vector<BYTE> buf(256);
  DWORD type = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, d, SPDRP_HARDWAREID, &type, buf.data(), static_cast<DWORD>(buf.size()),
                                            &needed)) {
      buf.resize(needed);
      break;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(needed + sizeof(wchar_t) * 2);
    if (attempt == 3) return {};
  }
  if (type != REG_MULTI_SZ && type != REG_SZ) return {};
  std::wstring_view all(reinterpret_cast<const wchar_t*>(buf.data()), buf.size() / sizeof(wchar_t));
  std::vector<std::wstring> ids;
  while (!all.empty()) {
    std::size_t end = all.find(L'\0');
    std::wstring_view one = all.substr(0, end);
    if (one.empty()) break;  // the list's closing null
    ids.emplace_back(one);
    if (end == std::wstring_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return ids;
}

bool is_loopback(HDEVINFO set, SP_DEVINFO_DATA* d) {
  for (const std::wstring& id : hardware_ids(set, d)) {
    if (equals_ascii_nocase(id, L"*MSLOOP")) return true;
  }
  return false;
}

// Every loopback device of the network class, present or not. False with
// the error in *error when the class cannot be listed.
bool loopback_devices(HDEVINFO set, std::vector<SP_DEVINFO_DATA>* out, std::string* error) {
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    if (!::SetupDiEnumDeviceInfo(set, i, &d)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_ITEMS) return true;
      *error = error_text(code);
      return false;
    }
    if (is_loopback(set, &d)) out->push_back(d);
  }
}

HDEVINFO all_network_devices() { return ::SetupDiGetClassDevsW(&kNetClass, nullptr, nullptr, 0); }

std::string instance_id(HDEVINFO set, SP_DEVINFO_DATA* d) {
  std::vector<wchar_t> buf(MAX_DEVICE_ID_LEN + 1);
  DWORD needed = 0;
  if (!::SetupDiGetDeviceInstanceIdW(set, d, buf.data(), static_cast<DWORD>(buf.size()), &needed)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(needed + 1);
    if (!::SetupDiGetDeviceInstanceIdW(set, d, buf.data(), static_cast<DWORD>(buf.size()), &needed)) return {};
  }
  return text::narrow(buf.data());
}

// The network interface behind the device: its driver key names the
// interface's GUID (NetCfgInstanceId), which the IP Helper maps to an index.
std::optional<unsigned long> interface_index(const Api& api, HDEVINFO set, SP_DEVINFO_DATA* d) {
  if (!api.guid_to_luid || !api.luid_to_index) return std::nullopt;
  orv::win::UniqueKey key(::SetupDiOpenDevRegKey(set, d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE));
  if (!key) return std::nullopt;
  wchar_t value[64] = {};
  DWORD type = 0;
  DWORD bytes = sizeof value - sizeof(wchar_t);  // keeps a terminator in place
  if (::RegQueryValueExW(key.get(), L"NetCfgInstanceId", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  GUID guid;
  if (FAILED(::IIDFromString(value, &guid))) return std::nullopt;
  NET_LUID luid;
  NET_IFINDEX index = 0;
  if (api.guid_to_luid(&guid, &luid) != NO_ERROR) return std::nullopt;
  if (api.luid_to_index(&luid, &index) != NO_ERROR) return std::nullopt;
  return static_cast<unsigned long>(index);
}

// A device with a driver installed names its driver key.
bool has_driver(HDEVINFO set, SP_DEVINFO_DATA* d) {
  wchar_t key[256] = {};
  DWORD type = 0;
  return ::SetupDiGetDeviceRegistryPropertyW(set, d, SPDRP_DRIVER, &type, reinterpret_cast<BYTE*>(key),
                                             sizeof key - sizeof(wchar_t), nullptr) &&
         type == REG_SZ && key[0] != L'\0';
}

bool needs_reboot(HDEVINFO set, SP_DEVINFO_DATA* d) {
  SP_DEVINSTALL_PARAMS_W p{};
  p.cbSize = sizeof p;
  if (!::SetupDiGetDeviceInstallParamsW(set, d, &p)) return false;
  return (p.Flags & (DI_NEEDREBOOT | DI_NEEDRESTART)) != 0;
}

bool remove_device(HDEVINFO set, SP_DEVINFO_DATA* d, bool* reboot) {
  SP_REMOVEDEVICE_PARAMS p{};
  p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  p.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  p.Scope = DI_REMOVEDEVICE_GLOBAL;
  // Without these parameters the default handler removes the device from
  // every hardware profile all the same, so an implementation that takes no
  // class install parameters (Wine's) is no reason to stop.
  ::SetupDiSetClassInstallParamsW(set, d, &p.ClassInstallHeader, sizeof p);
  if (!::SetupDiCallClassInstaller(DIF_REMOVE, set, d)) return false;
  if (needs_reboot(set, d)) *reboot = true;
  return true;
}

bool enable_device(HDEVINFO set, SP_DEVINFO_DATA* d, bool* reboot) {
  SP_PROPCHANGE_PARAMS p{};
  p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
  p.StateChange = DICS_ENABLE;
  p.Scope = DICS_FLAG_GLOBAL;
  if (!::SetupDiSetClassInstallParamsW(set, d, &p.ClassInstallHeader, sizeof p)) return false;
  if (!::SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set, d)) return false;
  if (needs_reboot(set, d)) *reboot = true;
  return true;
}

std::optional<IN_ADDR> parse_ipv4(const std::string& s) {
  std::array<std::uint8_t, 4> b;
  if (!net::parse_ipv4(s, b)) return std::nullopt;
  IN_ADDR a{};
  a.S_un.S_un_b = {b[0], b[1], b[2], b[3]};
  return a;
}

std::string dotted_quad(const IN_ADDR& a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.S_un.S_un_b.s_b1, a.S_un.S_un_b.s_b2, a.S_un.S_un_b.s_b3,
                a.S_un.S_un_b.s_b4);
  return buf;
}

class SystemManager final : public Manager {
 public:
  explicit SystemManager(const win::FunctionLookup& lookup) : api_(load_api(lookup)) {}

  FindResult find() override {
    FindResult r;
    DevInfo set(all_network_devices());
    if (!set) {
      r.error = error_text(::GetLastError());
      return r;
    }
    std::vector<SP_DEVINFO_DATA> found;
    if (!loopback_devices(set.get(), &found, &r.error)) return r;
    for (SP_DEVINFO_DATA& d : found) {
      Device dev;
      dev.instance_id = instance_id(set.get(), &d);
      ULONG status = 0, problem = 0;
      // Without the function the node's state stays unknown, as when it goes unanswered.
      const CONFIGRET cr = api_.node_status ? api_.node_status(&status, &problem, d.DevInst, 0) : CR_FAILURE;
      if (cr == CR_SUCCESS) {
        dev.present = true;
        dev.started = (status & DN_STARTED) != 0;
        if (status & DN_HAS_PROBLEM) {
          dev.problem = problem;
          dev.disabled = problem == CM_PROB_DISABLED;
        }
      }
      // A device left from earlier has no live interface to ask about.
      if (cr != CR_NO_SUCH_DEVINST) dev.interface_index = interface_index(api_, set.get(), &d);
      r.devices.push_back(std::move(dev));
    }
    r.ok = true;
    return r;
  }

  Result install(const std::string& inf_path) override {
    if (!api_.update_driver) return failure(missing("newdev.dll", "UpdateDriverForPlugAndPlayDevicesW"));
    std::wstring inf = text::widen(inf_path);
    // Reading the file's class first means a missing or unreadable file
    // fails before any device exists.
    GUID inf_class;
    wchar_t class_name[MAX_CLASS_NAME_LEN] = {};
    if (!::SetupDiGetINFClassW(inf.c_str(), &inf_class, class_name, MAX_CLASS_NAME_LEN, nullptr)) {
      return last_error();
    }
    if (!IsEqualGUID(inf_class, kNetClass)) return failure("驱动文件不属于网络适配器类: " + inf_path);

    DevInfo set(::SetupDiCreateDeviceInfoList(&kNetClass, nullptr));
    if (!set) return last_error();
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    if (!::SetupDiCreateDeviceInfoW(set.get(), class_name, &kNetClass, nullptr, nullptr, DICD_GENERATE_ID, &d)) {
      return last_error();
    }
    if (!::SetupDiSetDeviceRegistryPropertyW(set.get(), &d, SPDRP_HARDWAREID,
                                             reinterpret_cast<const BYTE*>(kHardwareIdList), sizeof kHardwareIdList)) {
      return last_error();
    }
    // Until now the device existed only in this list; from here on it is
    // registered with the system and must be removed again on failure.
    if (!::SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set.get(), &d)) return last_error();

    BOOL reboot = FALSE;
    std::optional<Result> failed;
    if (!api_.update_driver(nullptr, L"*MSLOOP", inf.c_str(), INSTALLFLAG_FORCE, &reboot)) {
      failed = last_error();
    } else if (!has_driver(set.get(), &d)) {
      // Some implementations (Wine's) report success when the file holds no
      // driver for the id; the device is then left without one.
      failed = failure("驱动文件中没有适用于此设备的驱动: " + inf_path);
    }
    if (failed) {
      bool ignored = false;
      if (!remove_device(set.get(), &d, &ignored)) {
        failed->error += "；新登记的设备未能删除: " + error_text(::GetLastError());
      }
      return *failed;
    }
    Result r;
    r.ok = true;
    r.reboot_required = reboot != FALSE;
    r.devices = 1;
    return r;
  }

  Result enable() override {
    const auto node_status = api_.node_status;
    return for_each_device(
        [node_status](HDEVINFO set, SP_DEVINFO_DATA* d, bool* reboot) {
          ULONG status = 0, problem = 0;
          // A device left from earlier has no device node to start.
          if (node_status && node_status(&status, &problem, d->DevInst, 0) == CR_NO_SUCH_DEVINST) return -1;
          return enable_device(set, d, reboot) ? 1 : 0;
        },
        /*none_is_ok=*/false);
  }

  Result remove_all() override {
    return for_each_device(
        [](HDEVINFO set, SP_DEVINFO_DATA* d, bool* reboot) { return remove_device(set, d, reboot) ? 1 : 0; },
        /*none_is_ok=*/true);
  }

  Result set_address(unsigned long interface_index, const std::string& ipv4, unsigned prefix_length) override {
    std::optional<IN_ADDR> addr = parse_ipv4(ipv4);
    if (!addr) return failure("无效的IPv4地址: " + ipv4);
    if (prefix_length > 32) return failure("无效的前缀长度: " + std::to_string(prefix_length));
    // Wine has neither; imported, a call to them ended the process.
    if (!api_.init_address_row) return failure(missing("iphlpapi.dll", "InitializeUnicastIpAddressEntry"));
    if (!api_.create_address) return failure(missing("iphlpapi.dll", "CreateUnicastIpAddressEntry"));
    MIB_UNICASTIPADDRESS_ROW row;
    api_.init_address_row(&row);
    row.InterfaceIndex = static_cast<NET_IFINDEX>(interface_index);
    row.Address.Ipv4.sin_family = AF_INET;
    row.Address.Ipv4.sin_addr = *addr;
    row.OnLinkPrefixLength = static_cast<UINT8>(prefix_length);
    row.DadState = IpDadStatePreferred;
    DWORD rc = api_.create_address(&row);
    if (rc != NO_ERROR && rc != ERROR_OBJECT_ALREADY_EXISTS) return failure(error_text(rc));
    Result r;
    r.ok = true;
    r.devices = 1;
    return r;
  }

  InterfaceState interface_state(unsigned long interface_index) override {
    InterfaceState st;
    if (!api_.adapters_addresses) {
      st.error = missing("iphlpapi.dll", "GetAdaptersAddresses");
      return st;
    }
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<unsigned char> buf(16 * 1024);
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the two calls; a few rounds settle it.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
      ULONG size = static_cast<ULONG>(buf.size());
      rc = api_.adapters_addresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
      if (rc == ERROR_BUFFER_OVERFLOW) buf.resize(size + 1024);
    }
    if (rc == ERROR_NO_DATA) {
      st.error = "找不到网卡接口 " + std::to_string(interface_index);
      return st;
    }
    if (rc != NO_ERROR) {
      st.error = error_text(rc);
      return st;
    }
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      if (a->IfIndex != interface_index) continue;
      st.ok = true;
      st.up = a->OperStatus == IfOperStatusUp;
      for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
        const SOCKADDR* sa = u->Address.lpSockaddr;
        if (!sa || sa->sa_family != AF_INET) continue;
        // An address still being checked, or found taken, cannot be bound.
        if (u->DadState != IpDadStatePreferred && u->DadState != IpDadStateDeprecated) continue;
        st.ipv4.push_back(dotted_quad(reinterpret_cast<const SOCKADDR_IN*>(sa)->sin_addr));
      }
      return st;
    }
    st.error = "找不到网卡接口 " + std::to_string(interface_index);
    return st;
  }

 private:
  Api api_;

  // Runs `act` on every loopback device: 1 done, 0 failed (GetLastError
  // set), -1 skipped. The first failure's text is the result's error.
  static Result for_each_device(const std::function<int(HDEVINFO, SP_DEVINFO_DATA*, bool*)>& act, bool none_is_ok) {
    DevInfo set(all_network_devices());
    if (!set) return last_error();
    std::vector<SP_DEVINFO_DATA> found;
    std::string error;
    if (!loopback_devices(set.get(), &found, &error)) return failure(error);
    Result r;
    for (SP_DEVINFO_DATA& d : found) {
      // A call may fail without setting an error (Wine's class install
      // parameters do); the enumeration's ERROR_NO_MORE_ITEMS must not stand in.
      ::SetLastError(ERROR_SUCCESS);
      int done = act(set.get(), &d, &r.reboot_required);
      if (done > 0) {
        ++r.devices;
      } else if (done == 0 && r.error.empty()) {
        DWORD code = ::GetLastError();
        r.error = code == ERROR_SUCCESS ? "系统未说明失败原因" : error_text(code);
      }
    }
    if (r.error.empty() && r.devices == 0 && !none_is_ok) r.error = "未找到可用的虚拟网卡设备";
    r.ok = r.error.empty();
    return r;
  }
};

}  // namespace

namespace win {

void* system_function_address(const wchar_t* dll, const char* name) {
  return orv::win::system_function<void*>(dll, name);
}

std::unique_ptr<Manager> system_manager_with(const FunctionLookup& lookup) {
  return std::make_unique<SystemManager>(lookup);
}

}  // namespace win

std::unique_ptr<Manager> system_manager() { return win::system_manager_with(win::system_function_address); }

}  // namespace orv::dev
