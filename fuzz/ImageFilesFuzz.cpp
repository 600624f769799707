// SPDX-License-Identifier: Apache-2.0
// The files that come with a driver image: the FFS file that wraps it
// (ReadFfsFile) and the linker's map files that name its functions
// (ImageSymbols::FromLldMap, FromPublicMap).
//
// Input: [mode] [bytes]
//   mode % 4 = 0  the bytes are an FFS file as it is
//   mode % 4 = 1  the bytes are an FFS file whose header the target makes
//                 right first (size, type, state, both checksums by the
//                 file's attributes; the large-file bit cleared), so that
//                 mutations reach the sections; mode & 4 sets
//                 FFS_ATTRIB_CHECKSUM, mode & 8 stores the state inverted
//   mode % 4 = 2  the bytes are an lld map (PortPolicy.lldmap)
//   mode % 4 = 3  the bytes are an lld-link /MAP file (PortPolicy.map)
//
// Checked for an FFS file: it is refused with an ImageError that names the
// file and an offset inside it, or it is one the dispatcher may trust and
// the reader gives back what it holds: the header sums to zero, the size is
// the file's, the type is a driver's, the state a valid file's, the file
// checksum agrees with the attributes; the sections lie in file order, on
// 4 bytes, inside the file, with at most 3 bytes of padding between them and
// none after the last; each section's type and size are those of its
// header; exactly one is PE32, and the image is exactly that section's data
// (starting on 8 bytes, not empty); a user-interface name is the section's
// UTF-16 text without its terminator; a dependency expression ends in END.
// For a map: every symbol lies at or below the RVA asked for, the symbol at
// a symbol's own RVA is found at offset 0, a symbol name is text of one
// line (not empty, no line feed; what else it holds is escaped where it is
// printed), and the two formats' own
// rules hold (an lld map's symbols come from lines under its header, a
// /MAP file's from lines after its load address).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "sim/image/FfsFile.h"
#include "sim/image/ImageSymbols.h"

namespace {

constexpr uint32_t HeaderSize = 24;

uint32_t U24(const std::vector<uint8_t>& B, size_t At) { return B[At] | B[At + 1] << 8 | uint32_t(B[At + 2]) << 16; }

// The header of File made right: size, type, state and checksums.
void MakeHeaderRight(std::vector<uint8_t>& File, uint8_t Mode) {
  if (File.size() < HeaderSize) File.resize(HeaderSize, 0);
  if (File.size() > 0xFFFFFF) File.resize(0xFFFFFF);
  const size_t Size = File.size();
  File[18] = sim::FfsFileTypeDriver;
  File[19] = uint8_t((File[19] & ~(0x01 | sim::FfsAttribChecksum)) | ((Mode & 4) ? sim::FfsAttribChecksum : 0));
  File[20] = uint8_t(Size), File[21] = uint8_t(Size >> 8), File[22] = uint8_t(Size >> 16);
  File[23] = (Mode & 8) ? 0xF8 : 0x07;
  File[16] = 0;
  File[17] = 0;
  uint8_t Sum = 0;
  for (size_t i = 0; i < HeaderSize; ++i)
    if (i != 17 && i != 23) Sum = uint8_t(Sum + File[i]);
  File[16] = uint8_t(0x100 - Sum);
  if (Mode & 4) {
    uint8_t Data = 0;
    for (size_t i = HeaderSize; i < Size; ++i) Data = uint8_t(Data + File[i]);
    File[17] = uint8_t(0x100 - Data);
  } else {
    File[17] = 0xAA;
  }
}

void CheckFfs(const std::vector<uint8_t>& File) {
  const std::string Name = "fuzz.ffs";
  sim::FfsFile F;
  try {
    F = sim::ReadFfsFile(File, Name);
  } catch (const sim::ImageError& E) {
    const std::string Message = E.what();
    const std::string Lead = Name + ": FFS file, offset 0x";
    FUZZ_CHECK(Message.compare(0, Lead.size(), Lead) == 0);
    const size_t Offset = std::stoull(Message.substr(Lead.size()), nullptr, 16);
    FUZZ_CHECK(Offset <= File.size());
    return;
  }
  // The header.
  FUZZ_CHECK(File.size() >= HeaderSize && F.Size == File.size());
  uint8_t Sum = 0;
  for (size_t i = 0; i < HeaderSize; ++i)
    if (i != 17 && i != 23) Sum = uint8_t(Sum + File[i]);
  FUZZ_CHECK(Sum == 0);
  FUZZ_CHECK(F.Type == sim::FfsFileTypeDriver && File[18] == F.Type);
  FUZZ_CHECK(F.State == 0x07 || F.State == 0xF8);
  FUZZ_CHECK((F.Attributes & 0x01) == 0);
  if (F.Attributes & sim::FfsAttribChecksum) {
    uint8_t Data = File[17];
    for (size_t i = HeaderSize; i < File.size(); ++i) Data = uint8_t(Data + File[i]);
    FUZZ_CHECK(Data == 0);
  } else {
    FUZZ_CHECK(File[17] == 0xAA);
  }
  // The sections.
  size_t End = HeaderSize, Pe32 = 0, Interfaces = 0;
  for (const sim::FfsSection& S : F.Sections) {
    FUZZ_CHECK(S.Offset % 4 == 0 && S.Offset >= End && S.Offset - End < 4);
    FUZZ_CHECK(S.Size >= 4 && S.Size <= File.size() - S.Offset);
    FUZZ_CHECK(S.Size == U24(File, S.Offset) && S.Type == File[S.Offset + 3]);
    const size_t Data = S.Offset + 4;
    if (S.Type == sim::FfsSectionPe32) {
      ++Pe32;
      FUZZ_CHECK(F.Pe32Offset == Data && Data % 8 == 0 && S.Size > 4);
      FUZZ_CHECK(F.Pe32 == std::vector<uint8_t>(File.begin() + Data, File.begin() + S.Offset + S.Size));
    } else if (S.Type == sim::FfsSectionUserInterface) {
      ++Interfaces;
      std::u16string Text;
      for (size_t At = Data; At + 1 < S.Offset + S.Size; At += 2)
        Text.push_back(char16_t(File[At] | File[At + 1] << 8));
      FUZZ_CHECK(!Text.empty() && Text.back() == 0);
      Text.pop_back();
      FUZZ_CHECK(Text == F.UserInterface);
    }
    End = S.Offset + S.Size;
  }
  FUZZ_CHECK(File.size() >= End && File.size() - End < 4);
  FUZZ_CHECK(Pe32 == 1 && Interfaces <= 1);
  if (!F.Depex.empty()) FUZZ_CHECK(F.Depex.back().Opcode == 0x08);
}

std::vector<std::string_view> Lines(std::string_view Text) {
  std::vector<std::string_view> Out;
  while (!Text.empty()) {
    const size_t Cut = Text.find('\n');
    Out.push_back(Text.substr(0, Cut));
    if (Cut == std::string_view::npos) break;
    Text.remove_prefix(Cut + 1);
  }
  return Out;
}

void CheckMap(std::string_view Text, bool Lld) {
  std::istringstream In{std::string(Text)};
  const sim::ImageSymbols Symbols =
      Lld ? sim::ImageSymbols::FromLldMap(In, "fuzz.lldmap") : sim::ImageSymbols::FromPublicMap(In, "fuzz.map");
  FUZZ_CHECK(Symbols.Source() == (Lld ? "fuzz.lldmap" : "fuzz.map"));
  const std::vector<std::string_view> All = Lines(Text);
  FUZZ_CHECK(Symbols.Size() <= All.size());
  uint64_t Offset = 0;
  FUZZ_CHECK((Symbols.Nearest(std::numeric_limits<uint64_t>::max(), &Offset) != nullptr) == !Symbols.Empty());
  // Where the format allows a symbol line at all: an lld map's lines after
  // the header that names the columns, a /MAP file's after the load address.
  size_t First = All.size();
  for (size_t i = 0; i < All.size(); ++i) {
    const std::string_view L = All[i];
    if (Lld ? (L.rfind("Address", 0) == 0 && L.find("Symbol") != std::string_view::npos)
            : L.find("Preferred") != std::string_view::npos) {
      First = i + 1;
      break;
    }
  }
  if (First >= All.size()) FUZZ_CHECK(Symbols.Empty());
  // Probe RVAs written in the text: every hexadecimal word of up to 16 digits.
  for (std::string_view L : All) {
    size_t At = 0;
    while (At < L.size()) {
      while (At < L.size() && !std::isxdigit(static_cast<unsigned char>(L[At]))) ++At;
      size_t To = At;
      while (To < L.size() && std::isxdigit(static_cast<unsigned char>(L[To]))) ++To;
      if (To > At && To - At <= 16) {
        const uint64_t Rva = std::stoull(std::string(L.substr(At, To - At)), nullptr, 16);
        const char* Name = Symbols.Nearest(Rva, &Offset);
        if (Name != nullptr) {
          const std::string_view N(Name);
          FUZZ_CHECK(Offset <= Rva);
          FUZZ_CHECK(N.find('\n') == std::string_view::npos);
          // A name is read up to its first zero byte.
          if (Text.find('\0') == std::string_view::npos) FUZZ_CHECK(!N.empty());
          FUZZ_CHECK(Text.find(N) != std::string_view::npos);
          uint64_t Again = 99;
          FUZZ_CHECK(Symbols.Nearest(Rva - Offset, &Again) != nullptr && Again == 0);
        }
      }
      At = To;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t Mode = Data[0];
  std::vector<uint8_t> Bytes(Data + 1, Data + Size);
  switch (Mode % 4) {
    case 0: CheckFfs(Bytes); break;
    case 1:
      MakeHeaderRight(Bytes, Mode);
      CheckFfs(Bytes);
      break;
    default:
      CheckMap(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()), Mode % 4 == 2);
      break;
  }
  return 0;
}
