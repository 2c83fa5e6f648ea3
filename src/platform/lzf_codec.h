#pragma once

// LZF compression of whole blocks, as the page archive stores its members.

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmo::platform {

// Compresses `input`; false when the result would not be smaller than the input.
bool lzf_compress_block(std::string_view input, std::string &out);

// Decompresses `input` into exactly `unpacked_size` bytes; false when the data is corrupt or
// does not unpack to that size.
bool lzf_decompress_block(std::string_view input, std::size_t unpacked_size, std::string &out);

} // namespace pelmo::platform
