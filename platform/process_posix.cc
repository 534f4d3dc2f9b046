#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/fs.h"
#include "platform/handle_posix.h"
#include "platform/posix_retry.h"
#include "platform/process.h"

extern char** environ;

namespace orv::proc {
namespace {

using Fd = posix::UniqueFd;

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

CommandResult failure(int err) { return {-1, "", std::strerror(err)}; }

}  // namespace

unsigned console_code_page() { return kUtf8CodePage; }

std::string decode_console_output(std::string_view raw, unsigned) {
  return normalize_newlines(replace_malformed_utf8(raw));
}

std::string decode_console_output(std::string_view raw) { return decode_console_output(raw, kUtf8CodePage); }

ToolFolders tool_folders() {
  ToolFolders folders{"/usr/bin", fs::executable_dir(), {}, {}};
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  if (!ec) folders.search.push_back(current);
  const char* path = std::getenv("PATH");
  for (auto& dir : search_folders(path ? path : "", ':')) folders.search.push_back(std::move(dir));
  return folders;
}

std::string executable_name(std::string_view stem) { return std::string(stem); }

std::optional<std::string> quote_program(const std::filesystem::path& path) {
  // Single quotes keep everything literal; a quote itself is closed, escaped, reopened.
  std::string quoted = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string encode_console_text(std::string_view utf8, unsigned) { return std::string(utf8); }

std::string encode_console_text(std::string_view utf8) { return std::string(utf8); }

CommandResult run_command(const std::string& cmd, int timeout_s, const RunSeams&) {
  return run_command(cmd, timeout_s);
}

namespace {

using Clock = std::chrono::steady_clock;

// Starts `cmd` under /bin/sh in a process group of its own, with its outputs
// on the two pipes' write ends; the spawn's error, or 0.
int spawn_shell(const std::string& cmd, const Fd& out_w, const Fd& err_w, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  // Its own process group, so a time-out can stop everything the shell started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Reads both pipes to their ends, side by side, until the deadline; true
// when both ended in time.
bool read_both(const Fd& out_r, const Fd& err_r, Clock::time_point deadline, std::string& out, std::string& err) {
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[2];
    nfds_t n = 0;
    const Fd* which[2];
    if (out_open) fds[n] = {out_r.get(), POLLIN, 0}, which[n++] = &out_r;
    if (err_open) fds[n] = {err_r.get(), POLLIN, 0}, which[n++] = &err_r;
    int ready = ::poll(fds, n, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;  // the deadline is looked at again
    if (ready < 0) break;
    for (nfds_t k = 0; ready > 0 && k < n; ++k) {
      if (!fds[k].revents) continue;
      ssize_t got = posix::retry_eintr([&] { return ::read(which[k]->get(), buf, sizeof buf); });
      std::string& sink = which[k] == &out_r ? out : err;
      bool& open = which[k] == &out_r ? out_open : err_open;
      if (got <= 0) {
        open = false;
      } else {
        sink.append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  return !out_open && !err_open;
}

}  // namespace

CommandResult run_command(const std::string& cmd, int timeout_s) {
  Fd out_r, out_w, err_r, err_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return failure(errno);
  pid_t pid = -1;
  int rc = spawn_shell(cmd, out_w, err_w, pid);
  out_w.reset();
  err_w.reset();
  if (rc != 0) return failure(rc);

  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  std::string out, err;
  int status = 0;
  bool exited = false;
  if (read_both(out_r, err_r, deadline, out, err)) {
    // Output is complete; the shell still gets the rest of the time to end.
    while (!exited && Clock::now() < deadline) {
      pid_t w = posix::retry_eintr([&] { return ::waitpid(pid, &status, WNOHANG); });
      if (w == pid) {
        exited = true;
      } else if (w < 0) {
        return failure(errno);
      } else {
        ::usleep(2000);
      }
    }
  }
  if (!exited) {
    ::kill(-pid, SIGKILL);
    posix::retry_eintr([&] { return ::waitpid(pid, &status, 0); });
    return {-1, "", TIMEOUT_TEXT};
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code, decode_console_output(out), decode_console_output(err)};
}

std::optional<unsigned long> open_files_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return std::nullopt;
  return static_cast<unsigned long>(r.rlim_cur);
}

bool set_open_files_limit(unsigned long limit) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  r.rlim_cur = static_cast<rlim_t>(limit);
  return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

}  // namespace orv::proc
