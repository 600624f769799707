// SPDX-License-Identifier: Apache-2.0
// The load-option and efivarfs parsing of devpath-text, and the building of
// load options from device path texts (--encode, --make-load-option).
//
// Input: [mode] [bytes]
//   mode % 8 = 0  the bytes are a load option file named "option.bin"
//                 (bare, or with an attribute prefix found by trial)
//   mode % 8 = 1  the bytes are an efivarfs file Boot0001-<global GUID>
//   mode % 8 = 2  the bytes are an efivars folder: up to six files, each a
//                 name byte (which of BootCurrent, BootOrder, Boot0000,
//                 Boot0001, Boot00FF, a Boot0002 of another GUID, BootNext,
//                 Timeout, DriverOrder, Driver0001, PlatformRecovery0000), a
//                 16-bit length and that many bytes, written into a folder
//                 of our own and read back with ReadEfivars
//   mode % 8 = 3  the bytes are one bare EFI_LOAD_OPTION (ParseLoadOption)
//   mode % 8 = 4  the bytes are a command-line argument of hex digits
//                 (ParseHex), converted as one path when they parse
//   mode % 8 = 5  the bytes are what --make-load-option is given, one line
//                 each: an attribute byte first (the bits of the option's
//                 attributes and category), then the description, then
//                 device path texts, and a line "=HEX" gives the optional
//                 data; the option is built as the tool builds it and read
//                 back, bare and as an efivarfs file
//   mode % 8 = 6  the bytes are an efivars folder whose names come from the
//                 input: up to eight files, each a name length byte, the
//                 name (made a valid file name: no '/', no NUL, not "." or
//                 "..", at most 255 bytes), a 16-bit length and the bytes
//   mode % 8 = 7  as 4
//
// Checked: no read outside the data; every reported offset lies inside the
// file it names; paths and optional data stay inside the option; Malformed
// agrees with the problems; the conversions leave no pool memory behind.
// A built load option reads back to its parts: the attributes, the
// description, one complete path per text, each of the size of its bytes
// and with the converter's text of them, the optional data; a path's hex
// (the --encode output) reads back to its bytes; building fails only when
// the paths pass the 16-bit list length or the description holds a zero
// character. An efivars folder lists only files it holds, lists every file
// named as a load option of the global GUID (Boot####, Driver####,
// SysPrep####, PlatformRecovery#### with upper-case hex digits), each in
// its kind's section with the number of its name, and reports problems and
// warnings of files it holds only.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devpath/host/DevicePathParse.h"
#include "fuzz/CheckingPool.h"
#include "fuzz/FuzzSupport.h"
#include "tools/DevpathText.h"

using fuzzsupport::ExactCopy;
using fuzzsupport::Reader;

namespace {

std::string Folder;

void CheckOption(const devpathtext::LoadOption& L, size_t Base, size_t Size) {
  bool Any = !L.Problems.empty();
  for (const devpathtext::Problem& P : L.Problems) FUZZ_CHECK(P.Offset <= Base + Size);
  size_t Used = 0;
  for (const devpathtext::PathResult& R : L.Paths) {
    FUZZ_CHECK(R.Size <= Size);
    Used += R.Size;
    if (!R.Problems.empty()) Any = true;
    for (const devpathtext::Problem& P : R.Problems) FUZZ_CHECK(P.Offset <= Base + Size);
  }
  FUZZ_CHECK(Used <= Size);
  FUZZ_CHECK(L.OptionalData.size() <= Size);
  FUZZ_CHECK(L.Malformed() == Any);
}

void WriteFile(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  std::ofstream Out(Folder + "/" + Name, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

void ClearFolder() {
  std::error_code Ec;
  for (const auto& E : std::filesystem::directory_iterator(Folder, Ec)) std::filesystem::remove_all(E.path(), Ec);
}

void EfivarsFolder(Reader& In) {
  // clang-format off
  static const char* const Names[] = {
      "BootCurrent-8be4df61-93ca-11d2-aa0d-00e098032b8c", "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c",
      "Boot0000-8be4df61-93ca-11d2-aa0d-00e098032b8c",    "Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c",
      "Boot00FF-8be4df61-93ca-11d2-aa0d-00e098032b8c",    "Boot0002-12345678-9abc-def0-1122-334455667788",
      "BootNext-8be4df61-93ca-11d2-aa0d-00e098032b8c",    "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c",
      "DriverOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", "Driver0001-8be4df61-93ca-11d2-aa0d-00e098032b8c",
      "PlatformRecovery0000-8be4df61-93ca-11d2-aa0d-00e098032b8c",
  };
  // clang-format on
  constexpr size_t NameCount = sizeof(Names) / sizeof(Names[0]);
  ClearFolder();
  std::vector<size_t> Sizes(NameCount, 0);
  for (int i = 0; i < 6 && !In.Empty(); ++i) {
    const size_t Which = In.Byte() % NameCount;
    const std::vector<uint8_t> Bytes = In.Bytes(In.U16());
    WriteFile(Names[Which], Bytes);
    Sizes[Which] = Bytes.size();
  }
  std::string Error;
  const auto Report = devpathtext::ReadEfivars(Folder, &Error);
  FUZZ_CHECK(Report.has_value());
  const auto& Entries = Report->Section(devpathtext::OptionKind::Boot).Entries;
  FUZZ_CHECK(Entries.size() <= 3);
  for (const auto& [File, P] : Report->Problems) {
    bool Known = false;
    for (size_t i = 0; i < NameCount; ++i)
      if (File == Names[i]) {
        Known = true;
        FUZZ_CHECK(P.Offset <= Sizes[i]);
      }
    FUZZ_CHECK(Known);
  }
  const auto& Order = Report->Section(devpathtext::OptionKind::Boot).Order;
  for (const devpathtext::OptionEntry& E : Entries) {
    size_t Size = 0;
    for (size_t i = 0; i < NameCount; ++i)
      if (E.FileName == Names[i]) Size = Sizes[i];
    FUZZ_CHECK(E.ReadError.empty() == (Size >= 4));
    if (Size >= 4) CheckOption(E.Option, 4, Size - 4);
    // An order position names the entry's place in BootOrder.
    if (E.OrderPosition != 0)
      FUZZ_CHECK(Order && E.OrderPosition <= Order->size() && (*Order)[E.OrderPosition - 1] == E.Number);
  }
  if (Sizes[1] >= 4) FUZZ_CHECK(Order && Order->size() == (Sizes[1] - 4) / 2);
}

// A name a folder may hold, made from arbitrary bytes.
std::string FileNameOf(std::vector<uint8_t> Bytes) {
  std::string Name;
  for (uint8_t B : Bytes) Name.push_back(B == '/' || B == 0 ? '_' : char(B));
  if (Name.empty() || Name == "." || Name == "..") Name += "x";
  if (Name.size() > 255) Name.resize(255);
  return Name;
}

bool UpperHex4(std::string_view S) {
  if (S.size() != 4) return false;
  for (char C : S)
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'))) return false;
  return true;
}

void NamedEfivarsFolder(Reader& In) {
  ClearFolder();
  std::map<std::string, size_t> Written;
  for (int i = 0; i < 8 && !In.Empty(); ++i) {
    const std::string Name = FileNameOf(In.Bytes(In.Byte()));
    const std::vector<uint8_t> Bytes = In.Bytes(In.U16());
    WriteFile(Name, Bytes);
    Written[Name] = Bytes.size();
  }
  std::string Error;
  const auto Report = devpathtext::ReadEfivars(Folder, &Error);
  FUZZ_CHECK(Report.has_value());
  for (const auto& [File, P] : Report->Problems) {
    FUZZ_CHECK(Written.count(File) == 1);
    if (P.AtOffset) FUZZ_CHECK(P.Offset <= Written[File]);
  }
  for (const devpathtext::Warning& W : Report->Warnings) FUZZ_CHECK(W.FileName.empty() || Written.count(W.FileName));
  std::set<std::string> Listed;
  for (size_t K = 0; K < devpathtext::OptionKinds; ++K) {
    const auto Kind = devpathtext::OptionKind(K);
    const std::string Prefix = devpathtext::KindInfo(Kind).Prefix;
    for (const devpathtext::OptionEntry& E : Report->Section(Kind).Entries) {
      FUZZ_CHECK(E.Kind == Kind && Written.count(E.FileName) == 1);
      FUZZ_CHECK(Listed.insert(E.FileName).second);
      FUZZ_CHECK(E.FileName.rfind(devpathtext::OptionName(Kind, E.Number) + "-", 0) == 0);
      const size_t Size = Written[E.FileName];
      if (E.ReadError.empty() && Size >= 4) CheckOption(E.Option, 4, Size - 4);
    }
  }
  // Every load option file of the global GUID is listed.
  for (const auto& [Name, Size] : Written) {
    if (!devpathtext::IsEfivarfsName(Name) || devpathtext::EfivarfsGuid(Name) != devpathtext::GlobalVariableGuid)
      continue;
    const std::string Variable = devpathtext::EfivarfsVariable(Name);
    for (size_t K = 0; K < devpathtext::OptionKinds; ++K) {
      const std::string Prefix = devpathtext::KindInfo(devpathtext::OptionKind(K)).Prefix;
      if (Variable.size() == Prefix.size() + 4 && Variable.rfind(Prefix, 0) == 0 &&
          UpperHex4(std::string_view(Variable).substr(Prefix.size())))
        FUZZ_CHECK(Listed.count(Name) == 1);
    }
  }
}

// What --make-load-option does with its arguments, and the option read back.
void BuildAndReadBack(Reader& In) {
  const uint8_t Bits = In.Byte();
  const uint32_t Attributes = (Bits & 0x0B) | (uint32_t(Bits >> 4) << 8);
  const std::vector<uint8_t> Rest = In.Rest();
  std::vector<std::string> Lines;
  std::string Line;
  for (uint8_t B : Rest) {
    if (B == '\n') {
      Lines.push_back(Line);
      Line.clear();
    } else {
      Line.push_back(char(B));
    }
  }
  Lines.push_back(Line);
  size_t BadAt = 0;
  const std::optional<std::u16string> Description = devpathparse::Utf16FromUtf8(Lines[0], &BadAt);
  if (!Description) return;
  std::vector<std::vector<uint8_t>> Paths;
  std::vector<uint8_t> Optional;
  for (size_t i = 1; i < Lines.size(); ++i) {
    if (!Lines[i].empty() && Lines[i][0] == '=') {
      std::string Error;
      const auto Bytes = devpathtext::ParseHex(Lines[i].substr(1), &Error);
      if (!Bytes) return;
      Optional = *Bytes;
      continue;
    }
    devpathparse::ParseError Error;
    const auto Path = devpathparse::ParseDevicePath(std::string_view(Lines[i]), &Error);
    // The tool builds nothing when a path does not parse.
    if (!Path) return;
    // --encode prints the hex of the path, which reads back to it.
    std::string HexError;
    const auto Again = devpathtext::ParseHex(devpathtext::HexBytes(Path->data(), Path->size()), &HexError);
    FUZZ_CHECK(Again && *Again == *Path);
    Paths.push_back(*Path);
  }
  // Nor without a path (an option needs one).
  if (Paths.empty()) return;
  size_t ListBytes = 0;
  for (const auto& P : Paths) ListBytes += P.size();
  const bool ZeroInDescription = Description->find(u'\0') != std::u16string::npos;
  std::string Error;
  const auto Option = devpathtext::BuildLoadOption(Attributes, *Description, Paths, Optional, &Error);
  FUZZ_CHECK(Option.has_value() == (ListBytes <= 0xFFFF && !ZeroInDescription));
  if (!Option) {
    FUZZ_CHECK(!Error.empty());
    return;
  }
  FUZZ_CHECK(Option->size() == 6 + 2 * (Description->size() + 1) + ListBytes + Optional.size());
  const auto ReadBack = [&](const devpathtext::LoadOption& L) {
    FUZZ_CHECK(!L.Malformed());
    FUZZ_CHECK(L.Attributes == Attributes && L.Description == *Description && L.OptionalData == Optional);
    FUZZ_CHECK(L.Paths.size() == Paths.size());
    for (size_t i = 0; i < Paths.size(); ++i) {
      FUZZ_CHECK(L.Paths[i].Complete && L.Paths[i].Size == Paths[i].size());
      FUZZ_CHECK(L.Paths[i].Text == devpathtext::ConvertSinglePath(Paths[i]).Text);
    }
  };
  ExactCopy Copy(Option->data(), Option->size());
  ReadBack(devpathtext::ParseLoadOption(Copy.Data(), Option->size(), 0));
  // As --efivarfs-prefix writes it for a Boot#### file.
  std::vector<uint8_t> File = {0x07, 0, 0, 0};
  File.insert(File.end(), Option->begin(), Option->end());
  size_t Prefix = 99;
  ReadBack(devpathtext::ReadLoadOption(File, std::string("Boot0001-") + devpathtext::GlobalVariableGuid, &Prefix));
  FUZZ_CHECK(Prefix == 4);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char Template[] = "/tmp/devpath-text-fuzz.XXXXXX";
  const char* Made = mkdtemp(Template);
  if (Made == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  Folder = Made;
  std::atexit([] {
    std::error_code Ec;
    std::filesystem::remove_all(Folder, Ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Reader In(Data, Size);
  const uint8_t Mode = In.Byte() & 7;
  fuzzsupport::CheckingPool Pool;
  if (Mode == 5) {
    BuildAndReadBack(In);
  } else if (Mode == 6) {
    NamedEfivarsFolder(In);
  } else if (Mode == 4 || Mode == 7) {
    const std::vector<uint8_t> Text = In.Rest();
    std::string Error;
    const auto Bytes = devpathtext::ParseHex(std::string(Text.begin(), Text.end()), &Error);
    FUZZ_CHECK(Bytes.has_value() != !Error.empty());
    if (Bytes) {
      FUZZ_CHECK(Bytes->size() <= Text.size() / 2);
      const devpathtext::PathResult R = devpathtext::ConvertSinglePath(*Bytes);
      FUZZ_CHECK(R.Size <= Bytes->size());
      for (const devpathtext::Problem& P : R.Problems) FUZZ_CHECK(P.Offset <= Bytes->size());
      FUZZ_CHECK(R.Complete || !R.Problems.empty());
    }
  } else if (Mode == 2) {
    EfivarsFolder(In);
  } else {
    const std::vector<uint8_t> File = In.Rest();
    if (Mode == 3) {
      ExactCopy Copy(File.data(), File.size());
      CheckOption(devpathtext::ParseLoadOption(Copy.Data(), File.size(), 0), 0, File.size());
    } else {
      const std::string Name = Mode == 1 ? "Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c" : "option.bin";
      size_t Prefix = 99;
      const devpathtext::LoadOption L = devpathtext::ReadLoadOption(File, Name, &Prefix);
      FUZZ_CHECK(Prefix == 0 || Prefix == 4);
      FUZZ_CHECK(Prefix <= File.size());
      CheckOption(L, Prefix, File.size() - Prefix);
    }
  }
  FUZZ_CHECK(Pool.Outstanding() == 0);
  FUZZ_CHECK(Pool.Faults().empty());
  return 0;
}
