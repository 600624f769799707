// SPDX-License-Identifier: Apache-2.0
#include "tools/DevpathText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devpath/DevicePathText.h"
#include "platform/Services.h"

namespace devpathtext {

namespace {

// Turns UEFI device paths and load options, given as hex text, raw bytes or files, into readable
// text with a list of problems, and builds load options back into bytes. ParseHexInto or ReadFile
// supplies the bytes; ConvertPathImpl walks the nodes of one path, lets FormatDevicePathBounded
// write the text and fills a PathResult. ParseLoadOption splits a load option and converts its
// paths through ConvertPath. ReadEfivars does that for a folder of efivarfs files, then compares
// the order variables with the entries found. Damaged input becomes Problem or Warning records
// beside whatever could still be read.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

// Masks to one byte, so the result has exactly two digits and fits the buffer: 4 gives "0x04".
std::string Hex2(unsigned V) {
  char B[8];
  std::snprintf(B, sizeof(B), "0x%02X", V & 0xFF);
  return B;
}

// Puts the value together byte by byte, so P needs no alignment and the result does not depend on
// the byte order of the host. The bytes 34 12 give 0x1234. The caller must have checked that two
// bytes are there (four for Le32).
uint16_t Le16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
uint32_t Le32(const uint8_t* P) { return uint32_t(Le16(P)) | (uint32_t(Le16(P + 2)) << 16); }

// Stop.Offset counts from the start of the converted bytes, without the caller's BaseOffset, so
// Size - Stop.Offset is what was left at the faulty node: 10 bytes with a stop at offset 8 reads
// "2 bytes left". A complete path gives an empty text; ConvertPathImpl asks only when the path is
// not complete.
std::string FaultText(const DevicePathStop& Stop, size_t Size) {
  switch (Stop.Fault) {
    case DevicePathTruncatedHeader:
      return "node header cut off: " + std::to_string(Size - Stop.Offset) + " bytes left, a header takes 4";
    case DevicePathLengthTooSmall: return "node length " + std::to_string(Stop.NodeLength) + " is below 4";
    case DevicePathNodePastEnd:
      return "node length " + std::to_string(Stop.NodeLength) + " runs past the end (" +
             std::to_string(Size - Stop.Offset) + " bytes left)";
    case DevicePathMissingEnd: return "no End Entire Device Path node before the end of the data";
    case DevicePathComplete: break;
  }
  return "";
}

}  // namespace

namespace {

// A character of hex input for a message: 'g', or U+00E9 style for what is
// not printable ASCII (the byte itself when it is not UTF-8).
std::string CharacterText(std::string_view Text, size_t At) {
  // Looks at a single byte, so a character of several bytes is named by its first one: the UTF-8
  // bytes C3 A9 give "byte 0xC3", and a tab gives "byte 0x09".
  const uint8_t C = uint8_t(Text[At]);
  if (C >= 0x21 && C <= 0x7E) return std::string("'") + char(C) + "'";
  if (C == ' ') return "a space";
  char B[16];
  std::snprintf(B, sizeof(B), "byte 0x%02X", C);
  return B;
}

bool IsSeparator(char C) { return IsBlank(C) || C == ':' || C == ','; }

}  // namespace

namespace {

// Hex digit values by character, 0xFF for a character that is none.
struct HexTable {
  // The marker 0xFF has its high four bits set while digit values stay below 16. ORing several
  // entries therefore shows in one test whether all of them were digits.
  uint8_t V[256];
  constexpr HexTable() : V() {
    for (unsigned C = 0; C < 256; ++C)
      V[C] = C >= '0' && C <= '9'   ? uint8_t(C - '0')
             : C >= 'a' && C <= 'f' ? uint8_t(C - 'a' + 10)
             : C >= 'A' && C <= 'F' ? uint8_t(C - 'A' + 10)
                                    : 0xFF;
  }
};
constexpr HexTable HexValues;

#if defined(__SSE2__)
// The bytes of the 2 * N hex digits at P (N is 8 or 4), or false when one
// is no digit: the common unseparated form goes 16 or 8 characters at a
// time. Signed compares suffice: bytes from 0x80 on are negative, so no
// digit.
template <int N>
bool HexBlock(const char* P, uint8_t* Out) {
  // The 8-digit form loads just 8 bytes and leaves the upper half zero, so neither form reads past
  // the 2 * N characters that the caller has checked to be there.
  const __m128i C = N == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(P))
                           : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P));
  const __m128i Digit =
      _mm_and_si128(_mm_cmpgt_epi8(C, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(C, _mm_set1_epi8('9' + 1)));
  // Setting bit 0x20 folds 'A' to 'F' (0x41 to 0x46) onto 'a' to 'f', so one range test covers
  // both cases. No character outside those two ranges lands on 'a' to 'f' this way.
  const __m128i Lower = _mm_or_si128(C, _mm_set1_epi8(0x20));
  const __m128i Letter =
      _mm_and_si128(_mm_cmpgt_epi8(Lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(Lower, _mm_set1_epi8('f' + 1)));
  // One mask bit per character. With 8 digits the zeroed upper half fails both tests, so only the
  // low 8 bits may be asked for.
  constexpr int All = N == 8 ? 0xFFFF : 0x00FF;
  if ((_mm_movemask_epi8(_mm_or_si128(Digit, Letter)) & All) != All) return false;
  // '0' to '9' are 0x30 to 0x39, 'a' to 'f' and 'A' to 'F' end in 1 to 6.
  const __m128i Value = _mm_add_epi8(_mm_and_si128(C, _mm_set1_epi8(0x0F)), _mm_and_si128(Letter, _mm_set1_epi8(9)));
  // Each pair of digits, first digit in the low byte, becomes one byte.
  const __m128i Pairs =
      _mm_or_si128(_mm_and_si128(_mm_slli_epi16(Value, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(Value, 8));
  // Example for "7f": the values are 7 and 6 + 9 = 15, which as a little-endian 16-bit lane is
  // 0x0F07. Shifted left by 4 and masked it gives 0x70, shifted right by 8 it gives 0x0F, together
  // 0x7F. Each lane is at most 0xFF, so the saturating pack changes nothing.
  const __m128i Bytes = _mm_packus_epi16(Pairs, _mm_setzero_si128());
  if constexpr (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Out), Bytes);
  } else {
    // Four bytes must be written and no more: Out may have room for just these at the end of the
    // result, where an 8-byte store would run over.
    const int Four = _mm_cvtsi128_si32(Bytes);
    std::memcpy(Out, &Four, 4);
  }
  return true;
}
#else
// Same contract as the SSE2 form: on false nothing has been written to Out, so ParseHexInto can
// try the same characters again in smaller steps.
template <int N>
bool HexBlock(const char* P, uint8_t* Out) {
  uint8_t Or = 0;
  uint8_t V[16];
  for (int k = 0; k < 2 * N; ++k) {
    V[k] = HexValues.V[uint8_t(P[k])];
    Or |= V[k];
  }
  // A single 0xFF among the values sets the high bits of Or, so one test after the loop rejects
  // the whole block.
  if (Or & 0xF0) return false;
  for (int k = 0; k < N; ++k) Out[k] = uint8_t(V[2 * k] << 4 | V[2 * k + 1]);
  return true;
}
#endif

}  // namespace

std::optional<std::vector<uint8_t>> ParseHex(std::string_view Text, std::string* Error) {
  std::vector<uint8_t> Out;
  if (!ParseHexInto(Text, Out, Error)) return std::nullopt;
  return Out;
}

// Tries the widest step first: 16 digits, 8 digits, one pair, a separator, and last the slow
// branch that handles 0x and words the errors. A block holding a separator or an 'x' fails as a
// whole and drops to the smaller steps. Result is cleared on failure, and Error is written only
// then. Empty text, or text of separators alone, succeeds with no bytes.
bool ParseHexInto(std::string_view Text, std::vector<uint8_t>& Result, std::string* Error) {
  // Every byte takes two characters, so Text.size() / 2 bytes hold any
  // result: they are stored by index and the vector cut to them at the end.
  Result.resize(Text.size() / 2);
  uint8_t* const Out = Result.data();
  size_t N = 0;
  size_t i = 0;
  // At is a zero-based index and the message counts from 1. The vector is emptied so that a caller
  // cannot take the bytes parsed before the error for a result.
  auto Fail = [&](size_t At, const std::string& Why) {
    *Error = "character " + std::to_string(At + 1) + ": " + Why;
    Result.clear();
    return false;
  };
  while (i < Text.size()) {
    // Room in Out is assured because each stored byte has used up at least two characters: N is at
    // most i / 2, and 16 more characters leave space for 8 more bytes.
    if (Text.size() - i >= 16 && HexBlock<8>(Text.data() + i, Out + N)) {
      N += 8;
      i += 16;
      continue;
    }
    if (Text.size() - i >= 8 && HexBlock<4>(Text.data() + i, Out + N)) {
      N += 4;
      i += 8;
      continue;
    }
    const uint8_t High = HexValues.V[uint8_t(Text[i])];
    const uint8_t Low = i + 1 < Text.size() ? HexValues.V[uint8_t(Text[i + 1])] : 0xFF;
    // A character that is no digit is 0xFF in the table and pushes the OR to 255. The missing
    // partner of a last single character is set to 0xFF too, so a trailing "7" falls through to
    // the error branch below.
    if ((High | Low) < 16) {
      Out[N++] = uint8_t(High << 4 | Low);
      i += 2;
      continue;
    }
    if (IsSeparator(Text[i])) {
      ++i;
      continue;
    }
    // "0x" prefixes exactly one byte; "00" and "0a" are bytes of their own.
    const bool Prefixed = Text[i] == '0' && i + 1 < Text.size() && (Text[i + 1] == 'x' || Text[i + 1] == 'X');
    const size_t Start = Prefixed ? i + 2 : i;
    // Only a prefix can move Start to the end, as i itself is still inside the text. For the text
    // "0x" Start is 2, so the message names character 2, the 'x'.
    if (Start >= Text.size()) return Fail(Start - 1, "0x is not followed by two hex digits");
    if (HexDigit(Text[Start]) < 0)
      return Fail(Start,
                  CharacterText(Text, Start) + " where a hex digit was expected" + (Prefixed ? " after 0x" : ""));
    if (Start + 1 >= Text.size() || HexDigit(Text[Start + 1]) < 0)
      return Fail(Start, "a byte needs two hex digits, " +
                             (Start + 1 >= Text.size() ? std::string("the text ends after one")
                                                       : CharacterText(Text, Start + 1) + " follows the first"));
    Out[N++] = uint8_t(HexDigit(Text[Start]) * 16 + HexDigit(Text[Start + 1]));
    i = Start + 2;
    // Without this check "0x7fff" would pass as the two bytes 7f and ff, although its writer may
    // have meant one 16-bit number, whose bytes would be stored in the other order. A separator or
    // the end of the text must follow the two digits.
    if (Prefixed && i < Text.size() && HexDigit(Text[i]) >= 0)
      return Fail(i, "0x takes one byte (two hex digits); write 0x7f 0xff, not 0x7fff");
  }
  Result.resize(N);
  return true;
}

// Lower case with no prefix and no separators, a form that ParseHex reads back to the same bytes
// through its block steps.
std::string HexBytes(const uint8_t* Data, size_t Size) {
  static const char Digits[] = "0123456789abcdef";
  std::string S;
  S.reserve(Size * 2);
  for (size_t i = 0; i < Size; ++i) {
    S.push_back(Digits[Data[i] >> 4]);
    S.push_back(Digits[Data[i] & 15]);
  }
  return S;
}

PathResult ConvertPath(const uint8_t* Data, size_t Size, size_t BaseOffset) {
  PathResult R;
  ConvertPathInto(Data, Size, BaseOffset, R);
  return R;
}

namespace {

// The code units before the terminator of a text the converter made (pool
// memory, 16-byte aligned as malloc's and the pool's mappings are), 8 at a
// time. Aligned 16-byte loads never cross a page, so the read past the
// terminator cannot fault; the address sanitizer, which checks each byte of
// a read against the object, would still report it, hence the exemption.
__attribute__((no_sanitize("address"))) size_t TextLength(const CHAR16* Text) {
#if defined(__SSE2__)
  // The aligned load below faults on an address that is not a multiple of 16, so other pointers
  // take the plain loop at the end.
  if ((reinterpret_cast<uintptr_t>(Text) & 15) == 0) {
    const __m128i Zero = _mm_setzero_si128();
    for (size_t N = 0;; N += 8) {
      const __m128i V = _mm_load_si128(reinterpret_cast<const __m128i*>(Text + N));
      const int Zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(V, Zero));
      // The mask has two bits per code unit, so the index of the first set bit is halved. If the
      // third unit is the zero, bits 4 and 5 are set, the count is 4 and the unit index is 2.
      if (Zeros != 0) return N + size_t(__builtin_ctz(unsigned(Zeros))) / 2;
    }
  }
#endif
  return std::char_traits<char16_t>::length(Text);
}

// ConvertPathInto; with Single, bytes after the End node are a problem;
// with Use, the text goes to Use instead of into R.Text and R.Bytes.
void ConvertPathImpl(const uint8_t* Data, size_t Size, size_t BaseOffset, PathResult& R, bool Single,
                     const TextUse* Use) {
  // R may be reused from an earlier conversion, so each field is reset before the first return.
  // Clearing instead of replacing lets the strings and vectors keep their memory over many paths.
  R.Text.clear();
  R.Problems.clear();
  R.Size = 0;
  R.Complete = false;
  R.PartitionUuids.clear();
  R.Bytes.clear();
  R.BaseOffset = BaseOffset;
  // Nodes that the converter prints generically because they are shorter
  // than the fields of their kind: worth a warning, the text is still shown.
  // The first MaxShortNodeProblems are each a problem, the rest one more
  // that counts them: a path of a million 4-byte nodes must not cost a
  // message each.
  size_t ShortNodes = 0, FirstUnlisted = 0;
  const NodeFormatterRow* Row = nullptr;
  uint8_t RowType = 0, RowSubType = 0;
  bool HaveRow = false;
  // At stays at or below Size because a node is stepped over only when its length fits in what is
  // left, so Size - At cannot wrap around. A broken length just ends this walk; the converter
  // finds the same spot and reports it through Stop.
  for (size_t At = 0; Size - At >= 4;) {
    const uint8_t Type = Data[At];
    const uint8_t SubType = Data[At + 1];
    const size_t Length = Le16(Data + At + 2);
    if (Length < 4 || Length > Size - At) break;
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    // Hard drive node: partition number at 4, signature at 24, MBR type 1
    // (a 32-bit disk signature) or GPT type 2 (the partition GUID) at 41.
    if (Type == MEDIA_DEVICE_PATH && SubType == 0x01 && Length >= 42) {
      const uint8_t* Node = Data + At;
      char B[48];
      if (Node[41] == 2) {
        // The first three GUID fields are stored little-endian and the last eight bytes in reading
        // order. Node bytes 78 56 34 12 at offset 24 therefore print as "12345678". The digits are
        // lower case, as in the link names ResolvePartition looks up.
        std::snprintf(B, sizeof(B), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Le32(Node + 24),
                      Le16(Node + 28), Le16(Node + 30), Node[32], Node[33], Node[34], Node[35], Node[36], Node[37],
                      Node[38], Node[39]);
        R.PartitionUuids.push_back(B);
      } else if (Node[41] == 1) {
        // An MBR partition has no GUID of its own, so its name is made from disk signature and
        // partition number: signature 0x1234abcd with partition 2 gives "1234abcd-02".
        std::snprintf(B, sizeof(B), "%08x-%02x", Le32(Node + 24), Le32(Node + 4) & 0xFF);
        R.PartitionUuids.push_back(B);
      }
    }
    // Long paths repeat a kind node after node: the last row found is
    // checked before the table is searched.
    if (!HaveRow || Type != RowType || SubType != RowSubType) {
      Row = FindNodeFormatter(Type, SubType);
      RowType = Type;
      RowSubType = SubType;
      HaveRow = true;
    }
    // The increment sits in the last condition, so it runs once for each short node and for no
    // other. When the count has just passed the limit, the branch below records where the unlisted
    // ones begin. With a limit of 3 and six short nodes, three are listed, the fourth sets
    // FirstUnlisted and the summary speaks of 3 more.
    if (Row != nullptr && Length < Row->MinimumLength && ++ShortNodes <= MaxShortNodeProblems) {
      R.Problems.push_back({BaseOffset + At, "node type " + Hex2(Type) + " subtype " + Hex2(SubType) + " is " +
                                                 std::to_string(Length) + " bytes, shorter than the " +
                                                 std::to_string(Row->MinimumLength) +
                                                 " bytes of its kind; shown in the generic form"});
    } else if (Row != nullptr && Length < Row->MinimumLength && ShortNodes == MaxShortNodeProblems + 1) {
      FirstUnlisted = At;
    }
    At += Length;
  }
  if (ShortNodes > MaxShortNodeProblems)
    R.Problems.push_back({BaseOffset + FirstUnlisted, std::to_string(ShortNodes - MaxShortNodeProblems) +
                                                          " more nodes from here on are shorter than the bytes of "
                                                          "their kind; shown in the generic form"});
  DevicePathStop Stop = {};
  // A zero-size input still needs a valid pointer.
  static const uint8_t Nothing[1] = {0};
  // The converter gets the whole range and decides by itself where the path ends. Stop then tells
  // how far it came and why it stopped, which is the source for R.Size and R.Complete.
  CHAR16* Text =
      FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Size ? Data : Nothing), Size, &Stop);
  if (Text == nullptr) {
    R.Problems.push_back({BaseOffset, "out of pool memory while converting"});
    // Use is called on this path too, with an empty text, so a caller can count on one call per
    // conversion.
    if (Use != nullptr) (*Use)(std::u16string_view());
    return;
  }
  R.Size = Stop.Offset;
  R.Complete = Stop.Fault == DevicePathComplete;
  if (Use == nullptr) {
    R.Text.assign(Text, TextLength(Text));
    R.Bytes.assign(Data, Data + Stop.Offset);
  }
  if (!R.Complete) R.Problems.push_back({BaseOffset + Stop.Offset, FaultText(Stop, Size)});
  // The loop's problems and the stop fault come from separate passes; sorting puts them in the
  // order of the data.
  std::sort(R.Problems.begin(), R.Problems.end(),
            [](const Problem& A, const Problem& B) { return A.Offset < B.Offset; });
  // R.Size serves directly as the offset because both callers that set Single pass a BaseOffset of
  // 0. A third caller with another base would have to add it here.
  if (Single && R.Complete && R.Size < Size)
    R.Problems.push_back({R.Size, std::to_string(Size - R.Size) + " bytes after the end of the path"});
  // The view points into pool memory that the next line frees, so Use must copy what it wants to
  // keep.
  if (Use != nullptr) (*Use)(std::u16string_view(Text, TextLength(Text)));
  PoolFree(Text);
}

}  // namespace

// Bytes after the End node are no problem here. ParseLoadOption depends on that: it passes the
// whole rest of the list and uses R.Size to find where the next path starts.
void ConvertPathInto(const uint8_t* Data, size_t Size, size_t BaseOffset, PathResult& R) {
  ConvertPathImpl(Data, Size, BaseOffset, R, false, nullptr);
}

// Follows the same node walk as ConvertPathImpl but reports no fault: a cut-off header or a bad
// length just ends the list, so the entries cover the readable part. The End Entire node is listed
// as the last entry, with no text.
std::vector<NodeEntry> ListNodes(const uint8_t* Data, size_t Size) {
  std::vector<NodeEntry> Out;
  std::vector<uint8_t> One;
  for (size_t At = 0; Size - At >= 4;) {
    NodeEntry N;
    N.Offset = At;
    N.Type = Data[At];
    N.SubType = Data[At + 1];
    N.Length = Le16(Data + At + 2);
    if (N.Length < 4 || N.Length > Size - At) break;
    const bool EndEntire = N.Type == END_DEVICE_PATH_TYPE && N.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    const NodeFormatterRow* Row = FindNodeFormatter(N.Type, N.SubType);
    N.Short = Row != nullptr && N.Length < Row->MinimumLength;
    if (!EndEntire) {
      // The node alone, then an End Entire node: its own text.
      One.assign(Data + At, Data + At + N.Length);
      // The converter wants a terminated path, and 4, 0 is the End node's own length in
      // little-endian order. One is reused for each node to save allocations.
      One.insert(One.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
      CHAR16* Text =
          FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(One.data()), One.size(), nullptr);
      if (Text != nullptr) {
        size_t Count = 0;
        while (Text[Count] != 0) ++Count;
        N.Text.assign(Text, Count);
        PoolFree(Text);
      }
    }
    Out.push_back(std::move(N));
    if (EndEntire) break;
    // N has been moved from by now, so the length is taken from the stored entry.
    At += Out.back().Length;
  }
  return Out;
}

PathResult ConvertSinglePath(const std::vector<uint8_t>& Data) {
  PathResult R;
  ConvertSinglePathInto(Data, R);
  return R;
}

void ConvertSinglePathInto(const std::vector<uint8_t>& Data, PathResult& R) {
  ConvertPathImpl(Data.data(), Data.size(), 0, R, true, nullptr);
}

// Hands the text to Use without copying it. R.Text and R.Bytes stay empty; problems, size and
// partition UUIDs are filled as in ConvertSinglePathInto.
void ConvertSinglePathWith(const std::vector<uint8_t>& Data, PathResult& R, const TextUse& Use) {
  ConvertPathImpl(Data.data(), Data.size(), 0, R, true, &Use);
}

// A fault in one path is kept in that path's own result and not copied into the option's Problems,
// so both levels must be looked at. ReadLoadOption uses the answer to decide where an option
// starts in a file.
bool LoadOption::Malformed() const {
  if (!Problems.empty()) return true;
  for (const PathResult& P : Paths)
    if (!P.Problems.empty()) return true;
  return false;
}

// The flags are independent bits, while the category is one field with one value. Exactly one
// category word is therefore added last, also when no flag is set. An unknown category is shifted
// down by 8 first, so 0x0200 shows as "category 0x02".
std::vector<std::string> AttributeWords(uint32_t Attributes) {
  std::vector<std::string> W;
  if (Attributes & LoadOptionActive) W.push_back("active");
  if (Attributes & LoadOptionForceReconnect) W.push_back("force-reconnect");
  if (Attributes & LoadOptionHidden) W.push_back("hidden");
  const uint32_t Category = Attributes & LoadOptionCategoryMask;
  if (Category == LoadOptionCategoryBoot) {
    W.push_back("category boot");
  } else if (Category == LoadOptionCategoryApp) {
    W.push_back("category app");
  } else {
    char B[32];
    std::snprintf(B, sizeof(B), "category 0x%02X", unsigned(Category >> 8));
    W.push_back(B);
  }
  return W;
}

namespace {

bool PrintableAscii(uint32_t C) { return (C >= 0x20 && C <= 0x7E) || C == '\t' || C == '\n' || C == '\r'; }

}  // namespace

// Guesses whether optional data is text, ASCII first and then UTF-16. Any doubt returns Out
// without text, so binary data is not shown as odd characters. One closing zero is allowed in
// either form and left out of the text.
DataText OptionalDataText(const std::vector<uint8_t>& Data) {
  DataText Out;
  if (Data.empty()) return Out;
  size_t Size = Data.size();
  if (Data[Size - 1] == 0) --Size;
  // Data that is a single zero byte has nothing left after the terminator, and an empty text must
  // not count as ASCII. UTF-16 such as 68 00 69 00 fails this test at its second byte and goes on
  // to the next one.
  bool Ascii = Size != 0;
  for (size_t i = 0; i < Size && Ascii; ++i) Ascii = PrintableAscii(Data[i]);
  if (Ascii) {
    Out.Kind = DataText::Encoding::Ascii;
    Out.Text.assign(Data.begin(), Data.begin() + std::ptrdiff_t(Size));
    return Out;
  }
  if (Data.size() % 2 != 0) return Out;
  std::u16string Text;
  for (size_t i = 0; i < Data.size(); i += 2) Text.push_back(char16_t(Le16(Data.data() + i)));
  if (Text.back() == 0) Text.pop_back();
  if (Text.empty()) return Out;
  size_t AsciiCount = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const uint32_t C = Text[i];
    if (C < 0x80) {
      if (!PrintableAscii(C)) return Out;
      ++AsciiCount;
      continue;
    }
    if ((C >= 0x80 && C <= 0x9F) || C == 0xFFFE || C == 0xFFFF) return Out;
    // A high surrogate followed by a low one is a single character, so both units are skipped.
    // Those that reach the test below are unpaired, and one of them rejects the whole data.
    if (C >= 0xD800 && C <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (C >= 0xD800 && C <= 0xDFFF) return Out;
  }
  // Nearly any pair of bytes is a possible UTF-16 unit, so at least half of the units must be
  // ASCII. The bytes 68 69 00 00 read as the single unit 0x6968 with no ASCII at all, and are
  // turned down here.
  if (AsciiCount * 2 < Text.size()) return Out;
  Out.Kind = DataText::Encoding::Utf16;
  Out.Text = std::move(Text);
  return Out;
}

// Root is used only to find the link, so that a mounted or copied tree can be searched; the
// returned device path does not include it. A missing entry and one that cannot be examined both
// give nullopt.
std::optional<std::string> ResolvePartition(const std::string& Root, const std::string& Uuid) {
  namespace fs = std::filesystem;
  const fs::path Base = fs::path(Root.empty() ? "/" : Root);
  const fs::path Link = Base / "dev/disk/by-partuuid" / Uuid;
  std::error_code Ec;
  const fs::file_status Status = fs::symlink_status(Link, Ec);
  if (Ec || !fs::exists(Status)) return std::nullopt;
  // An entry that is no link has no target to follow, so its own name under /dev is the answer.
  if (!fs::is_symlink(Status)) return "/dev/disk/by-partuuid/" + Uuid;
  const fs::path Target = fs::read_symlink(Link, Ec);
  if (Ec) return std::nullopt;
  // udev's links are relative ("../../nvme0n1p1"); an absolute one names
  // a place in the tree the links live in.
  fs::path Device = Target.is_absolute() ? Target.lexically_normal()
                                         : (fs::path("/dev/disk/by-partuuid") / Target).lexically_normal();
  return Device.string();
}

// Splits the value in stored order: 4 bytes of attributes, 2 bytes of list length, the
// description, the path list, then optional data up to the end. Problems are collected and parsing
// goes on as long as the next part can still be located. BaseOffset is added to the problem
// offsets so that they match the file when a prefix was skipped.
LoadOption ParseLoadOption(const uint8_t* Data, size_t Size, size_t BaseOffset) {
  LoadOption L;
  if (Size < 6) {
    L.Problems.push_back({BaseOffset, std::to_string(Size) + " bytes, too short for a load option (at least 6)"});
    return L;
  }
  L.Attributes = Le32(Data);
  const size_t ListLength = Le16(Data + 4);
  // Description: UTF-16 from offset 6 up to and including its zero.
  size_t At = 6;
  std::u16string Description;
  bool Terminated = false;
  while (Size - At >= 2) {
    const char16_t C = char16_t(Le16(Data + At));
    At += 2;
    if (C == 0) {
      Terminated = true;
      break;
    }
    Description.push_back(C);
  }
  L.Description = std::move(Description);
  // The path list starts right after the description's zero. Without one its position is unknown,
  // so only the attributes and the description read so far are returned.
  if (!Terminated) {
    L.Problems.push_back({BaseOffset + 6, "description has no terminating zero character"});
    return L;
  }
  size_t ListEnd = At + ListLength;
  if (ListLength > Size - At) {
    L.Problems.push_back({BaseOffset + 4, "file path list of " + std::to_string(ListLength) +
                                              " bytes runs past the end (" + std::to_string(Size - At) +
                                              " bytes left)"});
    // The paths that are there are still shown. With the list taking all that is left,
    // OptionalData comes out empty.
    ListEnd = Size;
  }
  if (ListLength == 0) L.Problems.push_back({BaseOffset + 4, "file path list is empty"});
  // The list holds one or more complete device paths.
  for (size_t P = At; P < ListEnd;) {
    PathResult R = ConvertPath(Data + P, ListEnd - P, BaseOffset + P);
    const bool Stop = !R.Complete || R.Size == 0;
    const size_t Used = R.Size;
    L.Paths.push_back(std::move(R));
    if (Stop) break;  // a broken length leaves no way to find the next path
    P += Used;
  }
  L.OptionalData.assign(Data + ListEnd, Data + Size);
  return L;
}

// Expects a name of at least one character, '-' and a GUID of 36 characters, hence the least
// length of 38. Folders in FileName are ignored and the GUID digits may have either case.
bool IsEfivarfsName(const std::string& FileName) {
  const std::string Base = std::filesystem::path(FileName).filename().string();
  if (Base.size() < 38) return false;
  const std::string G = Base.substr(Base.size() - 36);
  if (Base[Base.size() - 37] != '-') return false;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (G[i] != '-') return false;
    } else if (HexDigit(G[i]) < 0) {
      return false;
    }
  }
  return true;
}

std::string EfivarfsVariable(const std::string& FileName) {
  const std::string Base = std::filesystem::path(FileName).filename().string();
  // Cuts off the 36 characters of the GUID and the '-' before it: a base name of 44 characters
  // beginning with "Timeout-" leaves the 7 of "Timeout". Other names come back whole, without
  // their folder.
  return IsEfivarfsName(Base) ? Base.substr(0, Base.size() - 37) : Base;
}

// Lower-cased so that two spellings of one GUID compare equal; ReadEfivars relies on this when it
// picks out the global variables.
std::string EfivarfsGuid(const std::string& FileName) {
  const std::string Base = std::filesystem::path(FileName).filename().string();
  if (!IsEfivarfsName(Base)) return "";
  std::string G = Base.substr(Base.size() - 36);
  for (char& C : G) C = char(std::tolower(static_cast<unsigned char>(C)));
  return G;
}

// An efivarfs name settles that a 4-byte attribute prefix comes first. For other names the content
// decides: the bare reading is tried first, then the one after 4 bytes, and the first without
// problems wins. If both have problems the bare reading is returned with its own. PrefixBytes is
// set on each way out.
LoadOption ReadLoadOption(const std::vector<uint8_t>& File, const std::string& FileName, size_t* PrefixBytes) {
  const bool Prefixed = IsEfivarfsName(FileName);
  if (Prefixed || File.size() < 4) {
    *PrefixBytes = File.size() >= 4 && Prefixed ? 4 : 0;
    if (*PrefixBytes == 0 && Prefixed) {
      LoadOption L;
      L.Problems.push_back(
          {0, "efivarfs file of " + std::to_string(File.size()) + " bytes has no 4-byte attribute prefix"});
      return L;
    }
    return ParseLoadOption(File.data() + *PrefixBytes, File.size() - *PrefixBytes, *PrefixBytes);
  }
  LoadOption Bare = ParseLoadOption(File.data(), File.size(), 0);
  if (!Bare.Malformed()) {
    *PrefixBytes = 0;
    return Bare;
  }
  // How a prefixed file gives itself away: in 07 00 00 00 01 00 00 00 the bare reading takes 1 as
  // the list length and an empty description. The list is then a single byte, too short for a node
  // header, so that reading is malformed and this one is tried.
  LoadOption AfterPrefix = ParseLoadOption(File.data() + 4, File.size() - 4, 4);
  if (!AfterPrefix.Malformed()) {
    *PrefixBytes = 4;
    return AfterPrefix;
  }
  *PrefixBytes = 0;
  return Bare;
}

// The name "-" means standard input. RegularOnly is the strict mode ReadEfivars uses for folder
// entries. On failure Error holds the reason without the file name, and bytes already read are
// dropped.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& Path, std::string* Error, bool RegularOnly) {
  // Without a writer, opening a FIFO would wait; a folder of variables never
  // holds one, so there it is refused instead, and so is a symbolic link
  // (ELOOP), even one put in place after the folder was listed.
  const bool Stdin = Path == "-";
  const int Fd =
      Stdin ? 0 : ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (RegularOnly ? O_NONBLOCK | O_NOFOLLOW : 0));
  if (Fd < 0) {
    *Error = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Closes the descriptor on every return below. Descriptor 0 is left open because standard input
  // belongs to the process; copying is forbidden, as two owners would close the same number twice.
  struct Closer {
    int Fd;
    explicit Closer(int F) : Fd(F) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() {
      if (Fd != 0) ::close(Fd);
    }
  } Close{Fd};
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) {
    *Error = std::string("cannot read: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(Info.st_mode)) {
    *Error = "is a directory, not a file";
    return std::nullopt;
  }
  // Asked of the open descriptor and not of the path, so the answer is about the very file that is
  // read next.
  if (RegularOnly && !S_ISREG(Info.st_mode)) {
    *Error = "is not a regular file";
    return std::nullopt;
  }
  // O_NONBLOCK was needed just to keep open from waiting. It is taken off again once the file is
  // known to be regular, so the reads below run in the normal mode.
  if (RegularOnly) ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> Data;
  // One byte more than the cap tells a file at the cap from a larger one.
  const size_t Want = MaxInputBytes + 1;
  // The reported size only picks the size of the first read. The loop goes on until read returns
  // 0, so a size that is zero or out of date does not cut the data short. The min with Want keeps
  // a huge reported size from causing a huge allocation.
  size_t Chunk = S_ISREG(Info.st_mode) && Info.st_size > 0 ? size_t(Info.st_size) + 1 : 65536;
  while (Data.size() < Want) {
    const size_t At = Data.size();
    Data.resize(std::min(Want, At + Chunk));
    const ssize_t N = ::read(Fd, Data.data() + At, Data.size() - At);
    if (N < 0) {
      if (errno == EINTR) {
        // Takes back the room added for the interrupted read; otherwise its zero bytes would count
        // as data on the next turn.
        Data.resize(At);
        continue;
      }
      *Error = std::string("cannot read: ") + std::strerror(errno);
      return std::nullopt;
    }
    Data.resize(At + size_t(N));
    if (N == 0) break;
    Chunk = 65536;
  }
  if (Data.size() > MaxInputBytes) {
    *Error = "is larger than " + std::to_string(MaxInputBytes) + " bytes, the most devpath-text reads from one file";
    return std::nullopt;
  }
  return Data;
}

namespace {

// Indexed by the value of OptionKind, so the rows must stay in the order of that enum. A null
// order name marks a kind that has no order variable, and CheckOrder skips it.
constexpr OptionKindInfo KindTable[OptionKinds] = {
    {"Boot", "BootOrder", "boot"},
    {"Driver", "DriverOrder", "driver"},
    {"SysPrep", "SysPrepOrder", "sysprep"},
    {"PlatformRecovery", nullptr, "recovery"},
};

// Four upper-case hex digits, as in Boot####: UEFI names its load option
// variables that way, so Boot000a is not Boot000A's twin but no entry at all.
std::optional<unsigned> OptionNumber(const std::string& Digits) {
  if (Digits.size() != 4) return std::nullopt;
  unsigned N = 0;
  for (char C : Digits) {
    if (!((C >= '0' && C <= '9') || (C >= 'A' && C <= 'F'))) return std::nullopt;
    N = N * 16 + unsigned(HexDigit(C));
  }
  return N;
}

// Four hex digits of either case, but not of the UEFI form.
bool LooksLikeOptionNumber(const std::string& Digits) {
  if (Digits.size() != 4) return false;
  for (char C : Digits)
    if (HexDigit(C) < 0) return false;
  return !OptionNumber(Digits);
}

std::string FourHex(unsigned N) {
  char B[8];
  std::snprintf(B, sizeof(B), "%04X", N & 0xFFFF);
  return B;
}

// Order positions of the entries of one section, and the warnings about
// its order.
void CheckOrder(OptionKind Kind, OptionSection& S, size_t EntryCount, std::vector<Warning>* Warnings) {
  const OptionKindInfo& Info = KindInfo(Kind);
  if (Info.OrderName == nullptr) return;
  if (!S.Order) {
    if (EntryCount != 0)
      Warnings->push_back({"",
                           std::string("there is no ") + Info.OrderName + ", so the firmware has no order for the " +
                               std::to_string(EntryCount) + " " + Info.Prefix + "#### entries",
                           Kind});
    return;
  }
  // One flag for each possible 16-bit number, so any value read from an order variable is a valid
  // index.
  std::vector<bool> Named(0x10000, false);
  for (size_t i = 0; i < S.Order->size(); ++i) {
    const unsigned N = (*S.Order)[i];
    // The first mention decides the position. In the order 0001, 0003, 0001 the entries get
    // positions 1 and 2, and the third item only adds a warning for position 3.
    if (Named[N]) {
      Warnings->push_back({S.OrderFile,
                           std::string(Info.OrderName) + " names " + OptionName(Kind, N) +
                               " more than once (position " + std::to_string(i + 1) + ")",
                           Kind});
      continue;
    }
    Named[N] = true;
    bool Found = false;
    // Runs through all entries without stopping at a match, since two files may carry the same
    // number when their GUIDs differ in case; both then get the position.
    for (OptionEntry& E : S.Entries)
      if (E.Number == N) {
        E.OrderPosition = i + 1;
        Found = true;
      }
    if (!Found)
      Warnings->push_back({S.OrderFile,
                           std::string(Info.OrderName) + " names " + OptionName(Kind, N) + ", which does not exist",
                           Kind});
  }
  for (const OptionEntry& E : S.Entries)
    if (E.OrderPosition == 0)
      Warnings->push_back({E.FileName, OptionName(Kind, E.Number) + " is in no " + Info.OrderName, Kind});
}

}  // namespace

const OptionKindInfo& KindInfo(OptionKind Kind) { return KindTable[size_t(Kind)]; }

std::string OptionName(OptionKind Kind, unsigned Number) { return KindInfo(Kind).Prefix + FourHex(Number); }

// Works in two passes. The first reads the files in name order and sorts their content into single
// values, order lists and option entries; the second, with all entries known, checks the orders,
// BootNext and BootCurrent. Only a folder that cannot be listed makes the call fail. A single bad
// file becomes a record in the report and the rest is still read.
std::optional<EfivarsReport> ReadEfivars(const std::string& Dir, std::string* Error) {
  namespace fs = std::filesystem;
  std::error_code Ec;
  fs::directory_iterator It(Dir, Ec);
  if (Ec) {
    *Error = "cannot read the folder: " + Ec.message();
    return std::nullopt;
  }
  // Names first, sorted, so that the listing does not depend on the order
  // the file system returns them in.
  std::vector<std::string> Names;
  for (; It != fs::directory_iterator(); It.increment(Ec)) {
    if (Ec) break;
    Names.push_back(It->path().filename().string());
  }
  // A failed step also ends the loop, because the iterator then equals the end iterator. This
  // check tells that from a complete listing, so a partial list of names is not used.
  if (Ec) {
    *Error = "cannot read the folder: " + Ec.message();
    return std::nullopt;
  }
  std::sort(Names.begin(), Names.end());

  EfivarsReport Report;
  // The variables that hold one value; the first file of each is read.
  enum Single { Current, Next, Timeout, BootOrder, DriverOrder, SysPrepOrder, Singles };
  static const char* const SingleNames[Singles] = {"BootCurrent", "BootNext",    "Timeout",
                                                   "BootOrder",   "DriverOrder", "SysPrepOrder"};
  std::string SingleFile[Singles];
  size_t OptionsRead = 0, OptionBytes = 0;
  bool OptionsCut = false;
  for (const std::string& Name : Names) {
    if (!IsEfivarfsName(Name) || EfivarfsGuid(Name) != GlobalVariableGuid) continue;
    const std::string Variable = EfivarfsVariable(Name);
    int Which = -1;
    for (int i = 0; i < Singles; ++i)
      if (Variable == SingleNames[i]) Which = i;
    std::optional<OptionKind> Kind;
    std::optional<unsigned> Number;
    // Skipped for names already matched as single values, and ended by the first kind that fits.
    // "Boot000A" gives kind Boot and number 10; "Boot000a" gives a warning, leaves Kind unset and
    // is passed over below.
    for (size_t k = 0; k < OptionKinds && Which < 0 && !Kind; ++k) {
      const std::string Prefix = KindTable[k].Prefix;
      if (Variable.size() != Prefix.size() + 4 || Variable.compare(0, Prefix.size(), Prefix) != 0) continue;
      const std::string Digits = Variable.substr(Prefix.size());
      Number = OptionNumber(Digits);
      if (Number) Kind = OptionKind(k);
      if (LooksLikeOptionNumber(Digits))
        Report.Warnings.push_back(
            {Name,
             Name + " is not a load option (UEFI names them " + Prefix + "#### with upper-case hex digits); ignored",
             OptionKind(k)});
    }
    if (Which < 0 && !Kind) continue;
    // Only regular files are read: a link could make the listing show any
    // file of the machine (/proc/self/environ) as a description.
    struct stat Link {};
    if (::lstat((fs::path(Dir) / Name).c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
      // A warning needs a section to appear in: an option uses its own, an order variable the one
      // it orders, and the remaining single values go with Boot.
      const OptionKind Section = Kind                    ? *Kind
                                 : Which == DriverOrder  ? OptionKind::Driver
                                 : Which == SysPrepOrder ? OptionKind::SysPrep
                                                         : OptionKind::Boot;
      Report.Warnings.push_back(
          {Name, Name + " is a symbolic link; not followed (only regular files are read)", Section});
      continue;
    }
    if (Which >= 0) {
      // Two files of one variable: their GUIDs differ in case only.
      if (!SingleFile[Which].empty()) {
        Report.Warnings.push_back({Name,
                                   Name + " is a second file of " + Variable + " (the GUIDs differ in case only); " +
                                       SingleFile[Which] + " is the one read",
                                   std::nullopt});
        continue;
      }
      SingleFile[Which] = Name;
    }
    if (Kind && OptionsCut) continue;
    // Tested before the read, so the byte total counts the files already read and the last one
    // allowed may carry it past the limit. Files that could not be read still count towards the
    // number of options.
    if (Kind && (OptionsRead == MaxEfivarsOptions || OptionBytes >= MaxEfivarsOptionBytes)) {
      // Past the folder's budget: one problem, at the first option left
      // out; the variables that are no load options are still read.
      OptionsCut = true;
      Report.Problems.push_back(
          {Name,
           {0,
            "not read, nor any load option after it: " +
                (OptionsRead == MaxEfivarsOptions
                     ? "at most " + std::to_string(MaxEfivarsOptions) +
                           " load option variables are read from one folder"
                     : "the load options before it hold " + std::to_string(OptionBytes) + " bytes, and at most " +
                           std::to_string(MaxEfivarsOptionBytes) + " bytes of load options are read from one folder"),
            false}});
      continue;
    }
    std::string ReadError;
    std::optional<std::vector<uint8_t>> Data = ReadFile((fs::path(Dir) / Name).string(), &ReadError, true);
    if (Kind) {
      ++OptionsRead;
      OptionBytes += Data ? Data->size() : 0;
    }
    if (Data && Data->size() < 4) {
      ReadError = std::to_string(Data->size()) + " bytes, no 4-byte attribute prefix";
      Data.reset();
    }
    // An option that could not be read is still listed, with its ReadError. It therefore counts as
    // existing when the orders are checked and is not reported as missing as well.
    if (Kind) {
      OptionEntry Entry;
      Entry.Kind = *Kind;
      Entry.Number = *Number;
      Entry.FileName = Name;
      if (Data) {
        Entry.VariableAttributes = Le32(Data->data());
        Entry.Option = ParseLoadOption(Data->data() + 4, Data->size() - 4, 4);
      } else {
        Entry.ReadError = ReadError;
      }
      Report.Sections[size_t(*Kind)].Entries.push_back(std::move(Entry));
      continue;
    }
    if (!Data) {
      Report.Problems.push_back({Name, {0, ReadError, false}});
      continue;
    }
    // The value starts behind the 4-byte attribute prefix. The problem offsets below add these 4
    // bytes, so they are positions in the file and not in the value.
    const uint8_t* Value = Data->data() + 4;
    const size_t ValueSize = Data->size() - 4;
    if (Which <= Timeout) {
      if (ValueSize != 2) {
        Report.Problems.push_back({Name, {4, Variable + " holds " + std::to_string(ValueSize) + " bytes, not 2"}});
        continue;
      }
      std::optional<unsigned>& Slot = Which == Current ? Report.BootCurrent
                                      : Which == Next  ? Report.BootNext
                                                       : Report.Timeout;
      Slot = Le16(Value);
    } else {
      OptionSection& S = Report.Sections[size_t(Which - BootOrder)];
      // The whole pairs before an odd byte are still used: a value of 5 bytes gives two entries
      // and a problem at file offset 8.
      if (ValueSize % 2 != 0)
        Report.Problems.push_back({Name, {4 + ValueSize - 1, Variable + " has an odd byte at its end"}});
      // Set even when the variable holds no entries. An empty order then differs from a missing
      // one, and CheckOrder warns in a different way for each.
      S.Order.emplace();
      S.OrderFile = Name;
      const size_t Entries = ValueSize / 2;
      if (Entries > MaxOrderEntries)
        Report.Problems.push_back(
            {Name,
             {4 + 2 * MaxOrderEntries, Variable + " holds " + std::to_string(Entries) + " entries; the first " +
                                           std::to_string(MaxOrderEntries) +
                                           " are read, the most read from an order variable"}});
      for (size_t i = 0; i < std::min(Entries, MaxOrderEntries); ++i) S.Order->push_back(Le16(Value + 2 * i));
    }
  }
  for (size_t k = 0; k < OptionKinds; ++k) {
    OptionSection& S = Report.Sections[k];
    // The stable sort keeps files with the same number in name order, so the listing is
    // repeatable. It also puts them side by side, which the comparison of neighbours below needs.
    std::stable_sort(S.Entries.begin(), S.Entries.end(),
                     [](const OptionEntry& A, const OptionEntry& B) { return A.Number < B.Number; });
    for (size_t i = 1; i < S.Entries.size(); ++i)
      if (S.Entries[i].Number == S.Entries[i - 1].Number)
        Report.Warnings.push_back({S.Entries[i].FileName,
                                   S.Entries[i].FileName + " is a second file of the same variable as " +
                                       S.Entries[i - 1].FileName + " (the GUIDs differ in case only); both are listed",
                                   OptionKind(k)});
    CheckOrder(OptionKind(k), S, S.Entries.size(), &Report.Warnings);
  }
  const OptionSection& Boot = Report.Section(OptionKind::Boot);
  // Can be asked only after the loop over the files: by name "BootCurrent" comes before
  // "BootF001", so the entry it points to may not have been read at that time.
  auto Exists = [&Boot](unsigned N) {
    return std::any_of(Boot.Entries.begin(), Boot.Entries.end(), [N](const OptionEntry& E) { return E.Number == N; });
  };
  if (Report.BootNext && !Exists(*Report.BootNext))
    Report.Warnings.push_back(
        {SingleFile[Next],
         "BootNext names " + OptionName(OptionKind::Boot, *Report.BootNext) + ", which does not exist",
         OptionKind::Boot});
  if (Report.BootCurrent && !Exists(*Report.BootCurrent))
    Report.Warnings.push_back(
        {SingleFile[Current],
         "BootCurrent names " + OptionName(OptionKind::Boot, *Report.BootCurrent) + ", which does not exist (now)",
         OptionKind::Boot});
  return Report;
}

// Writes the layout that ParseLoadOption reads. All checks come before the first byte is written,
// so a failure returns nothing but the message. The paths are joined as given, without checking
// their nodes. With no paths, no description and no optional data the result is 8 bytes.
std::optional<std::vector<uint8_t>> BuildLoadOption(uint32_t Attributes, const std::u16string& Description,
                                                    const std::vector<std::vector<uint8_t>>& Paths,
                                                    const std::vector<uint8_t>& OptionalData, std::string* Error) {
  size_t ListLength = 0;
  for (const std::vector<uint8_t>& P : Paths) ListLength += P.size();
  // The length is stored in 16 bits. A larger sum would be cut, and a reader would then take the
  // remaining path bytes for optional data.
  if (ListLength > 0xFFFF) {
    *Error = "the device paths take " + std::to_string(ListLength) + " bytes, more than the 65535 a load option holds";
    return std::nullopt;
  }
  // The description ends at its first zero when read back, so a zero inside would make the rest of
  // it count as device path bytes.
  if (Description.find(u'\0') != std::u16string::npos) {
    *Error = "the description holds a zero character";
    return std::nullopt;
  }
  std::vector<uint8_t> Out;
  // Low byte first, as Le16 reads it. The attributes go out as two halves, low half first, which
  // makes a little-endian 32-bit value: 1 becomes 01 00 00 00.
  auto Put16 = [&Out](uint32_t V) {
    Out.push_back(uint8_t(V));
    Out.push_back(uint8_t(V >> 8));
  };
  Put16(Attributes & 0xFFFF);
  Put16(Attributes >> 16);
  Put16(uint32_t(ListLength));
  for (char16_t C : Description) Put16(C);
  Put16(0);
  for (const std::vector<uint8_t>& P : Paths) Out.insert(Out.end(), P.begin(), P.end());
  Out.insert(Out.end(), OptionalData.begin(), OptionalData.end());
  return Out;
}

}  // namespace devpathtext
