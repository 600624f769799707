// SPDX-License-Identifier: Apache-2.0
// The load-option and efivarfs parsing of devpath-text.
//
// Input: [mode] [bytes]
//   mode & 3 = 0  the bytes are a load option file named "option.bin"
//                 (bare, or with an attribute prefix found by trial)
//   mode & 3 = 1  the bytes are an efivarfs file Boot0001-<global GUID>
//   mode & 3 = 2  the bytes are an efivars folder: up to six files, each a
//                 name byte (which of BootCurrent, BootOrder, Boot0000,
//                 Boot0001, Boot00FF, a Boot0002 of another GUID, BootNext,
//                 Timeout, DriverOrder, Driver0001, PlatformRecovery0000), a
//                 16-bit length and that many bytes, written into a folder
//                 of our own and read back with ReadEfivars
//   mode & 3 = 3  the bytes are one bare EFI_LOAD_OPTION (ParseLoadOption)
//   mode & 4      instead, the bytes are a command-line argument of hex
//                 digits (ParseHex), converted as one path when they parse
//
// Checked: no read outside the data; every reported offset lies inside the
// file it names; paths and optional data stay inside the option; Malformed
// agrees with the problems; the conversions leave no pool memory behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "sim/firmware/Firmware.h"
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
  std::error_code Ec;
  for (const auto& E : std::filesystem::directory_iterator(Folder, Ec)) std::filesystem::remove(E.path(), Ec);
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
  sim::Firmware Fw;
  Fw.Bind();
  if (Mode & 4) {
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
  FUZZ_CHECK(Fw.Pool().Outstanding() == 0);
  FUZZ_CHECK(Fw.Pool().Faults().empty());
  return 0;
}
