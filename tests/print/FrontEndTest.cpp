// SPDX-License-Identifier: Apache-2.0
// FormatUtf16 and FormatAscii: the typed argument pack and the byte size of
// the UTF-16 buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "print/Print.h"

namespace {

// The compile-time check reads a format as the engine does: these are the
// arguments each format takes (tests/print/format-check has the calls that
// must not compile).
static_assert(FormatFits<>("%%|%k|%hd|%i|abc%-5"), "no conversion with an argument");
static_assert(FormatFits<>(u"%5\n|a\r\nb"), "line breaks take none");
// The order is width, precision, then the text itself.
static_assert(FormatFits<UINT32, UINT64, const CHAR8*>("%-*.*a"), "each star takes one");
static_assert(FormatFits<INT32>("abc%*"), "a star before the end still takes its argument");
// Integers of 32 bits or fewer go without l, and a bool is accepted by "%d".
static_assert(FormatFits<INT32, UINT16, UINT8, bool>("%-05d|%,08u|%+x|%d"));
static_assert(FormatFits<INT64, UINT64, UINT64>("%ld %Lu %016lx"));
static_assert(!FormatFits<UINT32>("%lu") && !FormatFits<UINT64>("%u"), "l and 64 bits go together");
// An address or a 64-bit integer fits p without an l; a 32-bit integer does not.
static_assert(FormatFits<const VOID*>("%p") && FormatFits<UINT64>("%p") && !FormatFits<UINT32>("%p"));
static_assert(FormatFits<CHAR16, UINT32>(u"%c%c") && !FormatFits<UINT64>(u"%c"));
static_assert(FormatFits<const EFI_GUID*, EFI_TIME*, EFI_STATUS>(u"%40g|%t|%-20r"));
static_assert(FormatFits<decltype(nullptr), decltype(nullptr), decltype(nullptr), decltype(nullptr)>("%a%s%g%t"));
// Conversion r wants a status type, so a signed 64-bit integer is refused although it has the same
// size.
static_assert(!FormatFits<INT64>("%r") && !FormatFits<const EFI_GUID*>("%t") && !FormatFits<const CHAR8*>("%s"));
static_assert(!FormatFits<UINT32>("") && !FormatFits<>("%d"), "too many, too few");

TEST(FormatUtf16, EisaIdText) {
  CHAR16 Buffer[11];
  std::memset(Buffer, 0xEE, sizeof Buffer);
  // The 22 bytes are 11 characters, enough for the seven of the text and a terminator.
  EXPECT_EQ(FormatUtf16(Buffer, 22, u"%c%c%c%04X", u'P', u'N', u'P', 0x0A03), 7u);
  EXPECT_EQ(std::u16string(Buffer), u"PNP0A03");
}

TEST(FormatUtf16, SizeInBytesOddSizeLosesItsLastByte) {
  CHAR16 Buffer[8];
  std::memset(Buffer, 0xEE, sizeof Buffer);
  // Nine bytes round down to four characters: three of text and the terminator.
  EXPECT_EQ(FormatUtf16(Buffer, 9, u"%c%c%c%04X", u'P', u'N', u'P', 0x0A03), 3u);
  EXPECT_EQ(std::u16string(Buffer), u"PNP");
  EXPECT_EQ(reinterpret_cast<UINT8*>(Buffer)[8], 0xEE) << "the ninth byte is not used";
  EXPECT_EQ(FormatUtf16(Buffer, 1, u"x"), 0u) << "less than one character: rejected";
  // The P is left from the call before, so the rejected call did not even store a terminator.
  EXPECT_EQ(Buffer[0], u'P');
}

// Narrow arguments keep their value when widened: an INT8 of -1 prints as -1, while a UINT16 of
// 0xFFFF prints as 65535 and not as a negative number.
TEST(FormatAscii, TypedArguments) {
  CHAR8 Buffer[128];
  const INT8 MinusOne8 = -1;
  const UINT16 Word = 0xFFFF;
  const INT64 Big = -5000000000LL;
  const UINT64 Ones = ~UINT64(0);
  const CHAR16 Wide[] = u"w";
  // A scoped enum has no implicit conversion to an integer, so the front end has to go through its
  // underlying type, and the sign must survive that step.
  enum class Small : INT16 { Negative = -3 };
  EXPECT_EQ(FormatAscii(Buffer, sizeof Buffer, "%d %u %ld %lx %d %s %a %c %d", MinusOne8, Word, Big, Ones,
                        Small::Negative, Wide, "n", 'c', true),
            48u);
  EXPECT_STREQ(Buffer, "-1 65535 -5000000000 FFFFFFFFFFFFFFFF -3 w n c 1");
}

TEST(FormatAscii, PointersAndNull) {
  CHAR8 Buffer[64];
  const CHAR8* NullText = nullptr;
  // A typed null pointer and a bare nullptr print the same text. The count is 13 + 1 + 13 + 1 + 8
  // = 36, since p adds no leading zeros without a width.
  EXPECT_EQ(FormatAscii(Buffer, sizeof Buffer, "%a|%a|%p", NullText, nullptr,
                        reinterpret_cast<const VOID*>(UINTN(0xFD000000))),
            36u);
  EXPECT_STREQ(Buffer, "<null string>|<null string>|FD000000");
}

TEST(FormatAscii, MissingArgumentsReadAsZeroOrNull) {
  CHAR8 Buffer[64];
  // A literal with too few arguments does not compile; a runtime format is
  // not checked, and the engine reads what is missing as 0.
  EXPECT_EQ(FormatAscii(Buffer, sizeof Buffer, RuntimeFormat("%d|%a|%g|%t|%r"), 9), 47u);
  EXPECT_STREQ(Buffer, "9|<null string>|<null guid>|<null time>|Success");
}

TEST(FormatAscii, CutsAndRejectsLikeTheEngine) {
  CHAR8 Buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(FormatAscii(Buffer, 4, "%d", 12345), 3u);
  EXPECT_STREQ(Buffer, "123");
  EXPECT_EQ(FormatAscii(Buffer, 0, "%d", 1), 0u);
  EXPECT_EQ(FormatAscii(nullptr, 4, "%d", 1), 0u);
  // Both rejected calls leave the earlier text in place, so a result of 0 does not mean that the
  // buffer holds an empty text.
  EXPECT_STREQ(Buffer, "123");
}

}  // namespace
