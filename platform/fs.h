// Files: the one place that knows Win32 file handles from POSIX descriptors.
// Paths cross this seam as std::filesystem::path; texts as UTF-8. Errors come
// back as the OS's own message text; nothing throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/text.h"

namespace orv::fs {

// Full path of the running executable, taken from the module's own path so
// the working directory never matters. Empty if the OS cannot tell.
std::filesystem::path executable_path();

// Folder of the running executable; empty if the OS cannot tell.
inline std::filesystem::path executable_dir() { return executable_path().parent_path(); }

// std::filesystem::path(std::string) reads the ANSI code page on Windows, so
// UTF-8 texts go through these two instead.
inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    return std::filesystem::path(orv::text::widen(utf8));
  } else {
    return std::filesystem::path(std::string(utf8));
  }
}
inline std::string path_to_utf8(const std::filesystem::path& p) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    return orv::text::narrow(p.wstring());
  } else {
    return p.string();
  }
}

// The user's own folder for application data that stays on this machine:
// the shell's LocalAppData known folder on Windows, $XDG_DATA_HOME or
// ~/.local/share elsewhere. Empty if the system cannot tell.
std::filesystem::path local_app_data();

// Whether a file can be made in `dir` right now, found out by creating a
// probe file there and deleting it again: ACLs, read-only volumes and
// Controlled Folder Access all answer the way they would for a real save.
bool folder_writable(const std::filesystem::path& dir);

enum class ReadStatus { ok, missing, failed };

// Reads the whole file into *out. `missing` when there is no such file.
ReadStatus read_file(const std::filesystem::path& file, std::string* out, std::string* error);

// A file open for writing, created or emptied on open; closed exactly once.
class OutFile {
 public:
  OutFile() = default;
  ~OutFile();
  OutFile(OutFile&& o) noexcept : h_(o.h_) { o.h_ = kClosed; }
  OutFile& operator=(OutFile&& o) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // Creates the file, or truncates it if it exists.
  bool open(const std::filesystem::path& file, std::string* error);
  bool is_open() const { return h_ != kClosed; }
  bool write(std::string_view bytes, std::string* error);
  // Pushes the written bytes to the disk (FlushFileBuffers / fsync).
  bool sync(std::string* error);
  bool close(std::string* error);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t h_ = kClosed;  // HANDLE or file descriptor
};

// Atomically puts `from` in the place of `to`, replacing it if it exists
// (MoveFileExW with write-through / rename).
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

// Deletes a file; a file that is already gone counts as success.
bool remove_file(const std::filesystem::path& file, std::string* error);

}  // namespace orv::fs
