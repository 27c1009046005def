// The bounded cursor: only what lies inside is handed out, fields read where they are named.
#include "format/Cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace tarnwick {
namespace {

// The first eight bytes each hold their index plus one, so a read at a wrong offset or in the
// wrong byte order gives a visibly wrong number.
constexpr std::array<unsigned char, 10> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 0};

TEST(Cursor, HandsOutOnlyWhatLiesInside) {
  const TCursor cursor(kBytes, 100);
  // 1 + kHuge wraps to 0, so a check that added offset and size before comparing would let the
  // last two cases through.
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct TCase {
    std::uint64_t Offset, Size;
    bool Inside;
  };
  for (const TCase c : {TCase{0, 10, true}, TCase{10, 0, true}, TCase{9, 1, true}, TCase{9, 2, false},
                        TCase{11, 0, false}, TCase{1, kHuge, false}, TCase{kHuge, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.Offset) + "+" + std::to_string(c.Size));
    EXPECT_EQ(cursor.At(c.Offset, c.Size).has_value(), c.Inside);
  }
  const std::optional<TCursor> part = cursor.At(4, 4);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Start(), 104u) << "a part knows where it lies in the file";
  EXPECT_EQ(part->U32(0), 0x08070605u);
  // The part has 4 bytes, and four bytes from offset 1 would end at 5. The array does go on there,
  // but the part's own bound counts.
  EXPECT_THROW(part->U32(1), std::logic_error) << "a field past what was taken is the reader's fault";
}

TEST(Cursor, TakesInTurnAndReadsLittleEndianFields) {
  TCursor cursor(kBytes);
  const std::optional<TCursor> first = cursor.Take(4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->U16(0), 0x0201u);
  EXPECT_EQ(first->U32(0), 0x04030201u);
  EXPECT_EQ(cursor.Position(), 4u);
  EXPECT_FALSE(cursor.Take(7)) << "six bytes are left";
  EXPECT_EQ(cursor.Position(), 4u) << "a refused take does not move";
  const std::optional<TCursor> rest = cursor.Take(6);
  ASSERT_TRUE(rest);
  // Offsets count from the start of rest, which is byte 4 of the array: its offset 4 is byte 8,
  // the letter.
  EXPECT_EQ(rest->TextToNul(4, 2), "a");
  EXPECT_EQ(cursor.Left(), 0u);
  EXPECT_EQ(TCursor(kBytes).U64(0), 0x0807060504030201u);
}

}  // namespace
}  // namespace tarnwick
