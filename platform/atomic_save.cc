#include "platform/atomic_save.h"

#include <chrono>
#include <thread>
#include <utility>

#include "platform/fs.h"

namespace orv::fs {
namespace {

class RealSaveFile final : public SaveFile {
 public:
  explicit RealSaveFile(OutFile f) : f_(std::move(f)) {}
  bool write(std::string_view bytes, std::string* error) override { return f_.write(bytes, error); }
  bool sync(std::string* error) override { return f_.sync(error); }
  bool close(std::string* error) override { return f_.close(error); }

 private:
  OutFile f_;
};

class RealSaveEnv final : public SaveEnv {
 public:
  std::unique_ptr<SaveFile> create(const std::filesystem::path& file, std::string* error) override {
    OutFile f;
    if (!f.open(file, error)) return nullptr;
    return std::make_unique<RealSaveFile>(std::move(f));
  }
  bool replace(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) override {
    return replace_file(from, to, error);
  }
  bool remove(const std::filesystem::path& file, std::string* error) override { return remove_file(file, error); }
  void pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

SaveEnv& SaveEnv::real() {
  static RealSaveEnv env;
  return env;
}

std::filesystem::path temp_path_for(const std::filesystem::path& file) {
  // Same folder, so the final rename never crosses volumes.
  auto tmp = file;
  tmp += ".tmp";
  return tmp;
}

std::optional<SaveFailure> save_atomically(const std::filesystem::path& file, std::string_view bytes, SaveEnv& env) {
  const auto tmp = temp_path_for(file);
  std::string error;

  auto out = env.create(tmp, &error);
  if (!out) return SaveFailure{SaveStep::kCreate, std::move(error)};

  auto give_up = [&](SaveStep step) {
    out.reset();  // Windows cannot delete a file that is still open
    std::string ignored;
    env.remove(tmp, &ignored);
    return SaveFailure{step, std::move(error)};
  };
  if (!out->write(bytes, &error)) return give_up(SaveStep::kWrite);
  if (!out->sync(&error)) return give_up(SaveStep::kSync);
  if (!out->close(&error)) return give_up(SaveStep::kClose);
  for (int attempt = 1; !env.replace(tmp, file, &error); ++attempt) {
    if (attempt == kReplaceAttempts) return give_up(SaveStep::kReplace);
    env.pause(kReplaceRetryMs);
  }
  return std::nullopt;
}

}  // namespace orv::fs
