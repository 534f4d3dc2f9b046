#include "app/win32/build_info.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

namespace orv::app::win32 {

namespace {

// Little-endian WORD and DWORD at `at`, read without alignment.
unsigned word_at(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t dword_at(std::string_view b, std::size_t at) {
  return word_at(b, at) | static_cast<std::uint32_t>(word_at(b, at + 2)) << 16;
}

}  // namespace

std::string version_from_resource(std::string_view block) {
  // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO"
  // in UTF-16 with its null, padding to 32 bits, then VS_FIXEDFILEINFO.
  static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
  constexpr std::size_t kHeader = 6;
  constexpr std::size_t kFixedSize = 13 * 4;
  if (block.size() < kHeader) return {};
  const std::size_t length = word_at(block, 0);
  if (length < kHeader || length > block.size()) return {};
  block = block.substr(0, length);
  std::size_t at = kHeader;
  for (std::size_t i = 0; i < std::size(kKey); ++i, at += 2) {
    if (at + 2 > block.size() || word_at(block, at) != static_cast<unsigned>(kKey[i])) return {};
  }
  at = (at + 3) & ~std::size_t{3};
  if (word_at(block, 2) < kFixedSize || at + kFixedSize > block.size()) return {};
  if (dword_at(block, at) != VS_FFI_SIGNATURE) return {};
  const std::uint32_t ms = dword_at(block, at + 8);
  const std::uint32_t ls = dword_at(block, at + 12);
  std::string out = std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls));
  if (LOWORD(ls) != 0) out += "." + std::to_string(LOWORD(ls));
  return out;
}

std::string module_version(HMODULE module) {
  // Read straight from the resource section: version.dll is not one that
  // Windows always takes from its own folder, so this program does not load it.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (!found) return {};
  DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return {};
  return version_from_resource(std::string_view(static_cast<const char*>(data), size));
}

std::string file_version(const std::filesystem::path& exe) {
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return {};
  std::string out = module_version(module);
  FreeLibrary(module);
  return out;
}

std::string iso_date(const std::string& compiler_date) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (compiler_date.size() != 11 || compiler_date[3] != ' ' || compiler_date[6] != ' ') return compiler_date;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (compiler_date.compare(0, 3, kMonths[i]) == 0) month = i + 1;
  }
  auto digit = [&](size_t i) { return compiler_date[i] >= '0' && compiler_date[i] <= '9'; };
  const bool day_ok = (compiler_date[4] == ' ' || digit(4)) && digit(5);
  const bool year_ok = digit(7) && digit(8) && digit(9) && digit(10);
  if (month == 0 || !day_ok || !year_ok) return compiler_date;
  const int day = (compiler_date[4] == ' ' ? 0 : compiler_date[4] - '0') * 10 + (compiler_date[5] - '0');
  char out[16];
  std::snprintf(out, sizeof out, "%s-%02d-%02d", compiler_date.substr(7, 4).c_str(), month, day);
  return out;
}

}  // namespace orv::app::win32
