// SPDX-License-Identifier: Apache-2.0
// What devpath-text reuses from one input to the next and how it writes
// long texts: the host pool's kept and mapped buffers, hex parsed into one
// vector, results converted into one record, a text handed over without a
// copy, and output written in blocks (a block boundary inside a surrogate
// pair, a bad argument among thousands).
#include <algorithm>
#include <string>
#include <vector>

#include "DevpathTextFixture.h"
#include "devpath/host/HostPool.h"
#include "platform/Services.h"

namespace {

using devpathtest::DevpathTextTool;
using namespace pathbuild;

TEST(HostPoolReuse, BuffersStayDistinctAndCounted) {
  devpathparse::HostPool Pool;
  // Sizes around the kept buffers' limit and around the mapped ones'.
  for (const size_t Size :
       {size_t(0), size_t(6), size_t(512), size_t(1024), size_t(1025), size_t(512) << 10, size_t(3) << 20}) {
    SCOPED_TRACE("size " + std::to_string(Size));
    std::vector<UINT8*> Live;
    for (int i = 0; i < 20; ++i) {
      auto* B = static_cast<UINT8*>(PoolAllocate(Size));
      ASSERT_NE(B, nullptr);
      // Every byte is writable and no other live buffer shares it.
      std::fill(B, B + Size, UINT8(i));
      Live.push_back(B);
    }
    EXPECT_EQ(Pool.Outstanding(), 20u);
    for (size_t i = 0; i < Live.size(); ++i) {
      EXPECT_EQ(std::count(Live.begin(), Live.end(), Live[i]), 1);
      EXPECT_TRUE(std::all_of(Live[i], Live[i] + Size, [&](UINT8 V) { return V == UINT8(i); }));
    }
    // Freed in another order than made, then made again.
    for (size_t i = 0; i < Live.size(); i += 2) PoolFree(Live[i]);
    for (size_t i = 1; i < Live.size(); i += 2) PoolFree(Live[i]);
    EXPECT_EQ(Pool.Outstanding(), 0u);
    auto* Again = static_cast<UINT8*>(PoolAllocate(Size));
    ASSERT_NE(Again, nullptr);
    std::fill(Again, Again + Size, UINT8(0x5A));
    PoolFree(Again);
    EXPECT_EQ(Pool.Outstanding(), 0u);
  }
}

TEST(HostPoolReuse, BuffersMayBeFreedUnderAnotherPool) {
  // The device path parser runs a pool of its own inside the tool's: what
  // one pool handed out is freed while the other is live.
  devpathparse::HostPool Outer;
  VOID* Small = PoolAllocate(40);
  VOID* Large = PoolAllocate(size_t(1) << 20);
  ASSERT_NE(Small, nullptr);
  ASSERT_NE(Large, nullptr);
  {
    devpathparse::HostPool Inner;
    VOID* InnerLarge = PoolAllocate(size_t(1) << 20);
    ASSERT_NE(InnerLarge, nullptr);
    PoolFree(Small);
    PoolFree(Large);
    Small = PoolAllocate(40);
    ASSERT_NE(Small, nullptr);
    Large = InnerLarge;
  }
  PoolFree(Small);
  PoolFree(Large);
}

TEST(ParseHexInto, OneVectorForManyTexts) {
  struct Step {
    const char* Text;
    bool Ok;
    Bytes Want;
  };
  const std::vector<Step> Steps = {
      {"0102030405060708090a0b0c0d0e0f10111213",
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"7fff0400", true, {0x7F, 0xFF, 4, 0}},
      {"zz", false, {}},
      {"0x01 0x02,03:04", true, {1, 2, 3, 4}},
      {"", true, {}},
      {"0", false, {}},
      {"AbCd", true, {0xAB, 0xCD}},
  };
  std::vector<uint8_t> Out;
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Text);
    std::string Error;
    const bool Ok = devpathtext::ParseHexInto(S.Text, Out, &Error);
    EXPECT_EQ(Ok, S.Ok) << Error;
    EXPECT_EQ(Out, S.Want);
    // The allocating form agrees.
    std::string Error2;
    const auto Parsed = devpathtext::ParseHex(S.Text, &Error2);
    EXPECT_EQ(Parsed.has_value(), S.Ok);
    EXPECT_EQ(Error2, S.Ok ? "" : Error);
  }
}

TEST(ParseHexInto, EveryCharacterOfALongTextIsChecked) {
  // 44 digits, read in blocks of 16 and 8 digits and then pair by pair:
  // the characters next to the digits' ranges, bytes above 0x7F and a
  // separator at every position.
  const std::string Digits =
      "02010c00D041030A00000000"
      "01010600001c"
      "7fFF0400";
  std::vector<uint8_t> Want;
  for (size_t i = 0; i < Digits.size(); i += 2) Want.push_back(uint8_t(std::stoi(Digits.substr(i, 2), nullptr, 16)));
  std::vector<uint8_t> Out;
  std::string Error;
  ASSERT_TRUE(devpathtext::ParseHexInto(Digits, Out, &Error)) << Error;
  EXPECT_EQ(Out, Want);
  for (const char Bad : {'/', ':', '@', 'G', '`', 'g', '\x80', '\xB0', '\xE1', '\0'}) {
    for (size_t At = 0; At < Digits.size(); ++At) {
      std::string Text = Digits;
      Text[At] = Bad;
      SCOPED_TRACE("byte " + std::to_string(uint8_t(Bad)) + " at " + std::to_string(At));
      EXPECT_FALSE(devpathtext::ParseHexInto(Text, Out, &Error));
      // The message names the first digit of the pair that holds the
      // character; ':' between two pairs is a separator, after which the
      // digits pair up one off and the last one is left alone.
      const size_t Named = Bad == ':' && At % 2 == 0 ? Digits.size() : At - At % 2 + 1;
      EXPECT_EQ(Error.rfind("character " + std::to_string(Named) + ":", 0), 0u) << Error;
      EXPECT_TRUE(Out.empty());
    }
  }
}

TEST(ConvertSinglePathWith, GivesWhatTheCopyingFormGives) {
  struct PathCase {
    const char* Name;
    Bytes Data;
  };
  const Bytes Short = Node(0x01, 0x01, Body().U8(1));  // a PCI node without its device byte
  const std::vector<PathCase> Cases = {
      {"complete", Path({PciRoot(0), Pci(0x1C, 0), FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")})},
      {"bytes after the end", Concat({Path({Pci(1, 2)}), Bytes{1, 2, 3}})},
      {"no end node", Concat({PciRoot(0), Pci(1, 0)})},
      {"short node", Path({Short, Pci(3, 0)})},
      {"truncated header", Concat({Pci(1, 0), Bytes{0x7F, 0xFF}})},
      {"length below 4", Bytes{1, 1, 2, 0}},
      {"empty", {}},
      {"unpaired surrogate", Path({FilePath(std::u16string(1, char16_t(0xD800)) + u"x")})},
  };
  devpathparse::HostPool Pool;
  devpathtext::PathResult Into, With;
  // One record each for every case, as the tool reuses them.
  for (const PathCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    devpathtext::ConvertSinglePathInto(C.Data, Into);
    int Calls = 0;
    std::u16string Given;
    devpathtext::ConvertSinglePathWith(C.Data, With, [&](std::u16string_view Text) {
      ++Calls;
      Given.assign(Text);
      // The problems are complete when the text is handed over.
      EXPECT_EQ(With.Problems.size(), Into.Problems.size());
    });
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Given, Into.Text);
    const devpathtext::PathResult Fresh = devpathtext::ConvertSinglePath(C.Data);
    EXPECT_EQ(Into.Text, Fresh.Text);
    EXPECT_EQ(Into.Bytes, Fresh.Bytes);
    for (const devpathtext::PathResult* R : {&Into, &With}) {
      EXPECT_EQ(R->Size, Fresh.Size);
      EXPECT_EQ(R->Complete, Fresh.Complete);
      ASSERT_EQ(R->Problems.size(), Fresh.Problems.size());
      for (size_t i = 0; i < Fresh.Problems.size(); ++i) {
        EXPECT_EQ(R->Problems[i].Offset, Fresh.Problems[i].Offset);
        EXPECT_EQ(R->Problems[i].What, Fresh.Problems[i].What);
      }
    }
    EXPECT_TRUE(With.Text.empty());
    EXPECT_TRUE(With.Bytes.empty());
  }
  EXPECT_EQ(Pool.Outstanding(), 0u);
}

TEST(ConvertSinglePathWith, TextsOfEveryLengthAroundABlock) {
  // The text's length is found 8 code units at a time: texts ending at
  // every position of a block, and with a unit above 0x7F before the end.
  devpathparse::HostPool Pool;
  devpathtext::PathResult R;
  for (size_t Length = 0; Length <= 40; ++Length) {
    for (const char16_t Last : {u'z', char16_t(0x20AC), char16_t(0xFF00)}) {
      SCOPED_TRACE("length " + std::to_string(Length) + ", last unit " + std::to_string(unsigned(Last)));
      const std::u16string Name = Length == 0 ? u"" : std::u16string(Length - 1, u'a') + Last;
      const Bytes Data = Path({FilePath(Name)});
      devpathtext::ConvertSinglePathInto(Data, R);
      EXPECT_EQ(R.Text, Name);
      std::u16string Given;
      devpathtext::ConvertSinglePathWith(Data, R, [&](std::u16string_view Text) { Given.assign(Text); });
      EXPECT_EQ(Given, Name);
    }
  }
}

// A file path text long enough to be written in several blocks, with the
// given units where the first block ends: the text before them is 32,767
// units ("a" times 32,000, "/", "b" times 766).
struct BoundaryCase {
  const char* Name;
  std::u16string AtBoundary;
  std::string Shown;
};

TEST_F(DevpathTextTool, LongTextsAreWrittenWholeAcrossBlocks) {
  const std::vector<BoundaryCase> Cases = {
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\\u{d800}x"},
      {"unpaired low surrogate", std::u16string(1, char16_t(0xDC00)), "\\u{dc00}"},
      {"line separator", u"\u2028", "\\u{2028}"},
      {"plain letter", u"z", "z"},
  };
  for (const BoundaryCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes Data = Path({FilePath(std::u16string(32000, u'a')),
                             FilePath(std::u16string(766, u'b') + C.AtBoundary + std::u16string(100, u'c'))});
    const std::string File = Write("long.bin", Data);
    const std::string Want = std::string(32000, 'a') + "/" + std::string(766, 'b') + C.Shown + std::string(100, 'c');
    const devpathtest::ToolRun R = Tool({"--file", File});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Want + "\n");
    // With the node lines the path's line is the same.
    const devpathtest::ToolRun N = Tool({"--nodes", "--file", File});
    EXPECT_EQ(N.Status, 0) << N.Err;
    EXPECT_EQ(N.Out.substr(0, Want.size() + 1), Want + "\n");
  }
}

TEST_F(DevpathTextTool, ThousandsOfArgumentsKeepTheirLines) {
  // More output than one block, and a bad argument (its line empty, its
  // message naming it) after the first block went out.
  const std::string Good = devpathtest::Hex(Path({PciRoot(0), Pci(0x1C, 0)}));
  std::vector<std::string> Args(4000, Good);
  Args[2999] = "7g";
  Args[3499] = devpathtest::Hex(Concat({PciRoot(1), Pci(2, 0)}));  // no end node
  const devpathtest::ToolRun R = Tool(Args);
  EXPECT_EQ(R.Status, 1);
  std::string Want;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (i == 2999)
      Want += "\n";
    else if (i == 3499)
      Want += "PciRoot(0x1)/Pci(0x2,0x0)\n";
    else
      Want += "PciRoot(0x0)/Pci(0x1C,0x0)\n";
  }
  EXPECT_EQ(R.Out, Want);
  EXPECT_NE(R.Err.find("argument 3000"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("argument 3500"), std::string::npos) << R.Err;
}

}  // namespace
