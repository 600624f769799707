// SPDX-License-Identifier: Apache-2.0
// The map-file readers: lld's map and lld-link's /MAP, written with either
// line ending, give the same names at the same places.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sim/image/ImageSymbols.h"

namespace {

// The section, the object file and GetConfigDatabase all start at 0x1000; a lookup there must give
// the symbol, not the other two.
const char* const LldMap =
    "Address  Size     Align Out     In      Symbol\n"
    "00001000 00003cca  4096 .text\n"
    "00001000 00000039     1         PortPolicy.obj:(.text)\n"
    "00001000 00000000     0                 GetConfigDatabase\n"
    "00003518 00000100     0                 unsigned int __cdecl ReadToken32(unsigned __int64)\n";

// The same two places as in the lld map, here with the load address added: 0x140003518 less
// 0x140000000 is 0x3518.
const char* const PublicMap =
    " PortPolicy\n\n Preferred load address is 0000000140000000\n\n"
    "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
    " 0001:00000000       GetConfigDatabase          0000000140001000     PortPolicy.obj\n"
    " 0001:00002518       ReadToken32                0000000140003518     PortPolicy.obj\n";

// Inserting the carriage return moves the newline to At + 1, so the search resumes at At + 2; a
// step of one would find the same newline again and never end.
std::string WithCrLf(std::string Text) {
  for (size_t At = 0; (At = Text.find('\n', At)) != std::string::npos; At += 2) Text.insert(At, 1, '\r');
  return Text;
}

TEST(ImageSymbols, NamesAndPlacesWhateverTheLineEnding) {
  const struct {
    const char* Case;
    std::string Text;
    bool Lld;
    const char* AtEntry;  // the name at 0x3520
  } Cases[] = {
      {"lld map", LldMap, true, "unsigned int __cdecl ReadToken32(unsigned __int64)"},
      {"lld map, CR LF", WithCrLf(LldMap), true, "unsigned int __cdecl ReadToken32(unsigned __int64)"},
      {"/MAP", PublicMap, false, "ReadToken32"},
      {"/MAP, CR LF", WithCrLf(PublicMap), false, "ReadToken32"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    std::istringstream In(C.Text);
    const sim::ImageSymbols S =
        C.Lld ? sim::ImageSymbols::FromLldMap(In, "m") : sim::ImageSymbols::FromPublicMap(In, "m");
    uint64_t Offset = 0;
    // ReadToken32 starts at 0x3518, so 0x3520 lies 8 bytes into it.
    const char* Name = S.Nearest(0x3520, &Offset);
    ASSERT_NE(nullptr, Name);
    // Comparing the whole name catches a carriage return left at its end.
    EXPECT_EQ(C.AtEntry, std::string(Name));
    EXPECT_EQ(8u, Offset);
    Name = S.Nearest(0x1004, &Offset);
    ASSERT_NE(nullptr, Name);
    EXPECT_EQ("GetConfigDatabase", std::string(Name));
    // 0xFFF is one byte below the lowest symbol, so there is no name to give.
    EXPECT_EQ(nullptr, S.Nearest(0xFFF, &Offset));
  }
}

}  // namespace
