#pragma once

// Stateless text and path helpers. None of them logs or throws on bad input: a failed
// conversion gives an empty text, the path helpers fall back to their input.

#include <filesystem>
#include <string>

namespace pelmo {

// UTF-16 text is held in std::u16string. Every converter reads its input only up to the first
// NUL character.
std::u16string utf8_to_utf16_strict(const std::string &text);
std::string utf16_to_utf8_strict(const std::u16string &text);
// Lenient forms: ill-formed input becomes U+FFFD.
std::u16string utf8_to_utf16(const std::string &text);
std::string utf16_to_utf8(const std::u16string &text);

bool is_valid_utf8(const std::string &text);
// True when the text holds a byte sequence typical of text decoded with the wrong character set.
bool has_mojibake_markers(const std::string &text);

std::string trim(std::string text);
std::string ascii_lower(std::string text);

// Code page 65001 (UTF-8) and 0 (the system code page, UTF-8 here); other code pages fail.
std::u16string multibyte_to_wide(const std::string &text, unsigned code_page);

// The name a user sees: the text after the last slash; a backslash is an ordinary character in
// a Linux name.
std::string file_name_from_path(const std::string &path);
// For paths written on either platform (stored settings): the text after the last slash or
// backslash.
std::string portable_file_name(const std::string &path);
// Absolute, lexically normalised form of a UTF-8 path; the input unchanged on any error.
std::string absolute_path_utf8(const std::string &path);
// The current working folder; throws std::filesystem::filesystem_error when it cannot be read.
std::filesystem::path current_directory_path();

// "0" for 0, else "error=<code>" and " (<system message>)" for an errno value.
std::string format_system_error(int error_code);

// Path from UTF-8 text; throws std::invalid_argument when the text is not valid UTF-8.
std::filesystem::path path_from_utf8(const std::string &text);

} // namespace pelmo
