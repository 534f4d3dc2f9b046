// What the About box says of this build: its version, from the program's
// version resource, and the day it was compiled.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace orv::app::win32 {

// "1.2.3" from the fixed file version of a version resource (the bytes of a
// VS_VERSIONINFO block), with a fourth part only where it is not 0; empty
// when the block is not one.
std::string version_from_resource(std::string_view block);

// The same for the version resource of a loaded module (null: this program).
std::string module_version(HMODULE module);

// The same for the file `exe`, loaded as data only; empty when it has none.
std::string file_version(const std::filesystem::path& exe);

// The compiler's __DATE__ ("Mmm dd yyyy", day padded with a blank) as
// "yyyy-mm-dd"; the text as it came when it is not of that form.
std::string iso_date(const std::string& compiler_date);

}  // namespace orv::app::win32
