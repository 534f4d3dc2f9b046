#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <optional>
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

// `bytes`, whole characters of `code_page`, to UTF-8; false when the code
// page refuses some character (an unassigned one). `flags` 0 takes every
// byte, as single-byte code pages want.
bool to_utf8(UINT code_page, DWORD flags, std::string_view bytes, std::string& out) {
  if (bytes.empty()) return true;
  int n = ::MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  n = ::MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  if (n <= 0) return false;
  wide.resize(static_cast<std::size_t>(n));
  out += text::narrow(wide);
  return true;
}

// Lead bytes of a double-byte code page, from the system's table.
struct LeadBytes {
  bool lead[256] = {};
  bool is(char c) const { return lead[static_cast<unsigned char>(c)]; }
};

LeadBytes lead_bytes(const CPINFO& info) {
  LeadBytes out;
  for (int k = 0; k + 1 < MAX_LEADBYTES && info.LeadByte[k]; k += 2) {
    for (unsigned b = info.LeadByte[k]; b <= info.LeadByte[k + 1] && b < 256; ++b) out.lead[b] = true;
  }
  return out;
}

// The GBK rule for the other double-byte code pages: a lead byte counts only
// with a trail byte after it, and no control character is ever a trail byte.
std::string drop_malformed_double_byte(std::string_view bytes, const LeadBytes& leads) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!leads.is(bytes[i])) {
      out += bytes[i];
      continue;
    }
    if (i + 1 < bytes.size()) {
      auto t = static_cast<unsigned char>(bytes[i + 1]);
      if (t >= 0x40 && t != 0x7F && t != 0xFF) {
        out += bytes[i];
        out += bytes[++i];
      }
    }
  }
  return out;
}

std::string decode_double_byte(std::string_view raw, UINT code_page, const LeadBytes& leads) {
  std::string valid = code_page == kGbk ? drop_malformed_gbk(raw) : drop_malformed_double_byte(raw, leads);
  std::string out;
  out.reserve(valid.size() + valid.size() / 2);
  auto char_len = [&](char c) -> std::size_t { return leads.is(c) ? 2 : 1; };
  // Convert in slices on character boundaries; a slice the code page refuses
  // is redone one character at a time so only the refused ones are lost.
  constexpr std::size_t kSlice = 16 * 1024;
  std::string_view rest(valid);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && end < kSlice) end += char_len(rest[end]);
    end = end < rest.size() ? end : rest.size();
    std::string_view slice = rest.substr(0, end);
    rest.remove_prefix(end);
    if (to_utf8(code_page, MB_ERR_INVALID_CHARS, slice, out)) continue;
    for (std::size_t i = 0; i < slice.size();) {
      std::size_t len = char_len(slice[i]);
      to_utf8(code_page, MB_ERR_INVALID_CHARS, slice.substr(i, len), out);
      i += len;
    }
  }
  return out;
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
  reader.pipe.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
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

// cmd.exe of the system folder: COMSPEC is the user's to set, and the
// elevated program would run whatever it names for every tool.
std::wstring interpreter_path() {
  std::wstring dir = system_directory();
  return dir.empty() ? std::wstring() : dir + L"\\cmd.exe";
}

std::wstring environment_variable(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n <= 1) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n < value.size() ? n : 0);
  return value;
}

std::wstring current_directory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  n = ::GetCurrentDirectoryW(n, dir.data());
  dir.resize(n < dir.size() ? n : 0);
  return dir;
}

}  // namespace

ToolFolders tool_folders() {
  ToolFolders folders{
      std::filesystem::path(system_directory()), fs::executable_dir(), std::filesystem::path(windows_directory()), {}};
  std::wstring current = current_directory();
  if (!current.empty()) folders.search.emplace_back(current);
  for (auto& dir : search_folders(text::narrow(environment_variable(L"PATH")), ';')) {
    folders.search.push_back(std::move(dir));
  }
  return folders;
}

std::string executable_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::optional<std::string> quote_program(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  // A file name cannot hold a quote; cmd expands %name% even between quotes.
  if (wide.empty() || wide.find_first_of(L"\"%") != std::wstring::npos) return std::nullopt;
  return "\"" + text::narrow(wide) + "\"";
}

unsigned console_code_page() { return ::GetOEMCP(); }

std::string decode_console_output(std::string_view raw, unsigned code_page) {
  if (code_page == kUtf8CodePage) return normalize_newlines(replace_malformed_utf8(raw));
  CPINFO info{};
  if (!::GetCPInfo(code_page, &info)) return normalize_newlines(replace_malformed_utf8(raw));
  if (info.MaxCharSize == 2) return normalize_newlines(decode_double_byte(raw, code_page, lead_bytes(info)));
  std::string out;
  if (!to_utf8(code_page, 0, raw, out)) return normalize_newlines(replace_malformed_utf8(raw));
  return normalize_newlines(out);
}

std::string decode_console_output(std::string_view raw) { return decode_console_output(raw, console_code_page()); }

std::string encode_console_text(std::string_view utf8, unsigned code_page) {
  if (code_page == kUtf8CodePage) return std::string(utf8);
  std::wstring wide = text::widen(utf8);
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string encode_console_text(std::string_view utf8) { return encode_console_text(utf8, console_code_page()); }

namespace {

FILETIME creation_time(HANDLE process) {
  FILETIME created{}, exited, kernel, user;
  ::GetProcessTimes(process, &created, &exited, &kernel, &user);
  return created;
}

// Ends `root` and every process descended from it, found by parent process
// ids in Toolhelp snapshots: the way without a job. A process counts as a
// child only when it started after its parent, since the id of a parent that
// has ended may have gone to another process meanwhile, and before the
// snapshot that named it, since a child that ended after the snapshot may
// have left its id to a newer process by the time it is opened; a real child
// that late is found by the next snapshot. The handles held here keep the ids
// of those already found from being reused. Parents end before their
// children, so no parent goes on to its next step in between. Best effort:
// a child that cannot be opened, and so its own children, is left, as is a
// process whose parent ended before the first snapshot.
void end_tree_without_job(HANDLE root) {
  struct Member {
    DWORD pid;
    FILETIME created;
  };
  std::vector<Member> tree{{::GetProcessId(root), creation_time(root)}};
  std::vector<Handle> held;
  ::TerminateProcess(root, 1);
  // A child may start another between a snapshot and its end: look again
  // until a snapshot shows nothing new.
  for (int round = 0; round < 32; ++round) {
    FILETIME taken{};
    ::GetSystemTimeAsFileTime(&taken);
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    bool found = false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      auto known = [&](DWORD pid) {
        for (const Member& m : tree) {
          if (m.pid == pid) return &m;
        }
        return static_cast<const Member*>(nullptr);
      };
      const Member* parent = known(entry.th32ParentProcessID);
      if (!parent || known(entry.th32ProcessID) || entry.th32ProcessID == entry.th32ParentProcessID) continue;
      FILETIME parent_created = parent->created;
      Handle child(::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID));
      if (!child) continue;
      FILETIME created = creation_time(child.get());
      if (::CompareFileTime(&created, &parent_created) < 0 || ::CompareFileTime(&created, &taken) >= 0) continue;
      ::TerminateProcess(child.get(), 1);
      tree.push_back({entry.th32ProcessID, created});
      held.push_back(std::move(child));
      found = true;
    }
    if (!found) return;
  }
}

// The command's process tree: in a job of its own where Windows allows one,
// else found by walking the processes when it has to end.
struct Tree {
  Handle job;
  Handle process;

  void end() {
    if (job) {
      ::TerminateJobObject(job.get(), 1);
    } else {
      end_tree_without_job(process.get());
    }
  }
};

// Starts `cmd` through the interpreter, hidden, suspended until it is in
// `tree.job`, with its output going to `out` and `err`. Where the job is
// refused (Windows 7 cannot put a process into a second job, and the
// program may run inside a launcher's), the command runs without one. Why
// it could not be started, or nothing.
std::optional<CommandResult> spawn(const std::string& cmd, const RunSeams& seams, Tree& tree, Reader& out,
                                   Reader& err) {
  std::wstring app = interpreter_path();
  if (app.empty()) return failure(ERROR_PATH_NOT_FOUND);
  // /d: no AutoRun commands mixed into the output; /s: the quotes around the
  // command are the ones removed, whatever quotes the command holds, also
  // when it starts with a quoted program path.
  std::wstring line = L"\"" + app + L"\" /d /s /c \"" + text::widen(cmd) + L"\"";

  PROCESS_INFORMATION pi{};
  {
    Handle out_w, err_w;
    if (!make_output_pipe(out, out_w) || !make_output_pipe(err, err_w)) return failure(::GetLastError());
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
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
  tree.process.reset(pi.hProcess);
  Handle thread(pi.hThread);
  // Suspended until it is in the job, so nothing it starts can escape.
  bool assigned = tree.job && !seams.refuse_job && ::AssignProcessToJobObject(tree.job.get(), tree.process.get());
  if (!assigned) tree.job.reset();
  ::ResumeThread(thread.get());
  return std::nullopt;
}

// Reads both outputs to their ends while waiting for the process, until
// `deadline`; then the whole tree is ended.
CommandResult collect(Tree& tree, Reader& out, Reader& err, ULONGLONG deadline) {
  HANDLE process = tree.process.get();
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
      tree.end();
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
    tree.end();
    out.cancel();
    err.cancel();
    return {-1, "", TIMEOUT_TEXT};
  }
  DWORD code = 1;
  ::GetExitCodeProcess(process, &code);
  return {static_cast<int>(code), decode_console_output(out.data), decode_console_output(err.data)};
}

}  // namespace

CommandResult run_command(const std::string& cmd, int timeout_s) { return run_command(cmd, timeout_s, RunSeams{}); }

CommandResult run_command(const std::string& cmd, int timeout_s, const RunSeams& seams) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeout_s > 0 ? timeout_s : 0) * 1000;

  // The job only gathers the command's process tree so that a time-out can
  // end all of it. No kill-on-close: a tool still at work when this process
  // ends (the window closed) runs on to its end.
  // Without a job (none to be had) the tree is found by walking the processes.
  Tree tree;
  tree.job.reset(::CreateJobObjectW(nullptr, nullptr));

  Reader out, err;
  if (auto failed = spawn(cmd, seams, tree, out, err)) return *failed;
  return collect(tree, out, err, deadline);
}

std::optional<unsigned long> open_files_limit() { return std::nullopt; }

bool set_open_files_limit(unsigned long) { return false; }

}  // namespace orv::proc
