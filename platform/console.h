// What a console program writes, and what it is started with. Texts are
// UTF-8 here; on Windows a console gets them through its wide-character
// output, so Chinese shows whatever the console's code page, while a file
// or a pipe gets the UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::console {

// Call first thing in main(): on Windows the process then looks for DLLs in
// the system folder only, as the window's program does.
void prepare_program();

// The arguments after the program's name, as UTF-8 (on Windows from the
// wide command line, so names in any language come through).
std::vector<std::string> arguments(int argc, char** argv);

enum class Stream { kOut, kErr };
// Writes `line` and a line end and flushes them at once. Callers that write
// from several threads keep their own lock.
void write_line(Stream stream, std::string_view line);

// True when the console goes away with this process: Windows opened it for
// the program (a double click), so a last message would vanish unread.
bool console_closes_with_program();

}  // namespace orv::console
