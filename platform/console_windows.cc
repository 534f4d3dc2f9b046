#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/text.h"
#include "platform/win_library.h"

namespace orv::console {

void prepare_program() { win::restrict_dll_search(); }

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(text::narrow(wide[i]));
  LocalFree(wide);
  return out;
}

void write_line(Stream stream, std::string_view line) {
  std::FILE* f = stream == Stream::kOut ? stdout : stderr;
  HANDLE h = GetStdHandle(stream == Stream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    std::fflush(f);  // anything the C library still holds goes first
    std::wstring wide = text::widen(line) + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A file or a pipe: UTF-8, with the line end a Windows program writes.
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

bool console_closes_with_program() {
  DWORD ids[2];
  // Only this process on its console: nobody started it from a prompt.
  return GetConsoleProcessList(ids, 2) == 1;
}

}  // namespace orv::console
