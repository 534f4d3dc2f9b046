// Running one command line through the system's command interpreter and
// getting its exit code and both outputs back as UTF-8 text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::proc {

struct CommandResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline constexpr const char* TIMEOUT_TEXT = "超时";

// Runs `cmd` with the interpreter's /c switch (cmd.exe from the system folder
// on Windows, never what COMSPEC names, which an unelevated process can set
// for the elevated one; /bin/sh -c elsewhere), hidden, with standard output
// and standard error captured separately and standard input empty. Blocks
// until it ends. After `timeout_s` seconds the interpreter and everything it
// started are killed and the result is (-1, "", "超时"). When nothing can be
// started the result is (-1, "", the error's text). Never throws.
CommandResult run_command(const std::string& cmd, int timeout_s = 10);

// For tests: run_command as it goes where Windows will not put the command
// into a job of its own (Windows 7 cannot nest jobs, so inside a launcher's
// job the assignment is refused). Without effect elsewhere.
struct RunSeams {
  bool refuse_job = false;
};
CommandResult run_command(const std::string& cmd, int timeout_s, const RunSeams& seams);

// Where the system tools are looked for.
struct ToolFolders {
  // Windows' own tools (GetSystemDirectoryW); the standard commands' folder
  // elsewhere. Empty when the OS cannot tell.
  std::filesystem::path system;
  // The running program's own folder (GetModuleFileNameW); empty when unknown.
  std::filesystem::path program;
  // Windows' own folder (GetWindowsDirectoryW), which holds the INF folder;
  // empty elsewhere and when the OS cannot tell.
  std::filesystem::path windows;
  // Where a tool that is not part of the system may also be found, in the
  // order the interpreter would look: the current folder, then each absolute
  // folder of PATH.
  std::vector<std::filesystem::path> search;
};
ToolFolders tool_folders();

// The file name of a program called `stem`: "netsh.exe" on Windows, "netsh"
// elsewhere.
std::string executable_name(std::string_view stem);

// `path` as the first word of a command line for the interpreter, quoted so
// that blanks and special characters in it stay as they are. Absent when the
// interpreter cannot be made to take it literally (cmd expands %…% even
// inside quotes).
std::optional<std::string> quote_program(const std::filesystem::path& path);

// The folders of a PATH value: split at `separator`, quotes around a folder
// removed, empty and relative entries left out (a relative one would name a
// different folder with every current folder).
std::vector<std::filesystem::path> search_folders(std::string_view path_value, char separator);

inline constexpr unsigned kUtf8CodePage = 65001;

// The code page the tools write in: the console's (GetOEMCP) on Windows, 936
// on Chinese Windows, 437 on US English, 65001 where "Use Unicode UTF-8" is
// chosen; 65001 elsewhere.
unsigned console_code_page();

// Turns a tool's raw output in `code_page` into UTF-8 text. Double-byte code
// pages (936 and the like) lose the bytes that start no whole character, so a
// lone lead byte never swallows the line end after it; under 65001 every
// malformed sequence becomes one U+FFFD and the rest stays; single-byte code
// pages decode every byte. Line ends become "\n". Off Windows every code
// page is taken as 65001.
std::string decode_console_output(std::string_view raw, unsigned code_page);
// The same in console_code_page(): what run_command returns.
std::string decode_console_output(std::string_view raw);

// The reverse direction, for writing files that tools will print: UTF-8 to
// `code_page` (characters it lacks become its default character) on Windows,
// unchanged elsewhere.
std::string encode_console_text(std::string_view utf8, unsigned code_page);
std::string encode_console_text(std::string_view utf8);

// Pure pieces of the decoding, the same on every OS.

// Keeps only well-formed GBK characters: a byte below 0x80, the single byte
// 0x80, or a lead byte 0x81-0xFE followed by a trail byte 0x40-0x7E or
// 0x80-0xFE. Any byte that starts no such character is dropped, so a lone
// lead byte never swallows the line end after it.
std::string drop_malformed_gbk(std::string_view bytes);

// Valid UTF-8 unchanged; each malformed sequence becomes U+FFFD, and a
// sequence cut short ends before the byte that cut it.
std::string replace_malformed_utf8(std::string_view bytes);

// CR LF pairs and lone CRs become a single LF.
std::string normalize_newlines(std::string_view text);

// This process's soft limit on open descriptors, and setting it (POSIX);
// absent and false where the system has no such limit to change.
std::optional<unsigned long> open_files_limit();
bool set_open_files_limit(unsigned long limit);

}  // namespace orv::proc
