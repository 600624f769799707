// SPDX-License-Identifier: Apache-2.0
// The format engine with format and arguments from the input, in the three
// flag words its callers use: 0 (ASCII), 0x2140 (UTF-16, measure) and 0x140
// (UTF-16, write), into buffers of exact size.
//
// Input: [mode] [argument count] [format ... terminator] [argument bytes]
//   mode bit 0     0: the format is bytes, run as ASCII and, widened to code
//                  units, as UTF-16; 1: the format is UTF-16 code units (low
//                  byte first), run as UTF-16 only
//   mode bits 7..1 size of the short buffer (1 to 128 characters)
//   argument count arguments in the list; 0xFF: as many as the format takes
//                  (a shorter list makes the engine read 0, a null pointer)
//   format         up to a zero byte (zero code unit), or the end of input
//   argument bytes consumed in the order the format takes arguments:
//                  integers 8 bytes; "a" and "s" strings a length byte
//                  (0xFF: null pointer) and that many characters; "g" and
//                  "t" a byte (0xFF: null pointer) and the 16-byte record.
//
// Checked: nothing is read or written outside the exact buffers; a write
// into a buffer of measured size + 1 writes exactly the measured count; a
// shorter buffer gets a prefix of the same text, cut after BufferSize - 1
// characters and terminated; an ASCII format gives in ASCII output the low
// bytes of what it gives widened in UTF-16 output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "print/Print.h"

using fuzzsupport::ExactCopy;
using fuzzsupport::Reader;

namespace {

// The largest text compared in full; longer texts are checked in a buffer of
// this size (cut) and through the measured count.
constexpr size_t LongBuffer = 1 << 13;
constexpr size_t MaxFormatUnits = 4096;

enum class ArgKind { Integer, Ascii, Utf16, Guid, Time };

// The kinds of argument the format takes, in order, by the directive
// grammar: flags, digits and "." take nothing, "*" an integer, the
// conversion character its argument; any other character ends the directive
// without one.
std::vector<ArgKind> ArgumentKinds(const std::vector<uint16_t>& Format) {
  std::vector<ArgKind> Kinds;
  for (size_t i = 0; i < Format.size() && Format[i] != 0; ++i) {
    if (Format[i] != '%') continue;
    for (++i; i < Format.size() && Format[i] != 0; ++i) {
      const uint16_t C = Format[i];
      if (C == ' ' || C == '+' || C == '-' || C == ',' || C == '.' || C == 'l' || C == 'L' || (C >= '0' && C <= '9'))
        continue;
      if (C == '*') {
        Kinds.push_back(ArgKind::Integer);
        continue;
      }
      if (C == 'a') Kinds.push_back(ArgKind::Ascii);
      if (C == 's' || C == 'S') Kinds.push_back(ArgKind::Utf16);
      if (C == 'c' || C == 'd' || C == 'u' || C == 'x' || C == 'X' || C == 'p' || C == 'r')
        Kinds.push_back(ArgKind::Integer);
      if (C == 'g') Kinds.push_back(ArgKind::Guid);
      if (C == 't') Kinds.push_back(ArgKind::Time);
      break;
    }
    if (i == Format.size() || Format[i] == 0) break;
  }
  return Kinds;
}

// Argument words and the exactly sized objects their pointers lead to.
struct Arguments {
  std::vector<PrintArg> Words;
  std::vector<std::unique_ptr<uint8_t[]>> Objects;

  uint64_t Own(std::vector<uint8_t> Bytes) {
    Objects.emplace_back(new uint8_t[Bytes.size()]);
    std::memcpy(Objects.back().get(), Bytes.data(), Bytes.size());
    return reinterpret_cast<uint64_t>(Objects.back().get());
  }
};

Arguments BuildArguments(const std::vector<ArgKind>& Kinds, Reader& In) {
  Arguments A;
  for (ArgKind K : Kinds) {
    uint64_t Word = 0;
    switch (K) {
      case ArgKind::Integer: Word = In.U64(); break;
      case ArgKind::Ascii: {
        const uint8_t Length = In.Byte();
        if (Length == 0xFF) break;
        std::vector<uint8_t> S = In.Bytes(Length);
        S.push_back(0);
        Word = A.Own(std::move(S));
        break;
      }
      case ArgKind::Utf16: {
        const uint8_t Length = In.Byte();
        if (Length == 0xFF) break;
        std::vector<uint8_t> S = In.Bytes(2 * size_t(Length));
        if (S.size() % 2 != 0) S.push_back(0);
        S.push_back(0);
        S.push_back(0);
        Word = A.Own(std::move(S));
        break;
      }
      case ArgKind::Guid:
      case ArgKind::Time: {
        static_assert(sizeof(EFI_GUID) == 16 && sizeof(EFI_TIME) == 16);
        if (In.Byte() == 0xFF) break;
        std::vector<uint8_t> R = In.Bytes(16);
        R.resize(16);
        Word = A.Own(std::move(R));
        break;
      }
    }
    A.Words.push_back(PrintArg{Word});
  }
  return A;
}

// One run of the engine into a buffer of exactly Chars characters (UTF-16
// output at an odd address, since the engine stores byte by byte). Returns
// the result and the characters up to the terminator.
struct Output {
  uint64_t Result;
  std::vector<uint16_t> Text;
};

Output Write(size_t Chars, PrintFlags Flags, const void* Format, PrintArgList Args) {
  const bool Wide = (Flags & PRINT_OUT_UTF16) != 0;
  const size_t Bytes = Chars * (Wide ? 2 : 1);
  std::unique_ptr<uint8_t[]> Storage(new uint8_t[Bytes + (Wide ? 1 : 0)]);
  uint8_t* Buffer = Storage.get() + (Wide ? 1 : 0);
  std::memset(Buffer, 0xEE, Bytes);
  Output Out;
  Out.Result = FormatCore(Buffer, Chars, Flags, Format, Args);
  FUZZ_CHECK(Out.Result < Chars);
  for (size_t i = 0; i <= Out.Result; ++i) {
    const uint16_t C = Wide ? uint16_t(Buffer[2 * i] | (Buffer[2 * i + 1] << 8)) : Buffer[i];
    if (i == Out.Result) {
      FUZZ_CHECK(C == 0);  // the terminator right after the text
    } else {
      Out.Text.push_back(C);
    }
  }
  return Out;
}

bool IsPrefix(const std::vector<uint16_t>& Short, const std::vector<uint16_t>& Long) {
  return Short.size() <= Long.size() && std::equal(Short.begin(), Short.end(), Long.begin());
}

// Measures, writes into the exact size and into the short buffer, and checks
// them against each other. Returns the full text when it was written whole.
std::vector<uint16_t> CheckOneWidth(PrintFlags WriteFlags, const void* Format, PrintArgList Args, size_t ShortChars,
                                    uint64_t* Measured) {
  const uint64_t Needed = FormatCore(nullptr, 0, WriteFlags | PRINT_MEASURE_ONLY, Format, Args);
  *Measured = Needed;
  const size_t FullChars = Needed < LongBuffer ? size_t(Needed) + 1 : LongBuffer;
  const Output Full = Write(FullChars, WriteFlags, Format, Args);
  FUZZ_CHECK(Full.Result == (Needed < LongBuffer ? Needed : LongBuffer - 1));
  const Output Short = Write(ShortChars, WriteFlags, Format, Args);
  FUZZ_CHECK(Short.Result == (Needed < ShortChars - 1 ? Needed : ShortChars - 1));
  FUZZ_CHECK(IsPrefix(Short.Text, Full.Text));
  return Full.Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  Reader In(Data, Size);
  const uint8_t Mode = In.Byte();
  const uint8_t Count = In.Byte();
  const bool Utf16Only = (Mode & 1) != 0;
  const size_t ShortChars = 1 + (Mode >> 1);

  std::vector<uint16_t> Units;
  while (!In.Empty() && Units.size() < MaxFormatUnits) {
    const uint16_t U = Utf16Only ? In.U16() : In.Byte();
    if (U == 0) break;
    Units.push_back(U);
  }
  const std::vector<ArgKind> Kinds = ArgumentKinds(Units);
  Arguments Args = BuildArguments(Kinds, In);
  const size_t Given = Count == 0xFF ? Args.Words.size() : std::min<size_t>(Count, Args.Words.size());
  // The list is read only up to Given; an exactly sized copy shows a read
  // past its end.
  std::unique_ptr<PrintArg[]> Words(new PrintArg[Given]);
  if (Given != 0) std::memcpy(Words.get(), Args.Words.data(), Given * sizeof(PrintArg));
  const PrintArgList List{Words.get(), Given};

  // The format itself, exactly sized with its terminator.
  std::vector<uint8_t> Wide;
  for (uint16_t U : Units) {
    Wide.push_back(uint8_t(U));
    Wide.push_back(uint8_t(U >> 8));
  }
  Wide.push_back(0);
  Wide.push_back(0);
  ExactCopy WideFormat(Wide.data(), Wide.size());
  uint64_t WideMeasured = 0;
  const std::vector<uint16_t> WideText =
      CheckOneWidth(PRINT_OUT_UTF16 | PRINT_FMT_UTF16, WideFormat.Data(), List, ShortChars, &WideMeasured);

  if (!Utf16Only) {
    std::vector<uint8_t> Narrow(Units.begin(), Units.end());
    Narrow.push_back(0);
    ExactCopy NarrowFormat(Narrow.data(), Narrow.size());
    uint64_t NarrowMeasured = 0;
    const std::vector<uint16_t> NarrowText = CheckOneWidth(0, NarrowFormat.Data(), List, ShortChars, &NarrowMeasured);
    // Same elements, same count; ASCII output keeps the low byte.
    FUZZ_CHECK(NarrowMeasured == WideMeasured);
    FUZZ_CHECK(NarrowText.size() == WideText.size());
    for (size_t i = 0; i < NarrowText.size(); ++i) FUZZ_CHECK(NarrowText[i] == (WideText[i] & 0xFF));
  }
  return 0;
}
