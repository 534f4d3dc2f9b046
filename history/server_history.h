// The list of recently used servers and its file: beside the executable, or
// in the user's local application data when the program's folder cannot be
// written.
// Nothing here logs or throws: failures come back as error texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_save.h"

namespace orv::history {

inline constexpr const char* kConfigFileName = "server_config.json";
inline constexpr std::size_t kMaxEntries = 50;
// Deepest nesting of arrays and objects a history file may have; the file
// itself needs 2. Reading stops with an error as soon as a file goes deeper.
inline constexpr int kMaxNesting = 32;

// The folder under the local application data folder that takes the file
// when the program's own folder cannot be written.
inline constexpr const char* kAppDataFolderName = "Orrinvale";

// executable_dir() / kConfigFileName.
std::filesystem::path get_config_path();

// Where the history is read from and where it is saved.
struct ConfigLocation {
  std::filesystem::path read;
  std::filesystem::path save;
  bool moved = false;  // saved under the local application data folder

  bool operator==(const ConfigLocation&) const = default;
};

// The decision alone. `beside` is the file next to the program; `local` the
// one under the local application data folder, empty when that folder is
// unknown. A writable program folder keeps everything as it always was.
// Otherwise the local file is used; until it exists, the file beside the
// program (one shipped with it, say) is still read.
ConfigLocation choose_config_location(const std::filesystem::path& beside, const std::filesystem::path& local,
                                      bool program_folder_writable, bool local_exists);

// Probes `program_dir` by writing into it and looks for the local file,
// creating its folder when the history moves there. The first form takes
// the real folders.
ConfigLocation locate_config();
ConfigLocation locate_config(const std::filesystem::path& program_dir, const std::filesystem::path& local_app_data);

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

// Saves through fs::save_atomically: the previous file stays whole when a
// save is cut short. Error text on failure, nullopt on success.
std::optional<std::string> save_servers(const std::filesystem::path& file, const std::vector<std::string>& servers);
std::optional<std::string> save_servers(const std::filesystem::path& file, const std::vector<std::string>& servers,
                                        fs::SaveEnv& env);

// "{address}:{port}" from the trimmed server field and the port reading;
// absent when the address is empty or the port is absent or not above 0.
std::optional<std::string> make_entry(std::string_view server_field, std::optional<long long> port);

// `entry` first, then every old entry that differs from it, cut to kMaxEntries.
std::vector<std::string> with_entry_first(const std::vector<std::string>& history, const std::string& entry);

struct SplitEntry {
  std::string address;            // trimmed
  std::optional<long long> port;  // absent when the port text is not a whole number
};

// Splits at the last ':'. Absent for an empty entry or one without ':'.
std::optional<SplitEntry> split_entry(std::string_view item);

}  // namespace orv::history
