#pragma once

#include <string>

namespace pelmo {

// Identity of a source file for the compositor caches: normalized path, size, last-write time
// and content signature, so that a file rewritten during a RIP is never taken for its old self.
struct SourceSignature {
  std::string text;
  bool valid = false; // size and last-write time were read
};

SourceSignature source_signature(const std::string &path);

} // namespace pelmo
