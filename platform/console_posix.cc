#include <cstdio>

#include "platform/console.h"

namespace orv::console {

void prepare_program() {}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void write_line(Stream stream, std::string_view line) {
  std::FILE* f = stream == Stream::kOut ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

bool console_closes_with_program() { return false; }

}  // namespace orv::console
