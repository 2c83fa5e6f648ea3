/*
 * Wraps liblzf's block calls. Each checks that the sizes fit liblzf's unsigned lengths and leaves
 * `out` empty on every failure.
 */
#include "platform/lzf_codec.h"

#include <lzf.h>

namespace pelmo::platform {

bool lzf_compress_block(std::string_view input, std::string &out) {
  out.clear();
  if (input.empty() || input.size() > 0xFFFFFFFFu) {
    return false;
  }
  out.resize(input.size());
  const unsigned written =
      lzf_compress(input.data(), static_cast<unsigned>(input.size()), out.data(),
                   static_cast<unsigned>(out.size() > 1 ? out.size() - 1 : 0));
  if (written == 0) {
    out.clear();
    return false;
  }
  out.resize(written);
  return true;
}

bool lzf_decompress_block(std::string_view input, std::size_t unpacked_size, std::string &out) {
  out.clear();
  if (input.empty() || unpacked_size == 0 || unpacked_size > 0xFFFFFFFFu ||
      input.size() > 0xFFFFFFFFu) {
    return false;
  }
  out.resize(unpacked_size);
  const unsigned written = lzf_decompress(input.data(), static_cast<unsigned>(input.size()),
                                          out.data(), static_cast<unsigned>(unpacked_size));
  // A short result, or 0 for corrupt data or too little room, counts as failure.
  if (written != unpacked_size) {
    out.clear();
    return false;
  }
  return true;
}

} // namespace pelmo::platform
