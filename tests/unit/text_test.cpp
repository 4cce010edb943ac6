/*
 * Checks small shared helpers: chained CRC-32 updates, how two exit codes merge, array growth, the
 * paired narrow and wide strings of a string list, and UTF-8 to UTF-16 conversion.
 */
#include "sys/text.h"

#include <gtest/gtest.h>

#include "crypto/crc32.h"
#include "sys/error.h"

TEST(Crc32, KnownValuesAndPiecewiseFeeding) {
  EXPECT_EQ(crc32_of("abc", 3), 0x352441C2u);
  EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
  uint8_t data[1000];
  for (int i = 0; i < 1000; ++i) data[i] = uint8_t(i * 7 + 3);
  uint32_t whole = crc32_update(0xFFFFFFFFu, data, sizeof data);
  // Feeding the data in three pieces ending at offset, split and the end must give the one-pass
  // value; split 1 with offset 5, for example, feeds 5, then 0, then 995 bytes.
  for (size_t split : {1u, 3u, 7u, 8u, 9u, 500u, 999u}) {
    for (size_t offset : {0u, 1u, 5u}) {
      uint32_t c = crc32_update(0xFFFFFFFFu, data, offset);
      c = crc32_update(c, data + offset, split > offset ? split - offset : 0);
      c = crc32_update(c, data + (split > offset ? split : offset),
                       sizeof data - (split > offset ? split : offset));
      EXPECT_EQ(c, whole) << split << " " << offset;
    }
  }
}

TEST(ExitCode, MergeRule) {
  struct Case {
    int first, second, expected;
  } cases[] = {{1, 3, 3}, {3, 1, 3}, {1, 2, 2}, {3, 2, 3}, {9, 3, 3}, {0, 255, 255}, {1, 255, 1}, {2, 1, 2}};
  for (const auto& c : cases) {
    ErrorState errors;
    errors.set(c.first);
    errors.set(c.second);
    EXPECT_EQ(errors.code(), c.expected) << c.first << " then " << c.second;
  }
}

TEST(GrowArray, GrowthRule) {
  // Growth starts at 32 and never goes below the request: asking for 100 from 0 gives exactly 100.
  EXPECT_EQ(grow_capacity(0, 1), 32u);
  EXPECT_EQ(grow_capacity(100, 101), 157u);
  EXPECT_EQ(grow_capacity(0, 100), 100u);
  ByteArray a;
  a.grow(1);
  EXPECT_EQ(a.capacity(), 32u);
  EXPECT_EQ(a.length(), 1u);
}

TEST(StringList, TwinsFollowInsertionOrder) {
  StringList list;
  list.add_string("x", u"X");
  list.add_string("y");
  const char* n;
  const char16_t* w;
  ASSERT_TRUE(list.next_string(&n, &w));
  EXPECT_STREQ(n, "x");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], u'X');
  ASSERT_TRUE(list.next_string(&n, &w));
  EXPECT_STREQ(n, "y");
  EXPECT_EQ(w, nullptr);
  EXPECT_FALSE(list.next_string(&n, &w));
}

TEST(Utf8ToWide, StopsAtMalformedInputAndRespectsRoom) {
  char16_t out[8];
  utf8_to_wide("\x80zz", out, 8);
  EXPECT_EQ(out[0], 0);
  utf8_to_wide("\xF0\x9F\x98\x80", out, 8);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(out[2], 0);
  utf8_to_wide("abc", out, 2);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], 0);
}
