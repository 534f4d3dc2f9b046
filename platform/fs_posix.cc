#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/handle_posix.h"
#include "platform/posix_retry.h"

namespace orv::fs {
namespace {

void set_errno_text(std::string* error, int code) {
  if (error) *error = std::generic_category().message(code);
}

}  // namespace

std::filesystem::path executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path local_app_data() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return {};
}

bool folder_writable(const std::filesystem::path& dir) {
  if (dir.empty()) return false;  // not the working directory by accident
  // Permission bits do not stop root; a read-only mount does, and so does this.
  const std::string stem = ".orrinvale-probe-" + std::to_string(::getpid()) + "-";
  for (int i = 0; i < 4; ++i) {
    const std::filesystem::path probe = dir / (stem + std::to_string(i) + ".tmp");
    int fd = posix::retry_eintr([&] { return ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd >= 0) {
      ::close(fd);
      return ::unlink(probe.c_str()) == 0;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

ReadStatus read_file(const std::filesystem::path& file, std::string* out, std::string* error) {
  posix::UniqueFd fd(posix::retry_eintr([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    int code = errno;
    if (code == ENOENT) return ReadStatus::missing;
    set_errno_text(error, code);
    return ReadStatus::failed;
  }
  out->clear();
  char buf[16384];
  for (;;) {
    ssize_t n = posix::retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) {
      set_errno_text(error, errno);
      return ReadStatus::failed;
    }
    if (n == 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  return ReadStatus::ok;
}

OutFile::~OutFile() {
  if (is_open()) ::close(static_cast<int>(h_));
}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (is_open()) ::close(static_cast<int>(h_));
    h_ = o.h_;
    o.h_ = kClosed;
  }
  return *this;
}

bool OutFile::open(const std::filesystem::path& file, std::string* error) {
  if (is_open()) ::close(static_cast<int>(h_));
  int fd = posix::retry_eintr([&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); });
  if (fd < 0) {
    set_errno_text(error, errno);
    h_ = kClosed;
    return false;
  }
  h_ = fd;
  return true;
}

bool OutFile::write(std::string_view bytes, std::string* error) {
  if (!is_open()) {
    set_errno_text(error, EBADF);
    return false;
  }
  while (!bytes.empty()) {
    ssize_t n = posix::retry_eintr([&] { return ::write(static_cast<int>(h_), bytes.data(), bytes.size()); });
    if (n < 0) {
      set_errno_text(error, errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool OutFile::sync(std::string* error) {
  if (!is_open()) {
    set_errno_text(error, EBADF);
    return false;
  }
  if (::fsync(static_cast<int>(h_)) != 0) {
    set_errno_text(error, errno);
    return false;
  }
  return true;
}

bool OutFile::close(std::string* error) {
  if (!is_open()) {
    set_errno_text(error, EBADF);
    return false;
  }
  int fd = static_cast<int>(h_);
  h_ = kClosed;
  // The descriptor is gone even when close reports an error; never retry it.
  if (::close(fd) != 0) {
    set_errno_text(error, errno);
    return false;
  }
  return true;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    set_errno_text(error, errno);
    return false;
  }
  return true;
}

bool remove_file(const std::filesystem::path& file, std::string* error) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    set_errno_text(error, errno);
    return false;
  }
  return true;
}

}  // namespace orv::fs
