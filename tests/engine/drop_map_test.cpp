/*
 * Tests DropMap's sizing rules through its fields and two calls. allocate() sets data to width
 * times height zero bytes, replacing whatever was there. check_drop_map_size() throws
 * std::length_error once the product passes 2^31. A failed allocate() leaves the old bytes alone.
 */
#include "engine/drop_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace pelmo {
namespace {

TEST(DropMap, AllocateZeroFillsWidthTimesHeight) {
  DropMap map;
  map.width = 7;
  map.height = 3;
  map.allocate();
  EXPECT_EQ(map.data, std::vector<std::uint8_t>(21, 0));
  // Refilling with level 3 and allocating again shows that allocate() clears old levels rather
  // than only resizing.
  map.data.assign(21, 3);
  map.allocate();
  EXPECT_EQ(map.data, std::vector<std::uint8_t>(21, 0));
}

TEST(DropMap, EmptySidesGiveEmptyData) {
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}, std::pair{0u, 0u}}) {
    DropMap map;
    map.width = w;
    map.height = h;
    map.data.assign(4, 1);
    map.allocate();
    EXPECT_TRUE(map.data.empty());
  }
}

TEST(DropMap, CapIsTwoGibibytes) {
  EXPECT_NO_THROW(check_drop_map_size(65536, 32768)); // exactly 2^31
  EXPECT_NO_THROW(check_drop_map_size(1, 2147483648ULL));
  // With one side 0 the product is 0, so even the largest other side passes.
  EXPECT_NO_THROW(check_drop_map_size(0, ~0ULL));
  for (const auto &size :
       {std::pair{2147483649ULL, 1ULL}, std::pair{65536ULL, 32769ULL}, std::pair{~0ULL, ~0ULL}}) {
    EXPECT_THAT([&] { check_drop_map_size(size.first, size.second); },
                ::testing::ThrowsMessage<std::length_error>(
                    ::testing::StrEq("DropMap: allocation exceeds 2 GiB cap")))
        << size.first << " x " << size.second;
  }

  DropMap map;
  map.width = 2147483649u; // one byte more than the cap
  map.height = 1;
  map.data.assign(3, 2);
  EXPECT_THROW(map.allocate(), std::length_error);
  // The throw happens before data is touched, so the three old bytes survive.
  EXPECT_EQ(map.data, std::vector<std::uint8_t>(3, 2));
}

} // namespace
} // namespace pelmo
