// What the About box says of this build: its version, from the program's
// version resource, and the day it was compiled.
#pragma once

#include <filesystem>
#include <string>

namespace orv::app::win32 {

// "1.2.3" from the fixed file version of `exe`'s version resource, with a
// fourth part only where it is not 0; empty when the file has none.
std::string file_version(const std::filesystem::path& exe);

// The compiler's __DATE__ ("Mmm dd yyyy", day padded with a blank) as
// "yyyy-mm-dd"; the text as it came when it is not of that form.
std::string iso_date(const std::string& compiler_date);

}  // namespace orv::app::win32
