// SPDX-License-Identifier: Apache-2.0
// The format engine. One pass over the format: each element is parsed into an
// Element (flags, width, precision, prefix and the text to emit), then emitted
// through a writer. The format reader (bytes or UTF-16 code units) and the
// writer (bytes, UTF-16 code units, or counting only) are template
// parameters; parsing and conversion are the same code for every combination.
//
// Two builds of the same loop:
// - the host build instantiates it for each reader/writer pairing (six
//   copies), with the number conversion and the emission forced inline,
//   where speed counts;
// - the compact build (the firmware image, and PORTPOLICY_PRINT_COMPACT on
//   the host so that the tests cover it) instantiates it once, with a reader
//   whose step and a writer whose character size are chosen at run time,
//   where size counts.
#include "print/FormatState.h"
#include "print/Print.h"

using namespace print_detail;

#if defined(PORTPOLICY_IMAGE) || defined(PORTPOLICY_PRINT_COMPACT)
#define PRINT_COMPACT 1
#define PRINT_HOT_INLINE inline
#else
#define PRINT_COMPACT 0
#define PRINT_HOT_INLINE [[gnu::always_inline]] inline
#endif

namespace {

constexpr CHAR8 NullStringText[] = "<null string>";
constexpr UINT8 CrLfText[] = {'\r', '\n', 0};
constexpr UINT8 CrText[] = {'\r', 0};
constexpr UINT8 EmptyText[] = {0};

static_assert(sizeof(HexDigitSet) == 17, "sixteen digits and the terminator");
// A leading zero byte and at most 20 decimal digits (2^64 - 1) must fit.
static_assert(ValueTextSize >= 1 + 20, "ValueText holds the digits of any 64-bit value");

// Reads a 16-bit code unit low byte first, so strings need no alignment.
inline UINT16 LoadUnit(const UINT8* P) { return UINT16(P[0] | (UINT16(P[1]) << 8)); }

#if !PRINT_COMPACT
struct AsciiFormat {
  static constexpr UINTN Step = 1;
  static UINT16 At(const UINT8* P) { return *P; }
};

struct Utf16Format {
  static constexpr UINTN Step = 2;
  static UINT16 At(const UINT8* P) { return LoadUnit(P); }
};

#else
// The compact build's reader: Step is 1 for bytes, 2 for UTF-16 code units.
struct AnyFormat {
  UINTN Step;
  UINT16 At(const UINT8* P) const { return Step == 2 ? LoadUnit(P) : UINT16(*P); }
};
#endif

// The bounded argument list: an exhausted list yields 0 (a null pointer).
struct ArgCursor {
  const PrintArg* Items;
  UINTN Count;
  UINTN Next;
  UINT64 Take() { return Next < Count ? Items[Next++].Bits : 0; }
};

// One format element, ready to emit.
struct Element {
  PrintFlags Flags;
  UINT64 Width;
  UINT64 Precision;
  UINT16 Prefix;      // "+", " " or "-" for numbers; 0 for none
  const UINT8* Text;  // bytes, or code units with TextUtf16; for a number its most significant digit
  UINT64 Length;      // characters to emit for the text, prefix and commas included
  UINT64 DigitCount;  // digits of a number to emit (0 for a zero printed with precision 0)
  UINT32 GroupPhase;  // digits already in the first group of three, with GroupDigits
};

// Characters of an 8-bit or 16-bit text before its terminator, stopping at
// Limit when Bounded.
UINT64 TextLength8(const UINT8* Text, bool Bounded, UINT64 Limit) {
  UINT64 N = 0;
  while ((!Bounded || N < Limit) && Text[N] != 0) ++N;
  return N;
}

#if !PRINT_COMPACT && defined(__x86_64__) && defined(__SSE2__)
// UTF-16 strings are scanned 16 code units (32 bytes) at a time. Such a
// block may read past the terminator, but never into memory the string's
// page does not hold: a block is read only when it lies inside one 4 KiB
// page, and that page holds the block's first unit, which is part of the
// string (no unit before it was the terminator). x86-64 grants access by
// whole pages, so the read cannot fault; blocks that would cross a page go
// unit by unit. The bytes past the terminator are never used. The C
// library's strlen reads the same way; the address sanitizer, which checks
// every byte of a read against the object, is told not to instrument these
// two functions (the units they use are checked by the tests, which compare
// with the unit-by-unit form).
#define PRINT_WIDE_SCAN 1

constexpr UINTN ScanPage = 4096;
constexpr UINTN ScanBlockBytes = 32;

typedef UINT16 WideUnits __attribute__((vector_size(16)));
typedef INT16 WideMask __attribute__((vector_size(16)));
typedef char WideBytes __attribute__((vector_size(16)));

// Whether the 32 bytes at P lie inside one page.
inline bool BlockInPage(const UINT8* P) { return (UINTN(P) & (ScanPage - 1)) <= ScanPage - ScanBlockBytes; }

// The 16 code units at P (any alignment) as their low bytes in Low, and a
// mask with bit i set when unit i is zero.
[[gnu::always_inline]] inline UINT32 LoadBlock(const UINT8* P, WideBytes* Low) {
  WideUnits A, B;
  __builtin_memcpy(&A, P, 16);
  __builtin_memcpy(&B, P + 16, 16);
  const WideUnits Zero = {};
  const WideMask ZeroA = reinterpret_cast<WideMask>(A == Zero);
  const WideMask ZeroB = reinterpret_cast<WideMask>(B == Zero);
  const WideUnits LowByte = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  *Low = __builtin_ia32_packuswb128(reinterpret_cast<WideMask>(A & LowByte), reinterpret_cast<WideMask>(B & LowByte));
  return UINT32(__builtin_ia32_pmovmskb128(__builtin_ia32_packsswb128(ZeroA, ZeroB)));
}

// The code units of Text before its terminator, but at most Limit.
__attribute__((no_sanitize("address"))) UINT64 WideLength(const UINT8* Text, UINT64 Limit) {
  UINT64 N = 0;
  while (Limit - N >= 16) {
    const UINT8* P = Text + 2 * N;
    if (!BlockInPage(P)) {
      for (const UINT64 Stop = N + 16; N < Stop; ++N)
        if (LoadUnit(Text + 2 * N) == 0) return N;
      continue;
    }
    WideBytes Low;
    if (const UINT32 Zeros = LoadBlock(P, &Low)) return N + UINT64(__builtin_ctz(Zeros));
    N += 16;
  }
  for (; N < Limit; ++N)
    if (LoadUnit(Text + 2 * N) == 0) return N;
  return Limit;
}

// Stores the low byte of each code unit of Text before its terminator, but
// at most Limit units, at To (which has room for Limit bytes); returns the
// units stored.
__attribute__((no_sanitize("address"))) UINT64 NarrowString(UINT8* To, const UINT8* Text, UINT64 Limit) {
  UINT64 N = 0;
  while (Limit - N >= 16) {
    const UINT8* P = Text + 2 * N;
    if (!BlockInPage(P)) {
      for (const UINT64 Stop = N + 16; N < Stop; ++N) {
        const UINT16 U = LoadUnit(Text + 2 * N);
        if (U == 0) return N;
        To[N] = UINT8(U);
      }
      continue;
    }
    WideBytes Low;
    if (const UINT32 Zeros = LoadBlock(P, &Low)) {
      const UINT64 Count = UINT64(__builtin_ctz(Zeros));
      UINT8 Bytes[16];
      __builtin_memcpy(Bytes, &Low, 16);
      for (UINT64 I = 0; I < Count; ++I) To[N + I] = Bytes[I];
      return N + Count;
    }
    __builtin_memcpy(To + N, &Low, 16);
    N += 16;
  }
  for (; N < Limit; ++N) {
    const UINT16 U = LoadUnit(Text + 2 * N);
    if (U == 0) return N;
    To[N] = UINT8(U);
  }
  return Limit;
}

UINT64 TextLength16(const UINT8* Text, bool Bounded, UINT64 Limit) {
  return WideLength(Text, Bounded ? Limit : ~UINT64(0));
}

inline void CopyRun(UINT8* To, const UINT8* From, UINT64 N);

// Copies the literal code units above "%" of a UTF-16 format from *Fmt to
// *To, eight at a time, while a whole block of them fits before End;
// advances both. A block of the format is read as WideLength reads (inside
// one page that holds its first unit); the caller goes on unit by unit from
// where this stops.
__attribute__((no_sanitize("address"))) void WideLiteralRun(UINT8** To, const UINT8* End, const UINT8** Fmt) {
  UINT8* P = *To;
  const UINT8* F = *Fmt;
  const WideUnits Percent = {'%', '%', '%', '%', '%', '%', '%', '%'};
  const WideMask Zero = {};
  while (End - P >= 16 && (UINTN(F) & (ScanPage - 1)) <= ScanPage - 16) {
    WideUnits V;
    __builtin_memcpy(&V, F, 16);
    // Saturating subtraction: zero exactly for the units up to "%".
    const WideMask Stop = reinterpret_cast<WideMask>(__builtin_ia32_psubusw128(
                              reinterpret_cast<WideMask>(V), reinterpret_cast<WideMask>(Percent))) == Zero;
    const UINT32 Stops = UINT32(__builtin_ia32_pmovmskb128(__builtin_ia32_packsswb128(Stop, Zero)));
    if (Stops != 0) {
      const UINT64 Units = UINT64(__builtin_ctz(Stops));
      CopyRun(P, F, 2 * Units);
      P += 2 * Units;
      F += 2 * Units;
      break;
    }
    __builtin_memcpy(P, &V, 16);
    P += 16;
    F += 16;
  }
  *To = P;
  *Fmt = F;
}
#else
#define PRINT_WIDE_SCAN 0

UINT64 TextLength16(const UINT8* Text, bool Bounded, UINT64 Limit) {
  UINT64 N = 0;
  while ((!Bounded || N < Limit) && LoadUnit(Text + 2 * N) != 0) ++N;
  return N;
}
#endif

#if !PRINT_COMPACT
// The characters before the terminator, but at most Limit: four characters
// a step, each read only after the one before it was found not to be the
// terminator, so the scan never reads past the terminator.
template <typename At>
[[gnu::always_inline]] inline UINT64 ScanLength(At CharAt, UINT64 Limit) {
  UINT64 N = 0;
  for (; N + 4 <= Limit; N += 4) {
    if (CharAt(N) == 0) return N;
    if (CharAt(N + 1) == 0) return N + 1;
    if (CharAt(N + 2) == 0) return N + 2;
    if (CharAt(N + 3) == 0) return N + 3;
  }
  for (; N < Limit; ++N)
    if (CharAt(N) == 0) return N;
  return Limit;
}

// Copies N bytes forwards in fixed-size pieces (overlapping at the tail), so
// short runs cost a few moves rather than a loop per byte. Reads and writes
// stay within [0, N) of each side.
inline void CopyRun(UINT8* To, const UINT8* From, UINT64 N) {
  while (N > 16) {
    __builtin_memcpy(To, From, 16);
    To += 16;
    From += 16;
    N -= 16;
  }
  if (N >= 8) {
    __builtin_memcpy(To, From, 8);
    __builtin_memcpy(To + N - 8, From + N - 8, 8);
  } else if (N >= 4) {
    __builtin_memcpy(To, From, 4);
    __builtin_memcpy(To + N - 4, From + N - 4, 4);
  } else if (N >= 2) {
    __builtin_memcpy(To, From, 2);
    __builtin_memcpy(To + N - 2, From + N - 2, 2);
  } else if (N == 1) {
    To[0] = From[0];
  }
}

// Stores into [Pos, End) of a caller's buffer; the end slot, reserved for the
// terminator, is End itself.
template <UINTN CharSize>
struct BufferWriter {
  static constexpr bool Counting = false;
  UINT8* Start;
  UINT8* Pos;
  UINT8* End;

  // Stores the literal characters above "%" from Fmt on while there is
  // room; returns the format position after them.
  template <typename Format>
  const UINT8* LiteralRun(Format In, const UINT8* Fmt, UINT64) {
    UINT8* P = Pos;
#if PRINT_WIDE_SCAN
    // Device path text: UTF-16 format into UTF-16 output.
    if constexpr (CharSize == 2 && Format::Step == 2) WideLiteralRun(&P, End, &Fmt);
#endif
    for (UINT16 C = 0; P < End && (C = In.At(Fmt)) > '%'; Fmt += In.Step) {
      P[0] = UINT8(C);
      if constexpr (CharSize == 2) P[1] = UINT8(C >> 8);
      P += CharSize;
    }
    Pos = P;
    return Fmt;
  }

  bool HasRoom() const { return Pos < End; }
  UINT64 Room() const { return UINT64(End - Pos) / CharSize; }

  void Store(UINT16 C) {
    Pos[0] = UINT8(C);
    if constexpr (CharSize == 2) Pos[1] = UINT8(C >> 8);
    Pos += CharSize;
  }
  void Put(UINT16 C) {
    if (Pos < End) Store(C);
  }
  // Count is unsigned: a run longer than the room stops at the end slot.
  void Fill(UINT64 Count, UINT16 C) {
    if (Count == 0 || Pos >= End) return;
    const UINT64 R = Room();
    Pos = FillChars(Pos, End, INT64(Count < R ? Count : R), C, CharSize);
  }
  // The loops below work on a local copy of Pos: stores through a byte
  // pointer could alias the member, which would force a reload each time.
  void Text8(const UINT8* Text, UINT64 N) {
    const UINT64 R = Room();
    if (N > R) N = R;
    if constexpr (CharSize == 1) {
      CopyRun(Pos, Text, N);
      Pos += N;
    } else {
      UINT8* P = Pos;
      for (UINT64 I = 0; I < N; ++I) {
        P[0] = Text[I];
        P[1] = 0;
        P += 2;
      }
      Pos = P;
    }
  }
  void Text16(const UINT8* Text, UINT64 N) {
    const UINT64 R = Room();
    if (N > R) N = R;
    if constexpr (CharSize == 2) {
      // Code units are stored as they are read, low byte first.
      CopyRun(Pos, Text, 2 * N);
      Pos += 2 * N;
      return;
    }
    // N never exceeds the units before Text's terminator (its callers
    // counted them), so every unit read here belongs to the text.
#if PRINT_WIDE_SCAN
    Pos += NarrowString(Pos, Text, N);
    return;
#endif
    UINT8* P = Pos;
    for (UINT64 I = 0; I < N; ++I) {
      P[0] = Text[2 * I];  // NOLINT(clang-analyzer-core.uninitialized.Assign): see above
      if constexpr (CharSize == 2) P[1] = Text[2 * I + 1];
      P += CharSize;
    }
    Pos = P;
  }
  // Digits starts at the most significant digit.
  void Digits(const UINT8* Digits, UINT64 N) { Text8(Digits, N); }
  // A zero-terminated string, copied up to its terminator or the end slot:
  // its length within the room, four characters a step (each read only
  // after the one before it was found not to be the terminator), then one
  // copy.
  void String8(const UINT8* S) {
    Text8(S, ScanLength([S](UINT64 I) { return S[I]; }, Room()));
  }
  void String16(const UINT8* S) {
    if constexpr (CharSize == 1) {
#if PRINT_WIDE_SCAN
      Pos += NarrowString(Pos, S, Room());
      return;
#endif
      // Into 8-bit output in one pass: each unit is read once, after the
      // one before it was found not to be the terminator, and its low byte
      // stored, up to the terminator or the end slot.
      UINT8* P = Pos;
      const UINT64 R = Room();
      UINT64 I = 0;
      for (; I < R; ++I) {
        const UINT16 U = LoadUnit(S + 2 * I);
        if (U == 0) break;
        P[I] = UINT8(U);
      }
      Pos = P + I;
      return;
    }
    Text16(S, ScanLength([S](UINT64 I) { return LoadUnit(S + 2 * I); }, Room()));
  }
  void GroupedDigits(const UINT8* Digits, UINT64 DigitCount, UINT32 Phase) {
    for (UINT64 I = 0; I < DigitCount && Pos < End; ++I) {
      Store(Digits[I]);
      if (++Phase == 3) {
        Phase = 0;
        if (I + 1 < DigitCount) Put(',');
      }
    }
  }
  UINT64 Finish() {
    Pos[0] = 0;
    if constexpr (CharSize == 2) Pos[1] = 0;
    return UINT64(Pos - Start) / CharSize;
  }
};

// Measure mode: counts every character, stores nothing. The count saturates
// at the largest 64-bit value instead of wrapping, so that a text too long to
// count is never reported as short.
struct MeasureWriter {
  static constexpr bool Counting = true;
  UINT64 Length;

  // Counts at most Budget literal characters.
  template <typename Format>
  const UINT8* LiteralRun(Format In, const UINT8* Fmt, UINT64 Budget) {
    UINT64 N = 0;
    while (N < Budget && In.At(Fmt) > '%') {
      Fmt += In.Step;
      ++N;
    }
    Add(N);
    return Fmt;
  }

  static bool HasRoom() { return true; }
  void Add(UINT64 N) {
    const UINT64 Sum = Length + N;
    Length = Sum < Length ? ~UINT64(0) : Sum;
  }
  void Put(UINT16) { Add(1); }
  void Fill(UINT64 Count, UINT16) { Add(Count); }
  void Text8(const UINT8*, UINT64 N) { Add(N); }
  void Text16(const UINT8*, UINT64 N) { Add(N); }
  void Digits(const UINT8*, UINT64 N) { Add(N); }
  void String8(const UINT8* S) { Add(TextLength8(S, false, 0)); }
  void String16(const UINT8* S) { Add(TextLength16(S, false, 0)); }
  void GroupedDigits(const UINT8*, UINT64 DigitCount, UINT32) {
    Add(DigitCount == 0 ? 0 : DigitCount + (DigitCount - 1) / 3);
  }
  UINT64 Finish() const { return Length; }
};

#else
// The compact build's writer: CharSize 1 or 2 stores like BufferWriter<1> or
// BufferWriter<2>; CharSize 0 counts like MeasureWriter (Start, Pos and End
// are then unused and may be null). Results are those of the three writers
// above, character for character.
struct AnyWriter {
  UINT8* Start;
  UINT8* Pos;
  UINT8* End;
  UINTN CharSize;
  UINT64 Length;  // the count, in measure mode

  bool Measuring() const { return CharSize == 0; }
  bool HasRoom() const { return Measuring() || Pos < End; }
  UINT64 Room() const { return UINT64(End - Pos) / CharSize; }
  void Add(UINT64 N) {
    const UINT64 Sum = Length + N;
    Length = Sum < Length ? ~UINT64(0) : Sum;
  }
  // Stores one character; the caller has checked the room.
  void Store(UINT16 C) {
    Pos[0] = UINT8(C);
    if (CharSize == 2) Pos[1] = UINT8(C >> 8);
    Pos += CharSize;
  }
  void Put(UINT16 C) {
    if (Measuring())
      Add(1);
    else if (Pos < End)
      Store(C);
  }
  void Fill(UINT64 Count, UINT16 C) {
    if (Measuring()) return Add(Count);
    if (Count == 0 || Pos >= End) return;
    const UINT64 R = Room();
    Pos = FillChars(Pos, End, INT64(Count < R ? Count : R), C, CharSize);
  }
  // Unit is 1 for an 8-bit text, 2 for 16-bit code units (of which a 1-byte
  // store keeps the low byte).
  void Text(const UINT8* Text, UINT64 N, UINTN Unit) {
    if (Measuring()) return Add(N);
    const UINT64 R = Room();
    if (N > R) N = R;
    for (UINT64 I = 0; I < N; ++I) Store(Unit == 2 ? LoadUnit(Text + 2 * I) : UINT16(Text[I]));
  }
  void Text8(const UINT8* T, UINT64 N) { Text(T, N, 1); }
  void Text16(const UINT8* T, UINT64 N) { Text(T, N, 2); }
  void Digits(const UINT8* Digits, UINT64 N) { Text(Digits, N, 1); }
  void GroupedDigits(const UINT8* Digits, UINT64 DigitCount, UINT32 Phase) {
    if (Measuring()) return Add(DigitCount == 0 ? 0 : DigitCount + (DigitCount - 1) / 3);
    for (UINT64 I = 0; I < DigitCount && Pos < End; ++I) {
      Store(Digits[I]);
      if (++Phase == 3) {
        Phase = 0;
        if (I + 1 < DigitCount) Put(',');
      }
    }
  }
  UINT64 Finish() const {
    if (Measuring()) return Length;
    Pos[0] = 0;
    if (CharSize == 2) Pos[1] = 0;
    return UINT64(Pos - Start) / CharSize;
  }
};
#endif

// Pairs of decimal digits for 0 to 99, each as its ones digit then its tens digit.
struct DigitPairTable {
  UINT8 Pair[200];
};
constexpr DigitPairTable MakeDigitPairs() {
  DigitPairTable T{};
  for (UINTN I = 0; I < 100; ++I) {
    T.Pair[2 * I] = UINT8('0' + I % 10);
    T.Pair[2 * I + 1] = UINT8('0' + I / 10);
  }
  return T;
}
constexpr DigitPairTable DigitPairs = MakeDigitPairs();
static_assert(DigitPairs.Pair[UINTN{2} * 42] == '2' && DigitPairs.Pair[UINTN{2} * 42 + 1] == '4');

// The digits of a number are built backwards from the end of ValueText, so
// that they lie most significant first, ready to be copied. The byte before
// the most significant digit is always free (ValueText holds 38 bytes, a
// number at most 20 digits); it is set to zero as a guard.

// Decimal digits of a value below 2^32, two at a time in 32-bit arithmetic;
// Cursor is one past the last digit, the result the first digit.
PRINT_HOT_INLINE UINT8* DecimalDigits32(UINT32 Value, UINT8* Cursor) {
  while (Value >= 100) {
    const UINTN Pair = Value % 100;
    Value /= 100;
    *--Cursor = DigitPairs.Pair[2 * Pair];
    *--Cursor = DigitPairs.Pair[2 * Pair + 1];
  }
  *--Cursor = DigitPairs.Pair[2 * UINTN(Value)];
  if (Value >= 10) *--Cursor = DigitPairs.Pair[2 * Value + 1];
  return Cursor;
}

// Writes the digits of Value (one "0" for zero) to end at the end of
// ValueText; returns the most significant digit.
PRINT_HOT_INLINE UINT8* ConvertDigits(UINT64 Value, bool Hex, UINT8* ValueText) {
  UINT8* Cursor = ValueText + ValueTextSize;
  if (Hex) {
    do {
      *--Cursor = UINT8(HexDigitSet[Value & 0xF]);
      Value >>= 4;
    } while (Value != 0);
  } else {
    // Peel 64-bit values down to 32 bits nine digits at a time, so that most
    // of the work is 32-bit division.
    while (Value > 0xFFFFFFFFu) {
      UINT32 Low = UINT32(Value % 1000000000u);
      Value /= 1000000000u;
#if PRINT_COMPACT
      for (int I = 0; I < 9; ++I) {
        *--Cursor = UINT8('0' + Low % 10);
        Low /= 10;
      }
#else
      for (int I = 0; I < 4; ++I) {
        const UINTN Pair = Low % 100;
        Low /= 100;
        *--Cursor = DigitPairs.Pair[2 * Pair];
        *--Cursor = DigitPairs.Pair[2 * Pair + 1];
      }
      *--Cursor = UINT8('0' + Low);
#endif
    }
    Cursor = DecimalDigits32(UINT32(Value), Cursor);
  }
  Cursor[-1] = 0;
  return Cursor;
}

// "d", "u", "x", "X", "p": fills E with the digits of Raw in ValueText.
PRINT_HOT_INLINE void ConvertNumber(Element& E, UINT16 Conversion, UINT64 Raw, UINT8* ValueText) {
  switch (Conversion) {
    case 'u': E.Flags = (E.Flags | NoSign) & ~ShowPlus; break;
    case 'X': E.Flags |= ZeroFill | HexDigits; break;
    case 'x': E.Flags |= HexDigits; break;
    case 'p': E.Flags = (E.Flags & ~(ShowPlus | ShowSpace)) | Arg64 | ZeroFill | HexDigits; break;
    default: break;
  }
  E.Prefix = (E.Flags & ShowPlus) ? '+' : (E.Flags & ShowSpace) ? ' ' : 0;

  const bool Hex = (E.Flags & HexDigits) != 0;
  bool Grouping = false;
  UINT64 Value = Raw;
  if (Hex) {
    if (!(E.Flags & Arg64)) Value = UINT32(Raw);
  } else {
    if (E.Flags & GroupDigits) {
      Grouping = true;
      E.Flags &= ~ZeroFill;
      E.Precision = 1;
    }
    if (!(E.Flags & NoSign)) {
      const INT64 Signed = (E.Flags & Arg64) ? INT64(Raw) : INT64(INT32(UINT32(Raw)));
      if (Signed < 0) {
        E.Prefix = '-';
        Value = UINT64(0) - UINT64(Signed);  // 2^63 for the most negative value
      } else {
        Value = UINT64(Signed);
      }
    } else if (!(E.Flags & Arg64)) {
      Value = UINT32(Raw);
    }
  }

  const UINT8* Digits = ConvertDigits(Value, Hex, ValueText);
  const UINT64 DigitCount = UINT64(ValueText + ValueTextSize - Digits);
  UINT64 N = (Value == 0 && E.Precision == 0) ? 0 : DigitCount;
  E.DigitCount = N;
  E.GroupPhase = (N % 3 == 0) ? 0 : UINT32(3 - N % 3);
  if (!Grouping) E.Flags &= ~GroupDigits;
  if (Grouping && N > 0) N += (N - 1) / 3;
  if (E.Prefix != 0) {
    ++N;
    ++E.Precision;
  }
  // Zero fill pads to the width like blanks do, so a width with its top bit
  // set (a negative width) fills nothing here either.
  if ((E.Flags & (ZeroFill | HasWidth | HasPrecision | AlignLeft)) == (ZeroFill | HasWidth) && INT64(E.Width) > 0)
    E.Precision = E.Width;
  E.Flags |= DigitsReversed;
  E.Text = Digits;
  E.Length = N;
}

// Points E at an 8-bit text and counts it (up to the precision when one was given).
void SetText8(Element& E, const UINT8* Text) {
  E.Flags &= ~TextUtf16;
  E.Text = Text;
  E.Length = TextLength8(Text, (E.Flags & HasPrecision) != 0, E.Precision);
}

void SetText16(Element& E, const UINT8* Text) {
  E.Flags |= TextUtf16;
  E.Text = Text;
  E.Length = TextLength16(Text, (E.Flags & HasPrecision) != 0, E.Precision);
}

template <typename Writer>
PRINT_HOT_INLINE void Emit(Writer& Out, Element& E) {
  if (E.Precision < E.Length) E.Precision = E.Length;
  // The padding is the signed difference W - P; a width below the precision,
  // or one with its top bit set (a negative width), pads nothing.
  const INT64 Pad = (INT64(E.Width) > 0 && E.Width > E.Precision) ? INT64(E.Width - E.Precision) : 0;
  const bool PadBefore = (E.Flags & (HasWidth | AlignLeft)) == HasWidth;
  const bool PadAfter = (E.Flags & (HasWidth | AlignLeft)) == (HasWidth | AlignLeft);
  if (PadBefore && Pad > 0) Out.Fill(UINT64(Pad), ' ');
  if (E.Flags & DigitsReversed) {
    UINT64 DigitChars = E.Length;
    if (E.Prefix != 0) {
      Out.Put(E.Prefix);
      --DigitChars;
    }
    Out.Fill(E.Precision - E.Length, '0');
    if (E.Flags & GroupDigits) {
      Out.GroupedDigits(E.Text, E.DigitCount, E.GroupPhase);
    } else {
      Out.Digits(E.Text, DigitChars);
    }
  } else {
    Out.Fill(E.Precision - E.Length, ' ');
    if (E.Flags & TextUtf16)
      Out.Text16(E.Text, E.Length);
    else
      Out.Text8(E.Text, E.Length);
  }
  if (PadAfter && Pad > 0) Out.Fill(UINT64(Pad), ' ');
}

#if !PRINT_COMPACT
// The directives the device path formats use most, emitted straight from
// their argument: "%x", "%X", "%d" and "%u", each also with "l", with no
// flag but "0" and a width of at most three digits ("0" included: "%02x",
// "%12d", "%016lx"); "%s", "%a" and "%g" with neither. Their text is the one
// the general path gives: blanks up to the width, or with "0" (and for "X")
// the sign and then zeros up to the width, then the digits; a precision of 1
// adds nothing. Fmt is just after the "%"; returns false, having consumed
// nothing, for any other directive.
template <typename Format, typename Writer>
PRINT_HOT_INLINE bool PlainDirective(const Format In, const UINT8*& Fmt, ArgCursor& Args, Writer& Out,
                                     UINT8* ValueText) {
  const UINT8* P = Fmt;
  UINT16 C = In.At(P);
  bool HasWidth = false;
  bool ZeroFlag = false;
  UINT64 Width = 0;
  if (C >= '0' && C <= '9') {
    HasWidth = true;
    ZeroFlag = C == '0';
    Width = UINT64(C - '0');
    P += In.Step;
    C = In.At(P);
    for (int Digit = 1; C >= '0' && C <= '9'; ++Digit) {
      if (Digit == 3) return false;
      Width = Width * 10 + UINT64(C - '0');
      P += In.Step;
      C = In.At(P);
    }
  }
  bool Wide = false;
  if (C == 'l') {
    Wide = true;
    P += In.Step;
    C = In.At(P);
  }
  switch (C) {
    case 'x':
    case 'X':
    case 'd':
    case 'u': {
      const UINT64 Raw = Args.Take();
      const bool Hex = C == 'x' || C == 'X';
      UINT64 Value = Raw;
      bool Negative = false;
      if (Hex || C == 'u') {
        if (!Wide) Value = UINT32(Raw);
      } else {
        const INT64 Signed = Wide ? INT64(Raw) : INT64(INT32(UINT32(Raw)));
        Negative = Signed < 0;
        Value = Negative ? UINT64(0) - UINT64(Signed) : UINT64(Signed);
      }
      const UINT8* Digits = ConvertDigits(Value, Hex, ValueText);
      const UINT64 N = UINT64(ValueText + ValueTextSize - Digits);
      const UINT64 Chars = N + (Negative ? 1 : 0);
      const bool ZeroFill = ZeroFlag || C == 'X';
      if (HasWidth && Width > Chars && !ZeroFill) Out.Fill(Width - Chars, ' ');
      if (Negative) Out.Put('-');
      if (HasWidth && Width > Chars && ZeroFill) Out.Fill(Width - Chars, '0');
      Out.Digits(Digits, N);
      break;
    }
    case 's':
    case 'S':
    case 'a': {
      if (HasWidth) return false;
      const UINT8* S = reinterpret_cast<const UINT8*>(Args.Take());
      if (S == nullptr)
        Out.Text8(reinterpret_cast<const UINT8*>(NullStringText), sizeof(NullStringText) - 1);
      else if (C == 'a')
        Out.String8(S);
      else
        Out.String16(S);
      break;
    }
    case 'g': {
      if (HasWidth) return false;
      const CHAR8* T = GuidText(reinterpret_cast<const EFI_GUID*>(Args.Take()), reinterpret_cast<CHAR8*>(ValueText));
      // The text of a GUID is 36 characters; only "<null guid>" is not in ValueText.
      const UINT64 N =
          T == reinterpret_cast<CHAR8*>(ValueText) ? 36 : TextLength8(reinterpret_cast<const UINT8*>(T), false, 0);
      Out.Text8(reinterpret_cast<const UINT8*>(T), N);
      break;
    }
    default: return false;
  }
  Fmt = P + In.Step;
  return true;
}
#endif

// The main loop. In the host build the argument list arrives as its two
// words and is wrapped here (passed as one record it was copied through
// memory on every call), and the loop is inlined into each caller.
#if PRINT_COMPACT
template <typename Format, typename Writer>
UINT64 Run(const Format In, const UINT8* Fmt, PrintFlags CallerBits, ArgCursor Args, Writer Out) {
#else
template <typename Format, typename Writer>
[[gnu::always_inline]] inline UINT64 Run(const Format In, const UINT8* Fmt, PrintFlags CallerBits,
                                         const PrintArg* Items, UINTN Count, Writer Out) {
  ArgCursor Args{Items, Count, 0};
#endif
  UINT8 ValueText[ValueTextSize];
  UINT8 CharText[4];
#if !PRINT_COMPACT
  // Measure mode checks the format's length as it goes (writing nothing,
  // it has nothing to undo); write mode has checked it before.
  const UINT8* const FmtStart = Fmt;
#endif
  for (;;) {
#if !PRINT_COMPACT
    // Format characters that may still be read: one past the limit is
    // enough to reject the format.
    UINT64 Budget = 0;
    if constexpr (Writer::Counting) {
      const UINT64 Used = UINT64(Fmt - FmtStart) / In.Step;
      if (Used > PrintMaxChars) return 0;
      Budget = PrintMaxChars + 1 - Used;
    }
    // A run of literal characters above "%" (letters, digits and most
    // punctuation) goes out in one loop.
    Fmt = Out.LiteralRun(In, Fmt, Budget);
    if constexpr (Writer::Counting) {
      if (UINT64(Fmt - FmtStart) / In.Step > PrintMaxChars) return 0;
    }
#endif
    UINT16 C = In.At(Fmt);
    if (C == 0 || !Out.HasRoom()) break;
    Fmt += In.Step;

    if (C != '%') {
      // Literal text: no width, precision 1, so the text goes out as it is.
      if (C == '\n') {
        if (In.At(Fmt) == '\r') Fmt += In.Step;
        Out.Put('\r');
        Out.Put('\n');
      } else if (C == '\r' && In.At(Fmt) == '\n') {
        Fmt += In.Step;
        Out.Put('\r');
        Out.Put('\n');
      } else {
        Out.Put(C);
      }
      continue;
    }

#if !PRINT_COMPACT
    if (PlainDirective(In, Fmt, Args, Out, ValueText)) continue;
#endif
    Element E{CallerBits, 0, 1, 0, nullptr, 0, 0, 0};
    bool Done = false;
    while (!Done) {
      C = In.At(Fmt);
      if (C == 0) {
        // The format ends inside the directive: an empty text, any width pads.
        E.Precision = 0;
        SetText8(E, EmptyText);
        break;
      }
      Fmt += In.Step;
      switch (C) {
        case ' ': E.Flags |= ShowSpace; break;
        case '+': E.Flags |= ShowPlus; break;
        case '-': E.Flags |= AlignLeft; break;
        case ',': E.Flags |= GroupDigits; break;
        case '.': E.Flags |= HasPrecision; break;
        case 'l':
        case 'L': E.Flags |= Arg64; break;
        case '*': {
          const UINT64 V = Args.Take();
          if (E.Flags & HasPrecision) {
            E.Precision = V;
          } else {
            E.Width = V;
            E.Flags |= HasWidth;
          }
          break;
        }
        case '0':
          if (!(E.Flags & HasPrecision)) E.Flags |= ZeroFill;
          [[fallthrough]];
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          // Unsigned 64-bit, value * 10 + digit; overlong numbers wrap.
          UINT64 V = UINT64(C - '0');
          for (UINT16 D = In.At(Fmt); D >= '0' && D <= '9'; D = In.At(Fmt)) {
            V = V * 10 + UINT64(D - '0');
            Fmt += In.Step;
          }
          if (E.Flags & HasPrecision) {
            E.Precision = V;
          } else {
            E.Width = V;
            E.Flags |= HasWidth;
          }
          break;
        }
        case 'a': {
          if (!(E.Flags & HasPrecision)) E.Precision = 0;
          const UINT8* S = reinterpret_cast<const UINT8*>(Args.Take());
          SetText8(E, S != nullptr ? S : reinterpret_cast<const UINT8*>(NullStringText));
          Done = true;
          break;
        }
        case 's':
        case 'S': {
          if (!(E.Flags & HasPrecision)) E.Precision = 0;
          const UINT8* S = reinterpret_cast<const UINT8*>(Args.Take());
          if (S != nullptr)
            SetText16(E, S);
          else
            SetText8(E, reinterpret_cast<const UINT8*>(NullStringText));
          Done = true;
          break;
        }
        case 'c': {
          const UINT16 V = UINT16(Args.Take());
          CharText[0] = UINT8(V);
          CharText[1] = UINT8(V >> 8);
          CharText[2] = 0;
          CharText[3] = 0;
          SetText16(E, CharText);
          Done = true;
          break;
        }
        case 'd':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
          ConvertNumber(E, C, Args.Take(), ValueText);
          Done = true;
          break;
        case 'g':
          SetText8(E, reinterpret_cast<const UINT8*>(GuidText(reinterpret_cast<const EFI_GUID*>(Args.Take()),
                                                              reinterpret_cast<CHAR8*>(ValueText))));
          Done = true;
          break;
        case 't':
          SetText8(E, reinterpret_cast<const UINT8*>(TimeText(reinterpret_cast<const EFI_TIME*>(Args.Take()),
                                                              reinterpret_cast<CHAR8*>(ValueText))));
          Done = true;
          break;
        case 'r':
          SetText8(E, reinterpret_cast<const UINT8*>(
                          StatusText(EFI_STATUS(Args.Take()), reinterpret_cast<CHAR8*>(ValueText))));
          Done = true;
          break;
        case '\n':
          if (In.At(Fmt) == '\r') Fmt += In.Step;
          SetText8(E, CrLfText);
          Done = true;
          break;
        case '\r':
          if (In.At(Fmt) == '\n') {
            Fmt += In.Step;
            SetText8(E, CrLfText);
          } else {
            SetText8(E, CrText);
          }
          Done = true;
          break;
        default:
          // Unknown conversions, "%" included, print as themselves.
          CharText[0] = UINT8(C);
          CharText[1] = UINT8(C >> 8);
          CharText[2] = 0;
          CharText[3] = 0;
          SetText16(E, CharText);
          Done = true;
          break;
      }
    }
    Emit(Out, E);
  }
  return Out.Finish();
}

#if PRINT_COMPACT
UINT64 RunAny(VOID* Buffer, UINTN BufferSize, PrintFlags Flags, const UINT8* Fmt, ArgCursor Args) {
  const AnyFormat In{(Flags & FmtUtf16) ? UINTN(2) : UINTN(1)};
  if (Flags & MeasureOnly) return Run(In, Fmt, Flags, Args, AnyWriter{nullptr, nullptr, nullptr, 0, 0});
  UINT8* Start = static_cast<UINT8*>(Buffer);
  const UINTN CharSize = (Flags & OutUtf16) ? 2 : 1;
  return Run(In, Fmt, Flags, Args, AnyWriter{Start, Start, Start + CharSize * (BufferSize - 1), CharSize, 0});
}
#else
// One function for each format reader and writer, each with the loop
// inlined, so that each gets registers for its own loop; the writer is made
// here from plain words.
template <typename Format>
[[gnu::noinline]] UINT64 RunMeasure(const UINT8* Fmt, PrintFlags Flags, const PrintArg* Items, UINTN Count) {
  return Run(Format{}, Fmt, Flags, Items, Count, MeasureWriter{0});
}

template <typename Format, UINTN CharSize>
[[gnu::noinline]] UINT64 RunWrite(const UINT8* Fmt, PrintFlags Flags, const PrintArg* Items, UINTN Count, UINT8* Start,
                                  UINT8* End) {
  return Run(Format{}, Fmt, Flags, Items, Count, BufferWriter<CharSize>{Start, Start, End});
}

template <typename Format>
PRINT_HOT_INLINE UINT64 RunWith(VOID* Buffer, UINTN BufferSize, PrintFlags Flags, const UINT8* Fmt,
                                const PrintArg* Items, UINTN Count) {
  if (Flags & MeasureOnly) return RunMeasure<Format>(Fmt, Flags, Items, Count);
  UINT8* Start = static_cast<UINT8*>(Buffer);
  if (Flags & OutUtf16) return RunWrite<Format, 2>(Fmt, Flags, Items, Count, Start, Start + 2 * (BufferSize - 1));
  return RunWrite<Format, 1>(Fmt, Flags, Items, Count, Start, Start + (BufferSize - 1));
}
#endif

}  // namespace

UINT8* FillChars(UINT8* Position, UINT8* End, INT64 Count, UINT16 Character, UINTN CharSize) {
  const UINT8 Low = UINT8(Character);
  const UINT8 High = UINT8(Character >> 8);
  for (INT64 Written = 0; Written < Count && Position < End; ++Written) {
    *Position++ = Low;
    if (CharSize == 2) *Position++ = High;
  }
  return Position;
}

#if PRINT_COMPACT
UINTN BoundedLengthAscii(const CHAR8* String) {
  if (String == nullptr) return 0;
  UINTN N = 0;
  while (String[N] != 0) {
    if (++N > PrintMaxChars) return PrintMaxChars + 1;
  }
  return N;
}

UINTN BoundedLengthUtf16(const CHAR16* String) {
  if (String == nullptr) return 0;
  const UINT8* P = reinterpret_cast<const UINT8*>(String);
  UINTN N = 0;
  while (LoadUnit(P + 2 * N) != 0) {
    if (++N > PrintMaxChars) return PrintMaxChars + 1;
  }
  return N;
}
#else
namespace {
// ScanLength reads no character at or past its limit, PrintMaxChars + 1.
[[gnu::always_inline]] inline UINTN BoundedLength8(const UINT8* P) {
  return ScanLength([P](UINT64 I) { return P[I]; }, PrintMaxChars + 1);
}
[[gnu::always_inline]] inline UINTN BoundedLength16(const UINT8* P) {
#if PRINT_WIDE_SCAN
  return WideLength(P, PrintMaxChars + 1);
#else
  return ScanLength([P](UINT64 I) { return LoadUnit(P + 2 * I); }, PrintMaxChars + 1);
#endif
}
}  // namespace

UINTN BoundedLengthAscii(const CHAR8* String) {
  if (String == nullptr) return 0;
  return BoundedLength8(reinterpret_cast<const UINT8*>(String));
}

UINTN BoundedLengthUtf16(const CHAR16* String) {
  if (String == nullptr) return 0;
  return BoundedLength16(reinterpret_cast<const UINT8*>(String));
}
#endif

UINT64 FormatCore(VOID* Buffer, UINTN BufferSize, PrintFlags Flags, const VOID* Format, PrintArgList Arguments) {
  Flags &= CallerFlags;
  if (Flags & MeasureOnly) {
    if (Format == nullptr) return 0;
  } else if (BufferSize == 0 || Buffer == nullptr || Format == nullptr) {
    return 0;
  }
  if (BufferSize > PrintMaxChars) return 0;
  const UINT8* Fmt = static_cast<const UINT8*>(Format);
#if PRINT_COMPACT
  const UINTN FormatLength = (Flags & FmtUtf16) ? BoundedLengthUtf16(static_cast<const CHAR16*>(Format))
                                                : BoundedLengthAscii(static_cast<const CHAR8*>(Format));
  if (FormatLength > PrintMaxChars) return 0;
  return RunAny(Buffer, BufferSize, Flags, Fmt, ArgCursor{Arguments.Items, Arguments.Count, 0});
#else
  // A rejected call writes nothing, so write mode checks the format's length
  // before the first store; measure mode checks it in its loop.
  if (!(Flags & MeasureOnly)) {
    const UINTN FormatLength = (Flags & FmtUtf16) ? BoundedLength16(Fmt) : BoundedLength8(Fmt);
    if (FormatLength > PrintMaxChars) return 0;
  }
  if (Flags & FmtUtf16) return RunWith<Utf16Format>(Buffer, BufferSize, Flags, Fmt, Arguments.Items, Arguments.Count);
  return RunWith<AsciiFormat>(Buffer, BufferSize, Flags, Fmt, Arguments.Items, Arguments.Count);
#endif
}
