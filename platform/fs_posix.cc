#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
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

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::string* error) {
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
