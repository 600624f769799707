// SPDX-License-Identifier: Apache-2.0
// The parser from text to device paths (devpath/host/DevicePathParse.h).
//
// Input: [mode] [bytes]
//   mode % 3 = 0  the bytes are UTF-8 text
//   mode % 3 = 1  the bytes are UTF-16 text, two bytes a code unit, low
//                 byte first (an odd last byte is dropped)
//   mode % 3 = 2  the bytes are a device path: its text, as the converter
//                 writes it, is the parser's input
// Each text is copied into a buffer of exactly its size.
//
// Checked: no read outside the text; a text that parses gives a well-formed
// path (it converts completely, its End node last) whose text is the text
// it came from, or, for a text holding a full text form, a text that itself
// reads back to exactly itself; a text that does not parse gets an error inside
// the text, worded "expected ..."; the parser takes nothing from the bound
// pool (the target's checking pool).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devpath/DevicePathText.h"
#include "devpath/host/DevicePathParse.h"
#include "fuzz/CheckingPool.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Services.h"

using fuzzsupport::ExactCopy;

namespace {

// The converter's text of a path that must convert completely.
std::u16string TextOf(const std::vector<uint8_t>& Path) {
  DevicePathStop Stop = {};
  CHAR16* Text =
      FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), Path.size(), &Stop);
  FUZZ_CHECK(Text != nullptr);
  FUZZ_CHECK(Stop.Fault == DevicePathComplete);
  FUZZ_CHECK(Stop.Offset == Path.size());
  std::u16string Out(Text);
  PoolFree(Text);
  return Out;
}

// A parsed path's text is the text read, unless that held a full text form
// (fields the converter does not print): then the converter's text of it
// reads to a path whose text is exactly that text.
void CheckText(const std::vector<uint8_t>& Path, const std::u16string& Read) {
  const std::u16string Shown = TextOf(Path);
  if (Shown == Read) return;
  devpathparse::ParseError Error;
  const auto Again = devpathparse::ParseDevicePath(std::u16string_view(Shown), &Error);
  FUZZ_CHECK(Again.has_value());
  FUZZ_CHECK(TextOf(*Again) == Shown);
}

void CheckError(const devpathparse::ParseError& Error, size_t Characters) {
  FUZZ_CHECK(Error.Position <= Characters);
  FUZZ_CHECK(Error.Message.rfind("expected ", 0) == 0);
}

// Parses a UTF-16 text held in exactly its own buffer.
void ParseUtf16(fuzzsupport::CheckingPool& Pool, const std::u16string& Text) {
  ExactCopy Copy(Text.data(), Text.size() * sizeof(char16_t));
  const std::u16string_view View(reinterpret_cast<const char16_t*>(Copy.Data()), Text.size());
  const uint64_t Calls = Pool.AllocationCalls();
  devpathparse::ParseError Error;
  const auto Path = devpathparse::ParseDevicePath(View, &Error);
  FUZZ_CHECK(Pool.AllocationCalls() == Calls);
  if (Path) {
    CheckText(*Path, Text);
  } else {
    CheckError(Error, Text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  fuzzsupport::CheckingPool Pool;
  const uint8_t Mode = Data[0] % 3;
  const uint8_t* Rest = Data + 1;
  const size_t RestSize = Size - 1;
  if (Mode == 0) {
    ExactCopy Copy(Rest, RestSize);
    const std::string_view Text(reinterpret_cast<const char*>(Copy.Data()), RestSize);
    const uint64_t Calls = Pool.AllocationCalls();
    devpathparse::ParseError Error;
    const auto Path = devpathparse::ParseDevicePath(Text, &Error);
    FUZZ_CHECK(Pool.AllocationCalls() == Calls);
    if (Path) {
      size_t BadAt = 0;
      const auto Wide = devpathparse::Utf16FromUtf8(Text, &BadAt);
      FUZZ_CHECK(Wide.has_value());
      CheckText(*Path, *Wide);
    } else {
      CheckError(Error, RestSize);
      FUZZ_CHECK(!devpathparse::DescribeError(Text, Error).empty());
    }
  } else if (Mode == 1) {
    std::u16string Text;
    for (size_t i = 0; i + 1 < RestSize; i += 2) Text.push_back(char16_t(Rest[i] | (Rest[i + 1] << 8)));
    ParseUtf16(Pool, Text);
  } else {
    ExactCopy Copy(Rest, RestSize);
    CHAR16* Text =
        FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Copy.Data()), RestSize, nullptr);
    FUZZ_CHECK(Text != nullptr);
    const std::u16string Converted(Text);
    PoolFree(Text);
    ParseUtf16(Pool, Converted);
  }
  FUZZ_CHECK(Pool.Outstanding() == 0);
  FUZZ_CHECK(Pool.Faults().empty());
  return 0;
}
