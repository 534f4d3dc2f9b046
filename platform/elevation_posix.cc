/*
 * Only the privilege query does real work here; both shell operations ignore their arguments and
 * always fail.
 */
#include <unistd.h>

#include "platform/elevation.h"
#include "platform/fs.h"

namespace orv::platform {
namespace {

ShellResult not_supported() { return {ShellResult::kFailed, "not supported on this system"}; }

}  // namespace

// Effective, not real, user id: a setuid-root program counts as elevated.
bool is_elevated() { return ::geteuid() == 0; }

ShellResult restart_elevated(const std::filesystem::path&, const std::string&, void*) { return not_supported(); }

ShellResult open_folder(const std::filesystem::path&, void*) { return not_supported(); }

}  // namespace orv::platform
