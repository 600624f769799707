// SPDX-License-Identifier: Apache-2.0
#include "sim/image/FfsFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/InputFile.h"
#include "sim/firmware/Firmware.h"

namespace sim {

namespace {

// Loads a driver image from a bare PE file or from the PE32 section of a firmware file system
// (FFS) file. LoadDriverImage reads the bytes and passes a file that starts with MZ straight to
// LoadPeImage; others go through ReadFfsFile first. That function checks the header and checksums,
// then walks the sections, with ReadDepex decoding the dependency expression. FileReader supplies
// the little-endian reads and turns a failed check into an ImageError with its offset. Its basic
// reads do not check bounds, so lengths must be tested before they are called.
constexpr uint32_t FileHeaderSize = 24;
constexpr uint32_t SectionHeaderSize = 4;
constexpr uint8_t AttribLargeFile = 0x01;  // FFS_ATTRIB_LARGE_FILE: extended header, not read here
constexpr uint8_t FileChecksumUnused = 0xAA;
// EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID
// as a volume of erase polarity 0 stores it, and inverted for polarity 1.
constexpr uint8_t StateValid = 0x07;
constexpr uint8_t StateValidInverted = 0xF8;

constexpr uint8_t SectionRaw = 0x19;

// Dependency expression opcodes (PI 1.8 volume 2).
constexpr uint8_t DepexBefore = 0x00;
constexpr uint8_t DepexAfter = 0x01;
constexpr uint8_t DepexPush = 0x02;
constexpr uint8_t DepexAnd = 0x03;
constexpr uint8_t DepexOr = 0x04;
constexpr uint8_t DepexNot = 0x05;
constexpr uint8_t DepexTrue = 0x06;
constexpr uint8_t DepexFalse = 0x07;
constexpr uint8_t DepexEnd = 0x08;
constexpr uint8_t DepexSor = 0x09;

// Larger than any driver image; a bigger file is refused before it is read.
constexpr uint64_t MaxDriverFileSize = 64ull << 20;

// Returns null for a type it does not know. ReadFfsFile uses this to tell an unknown type from a
// known one that it does not read.
const char* SectionTypeName(uint8_t Type) {
  switch (Type) {
    case 0x01: return "COMPRESSION";
    case 0x02: return "GUID_DEFINED";
    case 0x03: return "DISPOSABLE";
    case FfsSectionPe32: return "PE32";
    case 0x11: return "PIC";
    case 0x12: return "TE";
    case FfsSectionDxeDepex: return "DXE_DEPEX";
    case FfsSectionVersion: return "VERSION";
    case FfsSectionUserInterface: return "USER_INTERFACE";
    case 0x16: return "COMPATIBILITY16";
    case 0x17: return "FIRMWARE_VOLUME_IMAGE";
    case 0x18: return "FREEFORM_SUBTYPE_GUID";
    case SectionRaw: return "RAW";
    case 0x1B: return "PEI_DEPEX";
    case 0x1C: return "MM_DEPEX";
    default: return nullptr;
  }
}

// Holds a reference to the bytes, so the vector must outlive the reader; the name is copied.
class FileReader {
 public:
  FileReader(const std::vector<uint8_t>& Bytes, const std::string& Name) : Bytes_(Bytes), Name_(Name) {}
  // Being noreturn, it can end a function that returns a value, as in Utf16 and ReadDepex.
  [[noreturn]] void Fail(uint64_t Offset, const std::string& Why) const {
    throw ImageError(Name_ + ": FFS file, offset " + Hex(Offset, 4) + ": " + Why);
  }
  uint8_t U8(uint64_t Offset) const { return Bytes_[Offset]; }
  uint16_t U16(uint64_t Offset) const { return uint16_t(Bytes_[Offset] | Bytes_[Offset + 1] << 8); }
  // Three bytes, lowest first, as file and section sizes are stored: 34 12 00 gives 0x001234.
  uint32_t U24(uint64_t Offset) const {
    return uint32_t(Bytes_[Offset]) | uint32_t(Bytes_[Offset + 1]) << 8 | uint32_t(Bytes_[Offset + 2]) << 16;
  }
  // The first three GUID fields are little-endian numbers; the last eight bytes are copied in
  // order.
  EFI_GUID Guid(uint64_t Offset) const {
    EFI_GUID G{};
    G.Data1 = uint32_t(U16(Offset)) | uint32_t(U16(Offset + 2)) << 16;
    G.Data2 = U16(Offset + 4);
    G.Data3 = U16(Offset + 6);
    for (int i = 0; i < 8; ++i) G.Data4[i] = U8(Offset + 8 + i);
    return G;
  }
  // A zero-terminated UTF-16 string filling [Offset, End) exactly.
  std::u16string Utf16(uint64_t Offset, uint64_t End, const char* What) const {
    // An odd length would make the last U16 read a byte past End. The minimum of two leaves room
    // for the terminator.
    if ((End - Offset) % 2 != 0 || End - Offset < 2) Fail(Offset, std::string(What) + ": not a UTF-16 string");
    std::u16string Text;
    for (uint64_t P = Offset; P < End; P += 2) {
      const char16_t C = char16_t(U16(P));
      if (C == 0) {
        // The bytes 41 00 00 00 give "A", since the zero is the last unit. Two zero bytes alone
        // give an empty string, which the caller may accept or refuse.
        if (P + 2 != End) Fail(P, std::string(What) + ": bytes after the terminator");
        return Text;
      }
      Text.push_back(C);
    }
    Fail(End - 2, std::string(What) + ": the string has no terminator");
  }

 private:
  const std::vector<uint8_t>& Bytes_;
  std::string Name_;
};

// Checks the expression without evaluating it: Depth tracks how many values the operand stack
// would hold. PUSH, PUSH, AND, END takes Depth through 1, 2 and 1, which END accepts. On success
// the result ends with the END opcode.
std::vector<DepexOp> ReadDepex(const FileReader& R, uint32_t Start, uint32_t End) {
  std::vector<DepexOp> Ops;
  int Depth = 0;
  for (uint32_t P = Start; P < End;) {
    const uint8_t Op = R.U8(P);
    DepexOp Step;
    Step.Opcode = Op;
    const bool First = Ops.empty();
    switch (Op) {
      case DepexBefore:
      case DepexAfter:
      case DepexPush:
        // One opcode byte and a 16-byte GUID make 17. P is below End here, so the subtraction
        // cannot wrap.
        if (End - P < 17) R.Fail(P, "dependency expression: the GUID of this opcode is cut off");
        Step.Guid = R.Guid(P + 1);
        if (Op != DepexPush && !First) R.Fail(P, "dependency expression: BEFORE and AFTER must come first");
        // BEFORE and AFTER count as one value too, so the depth test at END holds for them as
        // well.
        ++Depth;
        P += 17;
        break;
      case DepexTrue:
      case DepexFalse:
        ++Depth;
        ++P;
        break;
      case DepexAnd:
      case DepexOr:
        // Two operands are taken and one result is put back, a net change of minus one.
        if (Depth < 2) R.Fail(P, "dependency expression: AND or OR with fewer than two operands");
        --Depth;
        ++P;
        break;
      case DepexNot:
        if (Depth < 1) R.Fail(P, "dependency expression: NOT without an operand");
        ++P;
        break;
      case DepexSor:
        // SOR neither takes nor leaves a value, so a complete expression must still follow it.
        if (!First) R.Fail(P, "dependency expression: SOR must come first");
        ++P;
        break;
      case DepexEnd:
        // An expression made of END alone has Depth 0 and fails here.
        if (Depth != 1) R.Fail(P, "dependency expression: END leaves " + std::to_string(Depth) + " values, not one");
        if (P + 1 != End) R.Fail(P + 1, "dependency expression: bytes after END");
        Ops.push_back(Step);
        return Ops;
      default: R.Fail(P, "dependency expression: unknown opcode " + Hex(Op, 2));
    }
    // END has already returned from the switch, so an opcode that gets here after a leading BEFORE
    // or AFTER is an extra one.
    if ((Ops.size() == 1) && (Ops[0].Opcode == DepexBefore || Ops[0].Opcode == DepexAfter))
      R.Fail(P, "dependency expression: BEFORE and AFTER must be followed by END alone");
    Ops.push_back(Step);
  }
  // An empty range skips the loop and fails here too, so a returned list is never empty.
  R.Fail(End, "dependency expression: no END");
}

}  // namespace

std::string DepexOpText(const DepexOp& Op) {
  switch (Op.Opcode) {
    case DepexBefore: return "BEFORE " + GuidName(Op.Guid);
    case DepexAfter: return "AFTER " + GuidName(Op.Guid);
    case DepexPush: return "PUSH " + GuidName(Op.Guid);
    case DepexAnd: return "AND";
    case DepexOr: return "OR";
    case DepexNot: return "NOT";
    case DepexTrue: return "TRUE";
    case DepexFalse: return "FALSE";
    case DepexEnd: return "END";
    case DepexSor: return "SOR";
    default: return Hex(Op.Opcode, 2);
  }
}

FfsFile ReadFfsFile(const std::vector<uint8_t>& Bytes, const std::string& Name) {
  const FileReader R(Bytes, Name);
  // Must come before the field reads below, which index the header without bounds checks.
  if (Bytes.size() < FileHeaderSize)
    R.Fail(0, "the file is " + std::to_string(Bytes.size()) + " bytes, shorter than the 24-byte header");
  FfsFile F;
  F.Name = R.Guid(0);
  F.Type = R.U8(18);
  F.Attributes = R.U8(19);
  F.Size = R.U24(20);
  F.State = R.U8(23);

  // The header sums to zero with the file checksum and State counted as 0.
  uint8_t HeaderSum = 0;
  // Byte 16, the header checksum, is included and brings the sum to zero modulo 256. If the other
  // counted bytes add up to 0x1F0, the low byte is 0xF0 and the checksum must be 0x10.
  for (uint32_t i = 0; i < FileHeaderSize; ++i)
    if (i != 17 && i != 23) HeaderSum = uint8_t(HeaderSum + Bytes[i]);
  if (HeaderSum != 0)
    R.Fail(16, "header checksum " + Hex(R.U8(16), 2) + " is wrong: the header sums to " + Hex(HeaderSum, 2) +
                   ", not 0 (State and the file checksum counted as 0)");
  if (F.Attributes & AttribLargeFile) R.Fail(19, "large files (extended header) are not read here");
  if (F.Size < FileHeaderSize) R.Fail(20, "size " + std::to_string(F.Size) + " is smaller than the header");
  // The code below uses F.Size as the bound when it indexes Bytes, so the two must be equal.
  if (F.Size != Bytes.size())
    R.Fail(20, "size " + std::to_string(F.Size) + " in the header, but the file has " + std::to_string(Bytes.size()) +
                   " bytes");
  if (F.State != StateValid && F.State != StateValidInverted)
    R.Fail(23, "state " + Hex(F.State, 2) + " is not that of a valid file (" + Hex(StateValid, 2) + ", or " +
                   Hex(StateValidInverted, 2) + " in a volume of erase polarity 1)");
  if (F.Type != FfsFileTypeDriver) R.Fail(18, "type " + Hex(F.Type, 2) + " is not EFI_FV_FILETYPE_DRIVER (0x07)");
  if (F.Attributes & FfsAttribChecksum) {
    // Starting from the stored checksum makes the expected total zero: data adding up to 0x34
    // needs 0xCC. The header bytes are left out, as they have their own sum.
    uint8_t DataSum = R.U8(17);
    for (uint32_t i = FileHeaderSize; i < F.Size; ++i) DataSum = uint8_t(DataSum + Bytes[i]);
    if (DataSum != 0)
      R.Fail(17, "file checksum " + Hex(R.U8(17), 2) + " is wrong: the data and the checksum sum to " +
                     Hex(DataSum, 2) + ", not 0");
  } else if (R.U8(17) != FileChecksumUnused) {
    R.Fail(17, "file checksum " + Hex(R.U8(17), 2) + " must be 0xAA when FFS_ATTRIB_CHECKSUM is clear");
  }

  int Pe32Count = 0;
  for (uint32_t P = FileHeaderSize;;) {
    // Alignment counts from the start of the file, so a section ending at 0x2D is followed by one
    // at 0x30. The padding bytes are not examined.
    P = (P + 3) & ~3u;  // sections start on 4 bytes; up to 3 bytes of padding between them
    // Rounding up can carry P past the end when the last section is unaligned, hence the
    // comparison with >=.
    if (P >= F.Size) break;
    if (F.Size - P < SectionHeaderSize) R.Fail(P, "a section header is cut off by the end of the file");
    FfsSection S;
    S.Offset = P;
    S.Size = R.U24(P);
    S.Type = R.U8(P + 3);
    const char* TypeName = SectionTypeName(S.Type);
    // This size value is the marker for an extended header that holds the real size.
    if (S.Size == 0xFFFFFF) R.Fail(P, "extended section sizes are not read here");
    // Also guarantees progress: a size of 0 would leave P where it is and the loop would never
    // end.
    if (S.Size < SectionHeaderSize)
      R.Fail(P, "section size " + std::to_string(S.Size) + " is smaller than its 4-byte header");
    // Comparing with the bytes left avoids an addition. From here on End is at most F.Size, which
    // the reads in the switch rely on.
    if (S.Size > F.Size - P)
      R.Fail(P,
             "section of " + std::to_string(S.Size) + " bytes runs past the end of the file (" + Hex(F.Size, 4) + ")");
    if (TypeName == nullptr) R.Fail(P + 3, "unknown section type " + Hex(S.Type, 2));
    const uint32_t Data = P + SectionHeaderSize;
    const uint32_t End = P + S.Size;
    // Seen must be worked out before the case stores its result, so each case calls this first.
    auto Once = [&](bool Seen) {
      if (Seen) R.Fail(P, std::string("a second ") + TypeName + " section");
    };
    switch (S.Type) {
      case FfsSectionPe32:
        // The count is tested before it is raised: 0 passes for the first section, 1 fails for the
        // second. The final count also shows whether there was one at all.
        Once(Pe32Count++ > 0);
        // With a 4-byte section header, the section itself must start 4 bytes past a multiple of
        // 8. A start at 0x1C puts the data at 0x20, while one at 0x18, right after the file
        // header, puts it at 0x1C and fails.
        if (Data % 8 != 0) R.Fail(Data, "the image in the PE32 section does not start on an 8-byte boundary");
        if (Data == End) R.Fail(P, "the PE32 section is empty");
        F.Pe32.assign(Bytes.begin() + Data, Bytes.begin() + End);
        F.Pe32Offset = Data;
        break;
      case FfsSectionDxeDepex:
        // A nonempty list can serve as the seen mark because ReadDepex throws rather than return
        // an empty one.
        Once(!F.Depex.empty());
        F.Depex = ReadDepex(R, Data, End);
        break;
      case FfsSectionUserInterface:
        Once(!F.UserInterface.empty());
        F.UserInterface = R.Utf16(Data, End, "user-interface section");
        // Refusing an empty name also keeps the duplicate test above reliable, as it uses the name
        // itself as its mark.
        if (F.UserInterface.empty()) R.Fail(Data, "user-interface section: the name is empty");
        break;
      case FfsSectionVersion:
        // The version text may be empty, so a separate flag records that the section was seen.
        Once(F.HasVersion);
        if (End - Data < 2) R.Fail(Data, "version section: the build number is cut off");
        F.HasVersion = true;
        F.BuildNumber = R.U16(Data);
        F.Version = R.Utf16(Data + 2, End, "version section");
        break;
      // Contents are not looked at; the section is only listed with its offset, size and type.
      case SectionRaw: break;
      // Compressed and GUID-defined sections end up here, so an image nested inside one is
      // refused, not searched for.
      default: R.Fail(P + 3, std::string("section type ") + TypeName + " is not read here");
    }
    F.Sections.push_back(S);
    P = End;
  }
  if (Pe32Count == 0) R.Fail(FileHeaderSize, "no PE32 section");
  return F;
}

LoadedImage LoadDriverImage(const std::string& Path, ImageRules Rules) {
  std::string Why;
  const std::optional<std::string> Bytes = ReadInputFile(Path, MaxDriverFileSize, &Why, InputKind::Regular);
  if (!Bytes) throw ImageError(Path + ": cannot open the image: " + Why);
  const std::vector<uint8_t> File(Bytes->begin(), Bytes->end());
  // The size test comes first so that a file of zero or one byte is not indexed; it goes on to
  // ReadFfsFile, which reports it as too short.
  if (File.size() >= 2 && File[0] == 'M' && File[1] == 'Z') return LoadPeImage(File, Path, Rules);
  // Named .ffs, the file's own errors; otherwise it may as well have been
  // meant as a PE image.
  const std::string Extension = std::filesystem::path(Path).extension().string();
  // Only these two spellings count; a mixed-case extension is treated as not naming an FFS file.
  const bool NamedFfs = Extension == ".ffs" || Extension == ".FFS";
  try {
    const FfsFile F = ReadFfsFile(File, Path);
    return LoadPeImage(F.Pe32, Path + " (PE32 section)", Rules);
  } catch (const ImageError& E) {
    // Passes the caught error on unchanged.
    if (NamedFfs) throw;
    throw ImageError(Path + ": not a PE image (no MZ header), nor an FFS file (" +
                     std::string(E.what()).substr(Path.size() + 2) + ")");
  }
}

}  // namespace sim
