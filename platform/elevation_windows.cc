#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/handle_windows.h"
#include "platform/win_error.h"
#include "platform/text.h"

namespace orv::platform {
namespace {

std::string error_text(DWORD code) { return win::error_text(code); }

// ShellExecuteEx may hand the work to shell extensions, which want COM on
// the calling thread. A thread that already has it keeps its apartment.
class ComForShell {
 public:
  ComForShell() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForShell() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;

 private:
  HRESULT hr_;
};

// Before UAC, or where the token cannot tell: an administrator is elevated.
bool in_administrators_group() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

ShellResult shell_execute(const wchar_t* verb, const std::filesystem::path& file, const std::wstring& parameters,
                          void* owner_window) {
  ComForShell com;
  std::wstring target = file.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Failures come back to us as values rather than as the shell's own boxes.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = static_cast<HWND>(owner_window);
  info.lpVerb = verb;
  info.lpFile = target.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {ShellResult::kOk, {}};
  DWORD code = GetLastError();
  if (code == ERROR_CANCELLED) return {ShellResult::kCancelled, error_text(code)};
  return {ShellResult::kFailed, error_text(code)};
}

}  // namespace

bool is_elevated() {
  HANDLE raw = nullptr;
  win::UniqueHandle token(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) ? raw : nullptr);
  if (token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) {
      return elevation.TokenIsElevated != 0;
    }
  }
  return in_administrators_group();
}

ShellResult restart_elevated(const std::filesystem::path& exe, const std::string& parameters, void* owner_window) {
  return shell_execute(L"runas", exe, text::widen(parameters), owner_window);
}

ShellResult open_folder(const std::filesystem::path& folder, void* owner_window) {
  // The "open" verb on a folder opens it in Explorer; a file would instead be
  // opened by its application, so only folders are handed over.
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {ShellResult::kFailed, error_text(GetLastError())};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {ShellResult::kFailed, error_text(ERROR_DIRECTORY)};
  return shell_execute(L"open", folder, {}, owner_window);
}

}  // namespace orv::platform
