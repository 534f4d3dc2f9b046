#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/handle_windows.h"
#include "platform/win_error.h"

namespace orv::fs {
namespace {

void set_error_text(std::string* error, DWORD code) {
  if (error) *error = win::error_text(code);
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// FOLDERID_LocalAppData, spelled out so no GUID library is linked for it.
constexpr GUID kLocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

}  // namespace

std::filesystem::path local_app_data() {
  // The known folder, not %LOCALAPPDATA%: the environment can be stale or
  // missing in a process started by a service or another user's shell.
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(kLocalAppData, 0, nullptr, &raw);
  std::filesystem::path out;
  if (SUCCEEDED(hr) && raw) out = std::filesystem::path(std::wstring(raw));
  CoTaskMemFree(raw);
  return out;
}

bool folder_writable(const std::filesystem::path& dir) {
  if (dir.empty()) return false;  // not the working directory by accident
  // Delete access is asked for too: a save replaces the old file, which needs it.
  const std::wstring stem = L".orrinvale-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int i = 0; i < 4; ++i) {
    const std::filesystem::path probe = dir / (stem + std::to_wstring(i) + L".tmp");
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return true;
    }
    // A probe left behind by a copy with the same id: try the next name.
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

std::filesystem::path executable_path() {
  // Long paths exceed MAX_PATH; grow until the name fits.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

ReadStatus read_file(const std::filesystem::path& file, std::string* out, std::string* error) {
  win::UniqueHandle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadStatus::missing;
    set_error_text(error, code);
    return ReadStatus::failed;
  }
  out->clear();
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
      set_error_text(error, GetLastError());
      return ReadStatus::failed;
    }
    if (n == 0) break;
    out->append(buf, n);
  }
  return ReadStatus::ok;
}

OutFile::~OutFile() {
  if (is_open()) CloseHandle(as_handle(h_));
}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (is_open()) CloseHandle(as_handle(h_));
    h_ = o.h_;
    o.h_ = kClosed;
  }
  return *this;
}

bool OutFile::open(const std::filesystem::path& file, std::string* error) {
  if (is_open()) CloseHandle(as_handle(h_));
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    set_error_text(error, GetLastError());
    h_ = kClosed;
    return false;
  }
  h_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool OutFile::write(std::string_view bytes, std::string* error) {
  if (!is_open()) {
    set_error_text(error, ERROR_INVALID_HANDLE);
    return false;
  }
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!WriteFile(as_handle(h_), bytes.data(), chunk, &n, nullptr)) {
      set_error_text(error, GetLastError());
      return false;
    }
    bytes.remove_prefix(n);
  }
  return true;
}

bool OutFile::sync(std::string* error) {
  if (!is_open()) {
    set_error_text(error, ERROR_INVALID_HANDLE);
    return false;
  }
  if (!FlushFileBuffers(as_handle(h_))) {
    set_error_text(error, GetLastError());
    return false;
  }
  return true;
}

bool OutFile::close(std::string* error) {
  if (!is_open()) {
    set_error_text(error, ERROR_INVALID_HANDLE);
    return false;
  }
  HANDLE h = as_handle(h_);
  h_ = kClosed;
  if (!CloseHandle(h)) {
    set_error_text(error, GetLastError());
    return false;
  }
  return true;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    set_error_text(error, GetLastError());
    return false;
  }
  return true;
}

bool remove_file(const std::filesystem::path& file, std::string* error) {
  if (!DeleteFileW(file.c_str())) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    set_error_text(error, code);
    return false;
  }
  return true;
}

}  // namespace orv::fs
