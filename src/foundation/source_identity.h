#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmo {

// The identity key of a source path: absolute and lexically normalised, links not resolved.
// Returns the input unchanged when a step fails.
std::string normalize_source_path(std::string_view path);

// 16 lower-case hexadecimal digits, zero-padded.
std::string format_content_signature(std::uint64_t value);

// FNV-1a 64 over the size, the first min(size, 64 KiB) bytes and, for larger files, the last
// 64 KiB. `signature` is cleared first; `error` (optional) receives the failure text.
bool compute_content_signature(const std::string &path, std::uint64_t size, std::string &signature,
                               std::string *error = nullptr);

// Content signature of the file at a UTF-8 path.
bool probe_source_signature(const std::string &path, std::string &signature,
                            std::string *error = nullptr);

// The same probe under the name the image metadata probe uses.
bool probe_source_metadata(const std::string &path, std::string &signature,
                           std::string *error = nullptr);

} // namespace pelmo
