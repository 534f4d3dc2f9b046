/*
 * Reads the Windows Firewall through COM and adds or updates the program's allow rule.
 * read_firewall copies profile settings and rules into plain structs and leaves the judgement to
 * decide; add_allow_rule looks for a matching rule, creates one if there is none, and reads it
 * back. Small owner classes free COM, interface pointers and strings on every return path. COM has
 * to outlive the pointers, so ComScope is declared before them in each function.
 */
#include <windows.h>
#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>

#include "platform/firewall.h"
#include "platform/win_error.h"
#include "platform/text.h"

namespace orv::firewall {
namespace {

// Spelled out here, so that nothing depends on which GUIDs a given SDK's
// import libraries carry.
constexpr GUID kClsidPolicy2 = {0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};
// Has to name the same interface as the pointer type it is used with: the result is written
// through a void**, so the compiler cannot notice a mismatch.
constexpr GUID kIidPolicy2 = {0x98325047, 0xc671, 0x4174, {0x8d, 0x81, 0xde, 0xfc, 0xd3, 0xf0, 0x31, 0x86}};
constexpr GUID kClsidRule = {0x2c5bc43e, 0x3369, 0x4c33, {0xab, 0x0c, 0xbe, 0x94, 0x69, 0x67, 0x7a, 0xf4}};
constexpr GUID kIidRule = {0xaf230d27, 0xbaba, 0x4e42, {0xac, 0xed, 0xf5, 0x24, 0xf2, 0x2c, 0xfc, 0xe2}};
constexpr GUID kIidEnumVariant = {0x00020404, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// COM for the calling thread, in the multithreaded apartment unless the
// thread already chose another one, which is then used as it is.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    // Success includes S_FALSE, returned when the thread already had COM in this mode; that call
    // counts too and must be balanced. RPC_E_CHANGED_MODE is a failure that adds no count, so
    // uninitialising then would take away the count of whoever set COM up.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// Owns one reference and releases it on destruction. Copying is disabled because two owners would
// release the same reference twice.
template <typename T>
class Ptr {
 public:
  Ptr() = default;
  ~Ptr() {
    if (p_) p_->Release();
  }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  // For a call that stores a new reference. The old pointer is not released first, so pass this
  // only while the object is still empty.
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Owns one BSTR. Null is a valid state: SysFreeString ignores it and wide() returns an empty
// string for it.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // As with Ptr::out, a string already held would be overwritten without being freed.
  BSTR* out() { return &b_; }
  BSTR get() const { return b_; }
  // Takes the length from the BSTR itself, so the copy does not stop at an embedded null
  // character.
  std::wstring wide() const { return b_ ? std::wstring(b_, SysStringLen(b_)) : std::wstring(); }
  std::string utf8() const { return text::narrow(wide()); }

 private:
  BSTR b_ = nullptr;
};

std::wstring expand_environment(const std::wstring& s) {
  if (s.find(L'%') == std::wstring::npos) return s;
  // Asked with no buffer, the function returns the size needed, terminator included.
  DWORD n = ExpandEnvironmentStringsW(s.c_str(), nullptr, 0);
  if (n == 0) return s;
  std::wstring out(n, L'\0');
  DWORD m = ExpandEnvironmentStringsW(s.c_str(), out.data(), n);
  // m is larger than n if a variable grew between the two calls; the buffer is then not usable,
  // and the unexpanded text is returned as on other failures.
  if (m == 0 || m > n) return s;
  // Cuts off the terminator that m counts. Left in, it would become part of the string and no path
  // comparison would succeed.
  out.resize(m - 1);
  return out;
}

std::string unknown_because(const char* what, HRESULT hr) {
  return std::string(what) + ": " + win::error_text(static_cast<unsigned long>(hr));
}

// One rule as plain values; false when a field that the decision needs
// cannot be read.
bool read_rule(INetFwRule* r, Rule* out) {
  Bstr name, app, service, ports, local, remote, types;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  LONG profiles = 0, protocol = 0;
  if (FAILED(r->get_Enabled(&enabled)) || FAILED(r->get_Direction(&direction)) || FAILED(r->get_Action(&action)) ||
      FAILED(r->get_Profiles(&profiles)) || FAILED(r->get_Protocol(&protocol))) {
    return false;
  }
  // The result is not checked, because the decision does not use the name; on failure it stays
  // empty.
  r->get_Name(name.out());
  if (FAILED(r->get_ApplicationName(app.out())) || FAILED(r->get_ServiceName(service.out())) ||
      FAILED(r->get_LocalAddresses(local.out())) || FAILED(r->get_RemoteAddresses(remote.out())) ||
      FAILED(r->get_InterfaceTypes(types.out()))) {
    return false;
  }
  // Only TCP and UDP rules have ports to read.
  if ((protocol == kTcp || protocol == kUdp) && FAILED(r->get_LocalPorts(ports.out()))) return false;
  // Nothing is written to *out until every needed read has succeeded, so a false return leaves it
  // unchanged.
  out->name = name.utf8();
  out->enabled = enabled != VARIANT_FALSE;
  out->inbound = direction == NET_FW_RULE_DIR_IN;
  out->allow = action == NET_FW_ACTION_ALLOW;
  out->profiles = static_cast<int>(profiles);
  // Rules may store paths like %SystemRoot%\x.exe, while the program's own path comes without
  // variables; unexpanded, the two would never match.
  out->application = text::narrow(expand_environment(app.wide()));
  out->service = service.utf8();
  out->protocol = static_cast<int>(protocol);
  // Still empty for protocols other than TCP and UDP, which ports_cover takes as every port.
  out->local_ports = ports.utf8();
  out->local_addresses = local.utf8();
  out->remote_addresses = remote.utf8();
  out->interface_types = types.utf8();
  return true;
}

// Calls `visit` with every rule of the collection, as its COM object.
template <typename Visit>
HRESULT for_each_rule(INetFwRules* rules, Visit visit) {
  Ptr<IUnknown> unknown;
  HRESULT hr = rules->get__NewEnum(unknown.out());
  if (FAILED(hr)) return hr;
  if (!unknown.get()) return E_POINTER;
  Ptr<IEnumVARIANT> items;
  hr = unknown->QueryInterface(kIidEnumVariant, items.out_void());
  if (FAILED(hr)) return hr;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    ULONG fetched = 0;
    hr = items->Next(1, &v, &fetched);
    // Next gives S_FALSE when the collection is exhausted. That counts as success and is returned
    // as S_OK; a real failure is passed on, so the caller can tell a complete list from a broken
    // one.
    if (hr != S_OK || fetched == 0) {
      VariantClear(&v);
      return SUCCEEDED(hr) ? S_OK : hr;
    }
    if (v.vt == VT_DISPATCH && v.pdispVal) {
      Ptr<INetFwRule> rule;
      // visit only borrows the pointer: rule releases it at the end of this block, so a visitor
      // that wants to keep it must call AddRef. Items without the INetFwRule interface are
      // skipped.
      if (SUCCEEDED(v.pdispVal->QueryInterface(kIidRule, rule.out_void()))) visit(rule.get());
    }
    VariantClear(&v);
  }
}

bool open_policy(Ptr<INetFwPolicy2>* policy, std::string* why) {
  HRESULT hr = CoCreateInstance(kClsidPolicy2, nullptr, CLSCTX_INPROC_SERVER, kIidPolicy2, policy->out_void());
  if (FAILED(hr) || !policy->get()) {
    *why = unknown_because("无法打开防火墙策略", FAILED(hr) ? hr : E_POINTER);
    return false;
  }
  return true;
}

}  // namespace

Report read_firewall(const Query& query) {
  Report report;
  // Declared before every Ptr below, so it is destroyed after them; releasing an interface after
  // CoUninitialize would not be valid.
  ComScope com;
  if (!com.usable()) {
    report.unknown = unknown_because("COM 不可用", com.result());
    return report;
  }
  Ptr<INetFwPolicy2> policy;
  std::string why;
  if (!open_policy(&policy, &why)) {
    report.unknown = why;
    return report;
  }

  LONG current = 0;
  HRESULT hr = policy->get_CurrentProfileTypes(&current);
  if (FAILED(hr)) {
    report.unknown = unknown_because("无法读取当前的网络类型", hr);
    return report;
  }
  report.current_profiles = static_cast<int>(current);
  // With the public profile asked for (4) and a private network active (2), both are examined: 4 |
  // 2 = 6.
  int wanted = query.profiles | (query.with_current ? report.current_profiles : 0);
  // Leaves only the three real profile bits, so kAllProfiles becomes 7.
  report.examined_profiles = wanted & (kDomain | kPrivate | kPublic);

  std::vector<ProfileSettings> settings;
  for (int p : {kDomain, kPrivate, kPublic}) {
    if (!(report.examined_profiles & p)) continue;
    auto type = static_cast<NET_FW_PROFILE_TYPE2>(p);
    VARIANT_BOOL on = VARIANT_FALSE, block_all = VARIANT_FALSE;
    NET_FW_ACTION inbound = NET_FW_ACTION_BLOCK;
    if (FAILED(hr = policy->get_FirewallEnabled(type, &on))) {
      report.unknown = unknown_because("无法读取防火墙是否开启", hr);
      return report;
    }
    if (FAILED(hr = policy->get_BlockAllInboundTraffic(type, &block_all)) ||
        FAILED(hr = policy->get_DefaultInboundAction(type, &inbound))) {
      report.unknown = unknown_because("无法读取防火墙的入站设置", hr);
      return report;
    }
    settings.push_back({p, on != VARIANT_FALSE, block_all != VARIANT_FALSE, inbound == NET_FW_ACTION_ALLOW});
    if (on != VARIANT_FALSE) report.enabled_profiles |= p;
  }
  // Without this check decide would get an empty list and answer kFirewallOff, although nothing
  // had been looked at.
  if (settings.empty()) {
    report.unknown = "没有可检查的网络类型";
    return report;
  }

  std::vector<Rule> rules;
  // decide skips profiles that are off, so with none on the rules could not change the answer and
  // are not read.
  if (report.enabled_profiles != 0) {
    Ptr<INetFwRules> collection;
    hr = policy->get_Rules(collection.out());
    if (FAILED(hr) || !collection.get()) {
      report.unknown = unknown_because("无法读取防火墙规则", FAILED(hr) ? hr : E_POINTER);
      return report;
    }
    hr = for_each_rule(collection.get(), [&](INetFwRule* r) {
      Rule rule;
      // A rule with an unreadable field is left out and the listing goes on, so rules_read may be
      // lower than the number of rules in the system.
      if (read_rule(r, &rule)) rules.push_back(std::move(rule));
    });
    if (FAILED(hr)) {
      report.unknown = unknown_because("无法列出防火墙规则", hr);
      return report;
    }
  }
  report.rules_read = static_cast<int>(rules.size());
  const std::string exe = text::narrow(query.exe.wstring());
  for (const Need& need : query.needs) report.needs.push_back(decide(settings, rules, exe, need));
  return report;
}

ChangeResult add_allow_rule(const std::string& name, const std::filesystem::path& exe) {
  ChangeResult result;
  auto fail = [&result](const char* what, HRESULT hr) {
    result.access_denied = hr == E_ACCESSDENIED || hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    result.error = unknown_because(what, hr);
    return result;
  };
  ComScope com;
  if (!com.usable()) return fail("COM 不可用", com.result());
  Ptr<INetFwPolicy2> policy;
  std::string why;
  if (!open_policy(&policy, &why)) {
    result.error = why;
    return result;
  }
  Ptr<INetFwRules> rules;
  HRESULT hr = policy->get_Rules(rules.out());
  if (FAILED(hr) || !rules.get()) return fail("无法读取防火墙规则", FAILED(hr) ? hr : E_POINTER);

  const std::wstring wide_name = text::widen(name);
  const std::string exe_utf8 = text::narrow(exe.wstring());
  Bstr bname(wide_name), bexe(exe.wstring());

  // A rule of ours from an earlier run is put right instead of doubled.
  INetFwRule* existing = nullptr;
  for_each_rule(rules.get(), [&](INetFwRule* r) {
    // The enumeration cannot be ended from inside the visitor, so once a rule is found the
    // remaining ones are passed over.
    if (existing) return;
    Bstr rname, rapp;
    if (FAILED(r->get_Name(rname.out())) || rname.wide() != wide_name) return;
    if (FAILED(r->get_ApplicationName(rapp.out()))) return;
    // Borrows the path comparison of rule_applies. Protocol, ports and addresses keep their "any"
    // defaults, so the TCP port 1 asked for below is arbitrary and only the application decides.
    Rule probe;
    probe.enabled = probe.inbound = true;
    probe.application = text::narrow(expand_environment(rapp.wide()));
    if (!rule_applies(probe, exe_utf8, Need{kTcp, 1})) return;
    // Keeps the rule alive after the visitor returns. This reference has no Ptr to own it, so each
    // path below has to release it by hand.
    r->AddRef();
    existing = r;
  });

  Ptr<INetFwRule> created;
  INetFwRule* rule = existing;
  if (!rule) {
    hr = CoCreateInstance(kClsidRule, nullptr, CLSCTX_INPROC_SERVER, kIidRule, created.out_void());
    if (FAILED(hr) || !created.get()) return fail("无法创建防火墙规则", FAILED(hr) ? hr : E_POINTER);
    rule = created.get();
    if (FAILED(hr = rule->put_Name(bname.get())) || FAILED(hr = rule->put_ApplicationName(bexe.get())) ||
        FAILED(hr = rule->put_Protocol(kAnyProtocol))) {
      return fail("无法填写防火墙规则", hr);
    }
  }
  // Stops at the first setter that fails, with hr holding its error. Enabling comes last, so a
  // disabled rule is not switched on before its direction, action and profiles are set.
  if (FAILED(hr = rule->put_Direction(NET_FW_RULE_DIR_IN)) || FAILED(hr = rule->put_Action(NET_FW_ACTION_ALLOW)) ||
      FAILED(hr = rule->put_Profiles(kAllProfiles)) || FAILED(hr = rule->put_Enabled(VARIANT_TRUE))) {
    if (existing) existing->Release();
    return fail("无法设置防火墙规则", hr);
  }
  // A rule found in the collection is already part of it; only a newly created one has to be
  // added.
  if (existing) {
    existing->Release();
  } else if (FAILED(hr = rules->Add(rule))) {
    return fail("无法添加防火墙规则", hr);
  }
  // Some stand-ins for the firewall accept rules without keeping them; only
  // a rule that can be read back counts as added.
  Ptr<INetFwRule> check;
  // Looks the rule up by name alone, so this confirms that a rule of that name exists, not what
  // its fields hold.
  hr = rules->Item(bname.get(), check.out());
  if (FAILED(hr) || !check.get()) return fail("添加后找不到该规则", FAILED(hr) ? hr : E_POINTER);
  result.ok = true;
  return result;
}

}  // namespace orv::firewall
