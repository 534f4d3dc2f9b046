#include <windows.h>

#include <atomic>
#include <variant>
#include <vector>

#include "platform/fs.h"
#include "platform/handle_windows.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace orv::proc {
namespace {

constexpr UINT kGbk = 936;

using Handle = win::UniqueHandle;

CommandResult failure(DWORD code) { return {-1, "", win::error_text(code)}; }

// GBK bytes, already well formed, to UTF-8; false when the code page
// refuses some character (an unassigned one).
bool gbk_to_utf8(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return true;
  int n = ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  n = ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                            wide.data(), n);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  out += text::narrow(wide);
  return true;
}

// One read end of an output pipe, read with overlapped I/O so that both
// pipes and the process can be waited on together.
struct Reader {
  Handle pipe;
  Handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  std::vector<char> buf = std::vector<char>(64 * 1024);
  std::string data;
  bool pending = false;
  bool done = false;

  // Takes whatever a finished read brought and starts the next one, until a
  // read stays pending or the pipe ends. Bounded, so a flood of output still
  // lets the caller look at its deadline; the event stays set meanwhile.
  void pump() {
    for (int round = 0; round < 16 && !done; ++round) {
      DWORD got = 0;
      if (pending) {
        if (!::GetOverlappedResult(pipe.get(), &ov, &got, FALSE)) {
          if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
          done = true;  // broken pipe: every writer has gone
          pending = false;
          return;
        }
        pending = false;
        data.append(buf.data(), got);
      }
      ov = OVERLAPPED{};
      ov.hEvent = event.get();
      if (::ReadFile(pipe.get(), buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov) ||
          ::GetLastError() == ERROR_IO_PENDING) {
        pending = true;  // finished or not, GetOverlappedResult tells
        continue;
      }
      done = true;
    }
  }

  void cancel() {
    if (!pending) return;
    DWORD got = 0;
    ::CancelIoEx(pipe.get(), &ov);
    ::GetOverlappedResult(pipe.get(), &ov, &got, TRUE);  // the buffer must outlive the read
    pending = false;
  }
};

// A pipe whose read end is ours (overlapped, not inheritable) and whose write
// end is inheritable for the child.
bool make_output_pipe(Reader& reader, Handle& write_end) {
  static std::atomic<unsigned long> serial{0};
  std::wstring name = L"\\\\.\\pipe\\orv-run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(++serial) + L"-" + std::to_wstring(::GetTickCount64());
  reader.pipe.reset(::CreateNamedPipeW(name.c_str(),
                                       PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       1, 0, 64 * 1024, 0, nullptr));
  if (!reader.pipe || !reader.event) return false;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  write_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(write_end);
}

std::wstring system_directory() {
  wchar_t dir[MAX_PATH];
  UINT len = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return {};
  return std::wstring(dir, len);
}

std::wstring windows_directory() {
  wchar_t dir[MAX_PATH];
  UINT len = ::GetWindowsDirectoryW(dir, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return {};
  return std::wstring(dir, len);
}

std::wstring interpreter_path() {
  DWORD n = ::GetEnvironmentVariableW(L"COMSPEC", nullptr, 0);
  if (n > 1) {
    std::wstring path(n, L'\0');
    n = ::GetEnvironmentVariableW(L"COMSPEC", path.data(), n);
    path.resize(n);
    if (!path.empty()) return path;
  }
  // Without COMSPEC take the system's cmd.exe, not one found in the current folder.
  std::wstring dir = system_directory();
  if (dir.empty()) return L"cmd.exe";
  return dir + L"\\cmd.exe";
}

}  // namespace

ToolFolders tool_folders() {
  return {std::filesystem::path(system_directory()), fs::executable_dir(), std::filesystem::path(windows_directory())};
}

std::string executable_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::optional<std::string> quote_program(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  // A file name cannot hold a quote; cmd expands %name% even between quotes.
  if (wide.empty() || wide.find_first_of(L"\"%") != std::wstring::npos) return std::nullopt;
  return "\"" + text::narrow(wide) + "\"";
}

std::string decode_console_output(std::string_view raw) {
  std::string valid = drop_malformed_gbk(raw);
  std::string out;
  out.reserve(valid.size() + valid.size() / 2);
  // Convert in slices on character boundaries; a slice the code page refuses
  // is redone one character at a time so only the refused ones are lost.
  constexpr std::size_t kSlice = 16 * 1024;
  std::string_view rest(valid);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && end < kSlice) end += static_cast<unsigned char>(rest[end]) > 0x80 ? 2 : 1;
    std::string_view slice = rest.substr(0, end);
    rest.remove_prefix(end);
    if (gbk_to_utf8(slice, out)) continue;
    for (std::size_t i = 0; i < slice.size();) {
      std::size_t len = static_cast<unsigned char>(slice[i]) > 0x80 ? 2 : 1;
      gbk_to_utf8(slice.substr(i, len), out);
      i += len;
    }
  }
  return normalize_newlines(out);
}

std::string encode_console_text(std::string_view utf8) {
  std::wstring wide = text::widen(utf8);
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(kGbk, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(kGbk, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// Starts `cmd` through the interpreter, hidden, suspended until it is in
// `job`, with its output going to `out` and `err`. The process, or why it
// could not be started.
std::variant<Handle, CommandResult> spawn(const std::string& cmd, HANDLE job, Reader& out, Reader& err) {
  std::wstring app = interpreter_path();
  // /d: no AutoRun commands mixed into the output; /s: the quotes around the
  // command are the ones removed, whatever quotes the command holds, also
  // when it starts with a quoted program path.
  std::wstring line = L"\"" + app + L"\" /d /s /c \"" + text::widen(cmd) + L"\"";

  PROCESS_INFORMATION pi{};
  {
    Handle out_w, err_w;
    if (!make_output_pipe(out, out_w) || !make_output_pipe(err, err_w)) return failure(::GetLastError());
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                            nullptr));
    if (!in) return failure(::GetLastError());

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return failure(::GetLastError());
    // The child inherits these three and nothing else, even while other
    // threads start commands with inheritable pipe ends of their own.
    HANDLE inherit[] = {in.get(), out_w.get(), err_w.get()};
    BOOL listed = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                              nullptr, nullptr);
    if (!listed) {
      DWORD e = ::GetLastError();
      ::DeleteProcThreadAttributeList(attrs);
      return failure(e);
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = in.get();
    si.StartupInfo.hStdOutput = out_w.get();
    si.StartupInfo.hStdError = err_w.get();
    si.lpAttributeList = attrs;
    BOOL started = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                                    CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                    nullptr, &si.StartupInfo, &pi);
    DWORD e = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    if (!started) return failure(e);
    // The write ends and stdin go out of scope here: only the child holds them
    // now, so the pipes end when it and its children are gone.
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Suspended until it is in the job, so nothing it starts can escape.
  if (!::AssignProcessToJobObject(job, process.get())) {
    DWORD e = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return failure(e);
  }
  ::ResumeThread(thread.get());
  return process;
}

// Reads both outputs to their ends while waiting for the process, until
// `deadline`; then the whole tree in `job` is ended.
CommandResult collect(HANDLE job, HANDLE process, Reader& out, Reader& err, ULONGLONG deadline) {
  out.pump();
  err.pump();
  bool exited = false;
  bool timed_out = false;
  while (!(exited && out.done && err.done)) {
    ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    HANDLE waits[3];
    Reader* owners[3] = {};
    DWORD n = 0;
    if (!exited) waits[n++] = process;
    if (!out.done) owners[n] = &out, waits[n++] = out.event.get();
    if (!err.done) owners[n] = &err, waits[n++] = err.event.get();
    DWORD w = ::WaitForMultipleObjects(n, waits, FALSE, static_cast<DWORD>(deadline - now));
    if (w == WAIT_TIMEOUT) {
      timed_out = true;
      break;
    }
    if (w >= WAIT_OBJECT_0 + n) {
      DWORD e = ::GetLastError();
      ::TerminateJobObject(job, 1);
      out.cancel();
      err.cancel();
      return failure(e);
    }
    DWORD k = w - WAIT_OBJECT_0;
    if (owners[k]) {
      owners[k]->pump();
    } else {
      exited = true;
    }
  }
  if (timed_out) {
    ::TerminateJobObject(job, 1);
    out.cancel();
    err.cancel();
    return {-1, "", TIMEOUT_TEXT};
  }
  DWORD code = 1;
  ::GetExitCodeProcess(process, &code);
  return {static_cast<int>(code), decode_console_output(out.data), decode_console_output(err.data)};
}

}  // namespace

CommandResult run_command(const std::string& cmd, int timeout_s) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_s > 0 ? timeout_s : 0) * 1000;

  // The job only gathers the command's process tree so that a time-out can
  // end all of it. No kill-on-close: a tool still at work when this process
  // ends (the window closed) runs on to its end.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return failure(::GetLastError());

  Reader out, err;
  auto started = spawn(cmd, job.get(), out, err);
  if (auto* failed = std::get_if<CommandResult>(&started)) return *failed;
  return collect(job.get(), std::get<Handle>(started).get(), out, err, deadline);
}

std::optional<unsigned long> open_files_limit() { return std::nullopt; }

bool set_open_files_limit(unsigned long) { return false; }

}  // namespace orv::proc
