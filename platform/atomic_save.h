// Saving a file whole or not at all: the bytes go to a temporary file beside
// it and reach the disk there, then the temporary file takes the file's
// place. A save that fails, or a process that dies on the way, leaves the
// previous file as it was. Nothing here throws: a failure names its step and
// carries the OS's text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::fs {

// Attempts at the final rename, and the pause between two: a virus scanner
// holds a file that was just written for a moment.
inline constexpr int kReplaceAttempts = 5;
inline constexpr int kReplaceRetryMs = 100;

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
  virtual std::unique_ptr<SaveFile> create(const std::filesystem::path& file, std::string* error) = 0;
  virtual bool replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) = 0;
  virtual bool remove(const std::filesystem::path& file, std::string* error) = 0;
  // The pause before the rename is tried again.
  virtual void pause(int ms) = 0;

  // The disk, through OutFile, replace_file and remove_file.
  static SaveEnv& real();
};

// The temporary file a save writes before the swap.
std::filesystem::path temp_path_for(const std::filesystem::path& file);

enum class SaveStep { kCreate, kWrite, kSync, kClose, kReplace };

struct SaveFailure {
  SaveStep step;
  std::string error;  // the OS's text; for kReplace, that of the last refusal
};

// Writes `bytes` to temp_path_for(file), pushes them to the disk and swaps
// the temporary file in, trying the swap up to kReplaceAttempts times. A
// temporary file that was made is removed again when the save fails.
std::optional<SaveFailure> save_atomically(const std::filesystem::path& file, std::string_view bytes,
                                           SaveEnv& env = SaveEnv::real());

}  // namespace orv::fs
