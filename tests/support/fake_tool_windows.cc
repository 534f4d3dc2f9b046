// A stand-in for devcon, netsh, ipconfig, wmic and pnputil in tests under
// Wine. One program, copied under each tool's name: its own file name says
// which tool it plays. It keeps the loopback adapter's state in a folder
// whose path the file orv_fake_tools.txt in the system folder names (see
// tests/support/fake_tools.h): flag files for installed and enabled, the canned
// outputs to print, fake_tools.cfg for which actions work, calls.log with
// every call ("tool args") and paths.log with the full path each call ran
// from ("tool|path").
//
// Output goes out through WriteFile, byte for byte: the canned files already
// hold the console's CR LF line ends.
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring module_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

// "C:\x\netsh.exe" -> "netsh"
std::wstring tool_name(const std::wstring& path) {
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  return lower(name);
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

bool read_file(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return true;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

// Appends one line; calls that overlap (a bring-up and a refresh) take turns.
void append_line(const std::wstring& path, const std::string& line) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::string bytes = line + "\r\n";
      DWORD put = 0;
      WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
      CloseHandle(h);
      return;
    }
    Sleep(10);
  }
}

void put(DWORD which, const std::string& bytes) {
  HANDLE h = GetStdHandle(which);
  DWORD done = 0;
  for (std::size_t at = 0; at < bytes.size(); at += done) {
    if (!WriteFile(h, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &done, nullptr) || done == 0) return;
  }
}

// The command line after the program's own name, as the caller wrote it.
std::wstring arguments() {
  std::wstring line = GetCommandLineW();
  std::size_t i = 0;
  if (!line.empty() && line[0] == L'"') {
    i = line.find(L'"', 1);
    i = i == std::wstring::npos ? line.size() : i + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  }
  while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
  return line.substr(i);
}

// Words of the arguments, quotes removed.
std::vector<std::wstring> words(const std::wstring& args) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool quoted = false, any = false;
  for (wchar_t c : args) {
    if (c == L'"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == L' ' || c == L'\t')) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

std::wstring system_folder() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return n && n < MAX_PATH ? std::wstring(dir, n) : std::wstring();
}

struct Fake {
  std::wstring dir;  // the state folder, with a trailing backslash
  std::string config;

  bool works(const char* what) const { return config.find(std::string(what) + "=1") != std::string::npos; }
  std::wstring file(const wchar_t* name) const { return dir + name; }
  std::wstring state() const {
    if (exists(file(L"enabled.flag"))) return L"enabled";
    if (exists(file(L"installed.flag"))) return L"disabled";
    return L"missing";
  }
  int print(const std::wstring& name, int code, DWORD stream = STD_OUTPUT_HANDLE) const {
    std::string bytes;
    if (!read_file(dir + name + L".txt", bytes)) {
      put(STD_ERROR_HANDLE, "fake tool: no " + utf8(name) + ".txt\r\n");
      return 99;
    }
    put(stream, bytes);
    return code;
  }
  void set_installed() const { write_file(file(L"installed.flag"), "x\r\n"); }
  void set_enabled() const { write_file(file(L"enabled.flag"), "x\r\n"); }
};

int devcon(const Fake& f, const std::vector<std::wstring>& w) {
  const std::wstring verb = w.empty() ? L"" : lower(w[0]);
  const std::wstring state = f.state();
  if (verb == L"find") return f.print(L"devcon_find_" + state, 0);
  if (verb == L"status") return f.print(L"devcon_status_" + state, 0);
  if (verb == L"enable") {
    if (state == L"missing" || !f.works("enable_works")) return f.print(L"devcon_enable_failed", 1);
    f.set_enabled();
    return f.print(L"devcon_enable_ok", 0);
  }
  if (verb == L"install") {
    if (!f.works("install_works")) return f.print(L"devcon_install_failed", 1);
    f.set_installed();
    return f.print(L"devcon_install_ok", 0);
  }
  if (verb == L"remove") {
    if (state == L"missing") return f.print(L"devcon_remove_none", 1);
    DeleteFileW(f.file(L"installed.flag").c_str());
    DeleteFileW(f.file(L"enabled.flag").c_str());
    return f.print(L"devcon_remove_ok", 0);
  }
  put(STD_OUTPUT_HANDLE, "devcon failed.\r\n");
  return 1;
}

int netsh(const Fake& f, const std::vector<std::wstring>& w) {
  const std::wstring verb = w.size() > 1 ? lower(w[1]) : L"";
  const std::wstring state = f.state();
  if (verb == L"show") return f.print(L"netsh_show_" + state, 0);
  if (verb == L"set") {
    if (state == L"missing" || !f.works("enable_works")) return f.print(L"netsh_set_failed", 1);
    f.set_enabled();
    return 0;
  }
  put(STD_OUTPUT_HANDLE, "The following command was not found.\r\n");
  return 1;
}

int wmic(const Fake& f) {
  const std::wstring state = f.state();
  if (state == L"missing") return f.print(L"wmic_none", 0, STD_ERROR_HANDLE);
  return f.print(L"wmic_" + state, 0);
}

int pnputil(const Fake& f, const std::vector<std::wstring>& w) {
  // "/add-driver INF /install" since Windows 10 1607, "-i -a INF" before.
  const bool add =
      (!w.empty() && lower(w[0]) == L"/add-driver") || (w.size() >= 2 && lower(w[0]) == L"-i" && lower(w[1]) == L"-a");
  if (!add) return 87;
  if (!f.works("install_works")) return f.print(L"pnputil_failed", 5);
  // As on Windows, staging the package makes no device for a root-enumerated
  // adapter; the default keeps the older stand-ins' shortcut.
  if (f.config.find("pnputil_creates_adapter=0") == std::string::npos) f.set_installed();
  return f.print(L"pnputil_ok", 0);
}

}  // namespace

int main() {
  const std::wstring self = module_path();
  const std::wstring tool = tool_name(self);

  std::string pointer;
  if (!read_file(system_folder() + L"\\orv_fake_tools.txt", pointer)) {
    put(STD_ERROR_HANDLE, "fake tool: no orv_fake_tools.txt in the system folder\r\n");
    return 98;
  }
  while (!pointer.empty() && (pointer.back() == '\n' || pointer.back() == '\r')) pointer.pop_back();
  Fake f;
  f.dir = wide(pointer);
  if (!f.dir.empty() && f.dir.back() != L'\\') f.dir += L'\\';
  read_file(f.file(L"fake_tools.cfg"), f.config);

  const std::wstring args = arguments();
  append_line(f.file(L"calls.log"), utf8(tool) + (args.empty() ? "" : " " + utf8(args)));
  append_line(f.file(L"paths.log"), utf8(tool) + "|" + utf8(self));

  const std::vector<std::wstring> w = words(args);
  if (tool == L"devcon") return devcon(f, w);
  if (tool == L"netsh") return netsh(f, w);
  if (tool == L"ipconfig") return f.print(L"ipconfig_" + f.state(), 0);
  if (tool == L"wmic") return wmic(f);
  if (tool == L"pnputil") return pnputil(f, w);
  put(STD_ERROR_HANDLE, "fake tool: unknown name " + utf8(tool) + "\r\n");
  return 97;
}
