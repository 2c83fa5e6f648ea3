/*
 * Compares sha256_digest against fixed hex digests for the empty string and "abc". It then checks
 * that sha256_bytes fills 32 raw bytes whose first and last bytes match that hex text.
 */
#include "foundation/digest.h"

#include <gtest/gtest.h>

namespace pelmo {
namespace {

TEST(Sha256Digest, MatchesKnownDigestsIncludingEmptyInput) {
  EXPECT_EQ(sha256_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_digest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::array<std::uint8_t, 32> bytes{};
  ASSERT_TRUE(sha256_bytes("abc", bytes));
  EXPECT_EQ(bytes[0], 0xba);
  EXPECT_EQ(bytes[31], 0xad);
}

} // namespace
} // namespace pelmo
