// Read-only access to keys under HKEY_LOCAL_MACHINE. Errors are values;
// where there is no registry every open fails with a message.
#pragma once

#include <optional>
#include <string>

namespace orv::reg {

struct OpenResult;
// Opens `path` (backslash-separated) under HKEY_LOCAL_MACHINE for reading.
OpenResult open_local_machine(const std::string& path);

// An open key, closed exactly once when it goes away.
class Key {
 public:
  Key() = default;
  ~Key() { close(); }
  Key(Key&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Key& operator=(Key&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  bool is_open() const { return h_ != nullptr; }
  void close();

  // Name of the subkey at `index` (0 upward); absent past the last one or
  // when enumerating fails.
  std::optional<std::string> subkey_name(unsigned index) const;

  // A value of type REG_SZ or REG_EXPAND_SZ (unexpanded) as UTF-8; absent
  // when it is missing, unreadable or of any other type.
  std::optional<std::string> read_string(const std::string& name) const;

 private:
  friend OpenResult open_local_machine(const std::string& path);
  void* h_ = nullptr;
};

struct OpenResult {
  Key key;            // open on success
  std::string error;  // the reason otherwise
  bool ok() const { return key.is_open(); }
};

}  // namespace orv::reg
