// Administrator rights and the shell: whether we run elevated, starting this
// program again with elevation, and opening a folder in the file manager.
#pragma once

#include <filesystem>
#include <string>

#include "platform/fs.h"

namespace orv::platform {

// True when the process runs with an elevated (administrator) token. Where the
// token's elevation cannot be read, membership of the Administrators group
// decides; where that fails too, the answer is false.
bool is_elevated();

// Full path of the running executable, the one fs keeps; empty if the OS
// cannot tell. What restart_elevated is usually given.
using ::orv::fs::executable_path;

struct ShellResult {
  enum Kind {
    kOk,         // started
    kCancelled,  // the user declined the elevation prompt
    kFailed,     // `error` says why
  };
  Kind kind = kFailed;
  std::string error;
};

// Starts `exe` with the "runas" verb, so the system asks for elevation.
// `parameters` is the command line after the program name (UTF-8). Returns
// once the new process has been started or refused; nothing here exits.
// `owner_window` (an HWND, or null) owns the elevation prompt. Blocks while
// the prompt is up, so a window's own thread should not be the caller; any
// other thread can, as COM is set up here for the call.
ShellResult restart_elevated(const std::filesystem::path& exe, const std::string& parameters = {},
                             void* owner_window = nullptr);

// Shows `folder` in the system's file manager.
ShellResult open_folder(const std::filesystem::path& folder, void* owner_window = nullptr);

}  // namespace orv::platform
