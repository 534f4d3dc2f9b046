// The list of recently used servers and its file beside the executable.
// Nothing here logs or throws: failures come back as error texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::history {

inline constexpr const char* kConfigFileName = "server_config.json";
inline constexpr std::size_t kMaxEntries = 50;
// Deepest nesting of arrays and objects a history file may have; the file
// itself needs 2. Reading stops with an error as soon as a file goes deeper.
inline constexpr int kMaxNesting = 32;

// executable_dir() / kConfigFileName.
std::filesystem::path get_config_path();

struct LoadResult {
  std::vector<std::string> servers;
  std::optional<std::string> error;  // set means the list is empty
};

// A missing file is an empty history, not an error. Never throws.
LoadResult load_servers(const std::filesystem::path& file);

// The file's bytes to a history: the strings of "servers" that hold a ':',
// first occurrences, at most kMaxEntries. Never throws.
LoadResult parse_servers(std::string_view file_bytes);

// The file's exact bytes: 2-blank indent, CR LF between lines, none at the end.
std::string serialize_servers(const std::vector<std::string>& servers);

// The steps of a save, so a test can stop it between any two of them.
class SaveFile {
 public:
  virtual ~SaveFile() = default;
  virtual bool write(std::string_view bytes, std::string* error) = 0;
  virtual bool sync(std::string* error) = 0;
  virtual bool close(std::string* error) = 0;
};

class SaveEnv {
 public:
  virtual ~SaveEnv() = default;
  // Creates or empties the file.
  virtual std::unique_ptr<SaveFile> create(const std::filesystem::path& file,
                                           std::string* error) = 0;
  virtual bool replace(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string* error) = 0;
  virtual bool remove(const std::filesystem::path& file, std::string* error) = 0;

  // The disk, through orv::fs.
  static SaveEnv& real();
};

// Writes next to `file` first and swaps it in, so an interrupted save leaves
// the previous file whole. Error text on failure, nullopt on success.
std::optional<std::string> save_servers(const std::filesystem::path& file,
                                        const std::vector<std::string>& servers);
std::optional<std::string> save_servers(const std::filesystem::path& file,
                                        const std::vector<std::string>& servers, SaveEnv& env);

// The temporary file a save writes before the swap.
std::filesystem::path temp_path_for(const std::filesystem::path& file);

// "{address}:{port}" from the trimmed server field and the port reading;
// absent when the address is empty or the port is absent or not above 0.
std::optional<std::string> make_entry(std::string_view server_field, std::optional<long long> port);

// `entry` first, then every old entry that differs from it, cut to kMaxEntries.
std::vector<std::string> with_entry_first(const std::vector<std::string>& history,
                                          const std::string& entry);

struct SplitEntry {
  std::string address;            // trimmed
  std::optional<long long> port;  // absent when the port text is not a whole number
};

// Splits at the last ':'. Absent for an empty entry or one without ':'.
std::optional<SplitEntry> split_entry(std::string_view item);

}  // namespace orv::history
