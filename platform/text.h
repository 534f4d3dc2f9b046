// UTF-8 is the program's text everywhere; wide strings exist only at OS calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::text {

// UTF-8 to wchar_t text (UTF-16 on Windows). Invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
// wchar_t text back to UTF-8. Lone surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace orv::text

namespace orv::text {

// Strips white space at both ends: ASCII blanks and controls, and Unicode
// spaces such as U+3000 and U+00A0.
std::string trim(std::string_view s);

// Characters, not bytes, of UTF-8 text.
std::size_t count_chars(std::string_view utf8);

// ASCII letters to upper case; other characters unchanged.
std::string to_upper_ascii(std::string_view s);

}  // namespace orv::text
