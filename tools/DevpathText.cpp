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

#include "devpath/DevicePathText.h"
#include "platform/Services.h"

namespace devpathtext {

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

std::string Hex2(unsigned V) {
  char B[8];
  std::snprintf(B, sizeof(B), "0x%02X", V & 0xFF);
  return B;
}

uint16_t Le16(const uint8_t* P) { return uint16_t(P[0] | (P[1] << 8)); }
uint32_t Le32(const uint8_t* P) { return uint32_t(Le16(P)) | (uint32_t(Le16(P + 2)) << 16); }

std::string FaultText(const DevicePathStop& Stop, size_t Size) {
  switch (Stop.Fault) {
    case DevicePathTruncatedHeader:
      return "node header cut off: " + std::to_string(Size - Stop.Offset) + " bytes left, a header takes 4";
    case DevicePathLengthTooSmall:
      return "node length " + std::to_string(Stop.NodeLength) + " is below 4";
    case DevicePathNodePastEnd:
      return "node length " + std::to_string(Stop.NodeLength) + " runs past the end (" +
             std::to_string(Size - Stop.Offset) + " bytes left)";
    case DevicePathMissingEnd:
      return "no End Entire Device Path node before the end of the data";
    case DevicePathComplete:
      break;
  }
  return "";
}

}  // namespace

std::optional<std::vector<uint8_t>> ParseHex(const std::string& Text, std::string* Error) {
  std::vector<uint8_t> Out;
  size_t i = 0;
  while (i < Text.size()) {
    if (IsBlank(Text[i])) {
      ++i;
      continue;
    }
    const int High = HexDigit(Text[i]);
    if (High < 0) {
      *Error = "character " + std::to_string(i + 1) + " is not a hex digit";
      return std::nullopt;
    }
    if (i + 1 >= Text.size() || HexDigit(Text[i + 1]) < 0) {
      *Error = "byte at character " + std::to_string(i + 1) + " has only one hex digit";
      return std::nullopt;
    }
    Out.push_back(uint8_t(High * 16 + HexDigit(Text[i + 1])));
    i += 2;
  }
  return Out;
}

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
  // Nodes that the converter prints generically because they are shorter
  // than the fields of their kind: worth a warning, the text is still shown.
  for (size_t At = 0; Size - At >= 4;) {
    const uint8_t Type = Data[At];
    const uint8_t SubType = Data[At + 1];
    const size_t Length = Le16(Data + At + 2);
    if (Length < 4 || Length > Size - At) break;
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    const NodeFormatterRow* Row = FindNodeFormatter(Type, SubType);
    if (Row != nullptr && Length < Row->MinimumLength) {
      R.Problems.push_back({BaseOffset + At, "node type " + Hex2(Type) + " subtype " + Hex2(SubType) + " is " +
                                                 std::to_string(Length) + " bytes, shorter than the " +
                                                 std::to_string(Row->MinimumLength) +
                                                 " bytes of its kind; shown in the generic form"});
    }
    At += Length;
  }
  DevicePathStop Stop = {};
  // A zero-size input still needs a valid pointer.
  static const uint8_t Nothing[1] = {0};
  CHAR16* Text = FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Size ? Data : Nothing),
                                         Size, &Stop);
  if (Text == nullptr) {
    R.Problems.push_back({BaseOffset, "out of pool memory while converting"});
    return R;
  }
  size_t Count = 0;
  while (Text[Count] != 0) ++Count;
  R.Text.assign(Text, Count);
  PoolFree(Text);
  if (Stop.Fault == DevicePathComplete) {
    R.Complete = true;
    R.Size = Stop.Offset;
  } else {
    R.Size = Stop.Offset;
    R.Problems.push_back({BaseOffset + Stop.Offset, FaultText(Stop, Size)});
  }
  std::sort(R.Problems.begin(), R.Problems.end(),
            [](const Problem& A, const Problem& B) { return A.Offset < B.Offset; });
  return R;
}

PathResult ConvertSinglePath(const std::vector<uint8_t>& Data) {
  PathResult R = ConvertPath(Data.data(), Data.size(), 0);
  if (R.Complete && R.Size < Data.size())
    R.Problems.push_back({R.Size, std::to_string(Data.size() - R.Size) + " bytes after the end of the path"});
  return R;
}

bool LoadOption::Malformed() const {
  if (!Problems.empty()) return true;
  for (const PathResult& P : Paths)
    if (!P.Problems.empty()) return true;
  return false;
}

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
  if (!Terminated) {
    L.Problems.push_back({BaseOffset + 6, "description has no terminating zero character"});
    return L;
  }
  size_t ListEnd = At + ListLength;
  if (ListLength > Size - At) {
    L.Problems.push_back({BaseOffset + 4, "file path list of " + std::to_string(ListLength) + " bytes runs past the end (" +
                                              std::to_string(Size - At) + " bytes left)"});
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
  return IsEfivarfsName(Base) ? Base.substr(0, Base.size() - 37) : Base;
}

std::string EfivarfsGuid(const std::string& FileName) {
  const std::string Base = std::filesystem::path(FileName).filename().string();
  if (!IsEfivarfsName(Base)) return "";
  std::string G = Base.substr(Base.size() - 36);
  for (char& C : G) C = char(std::tolower(static_cast<unsigned char>(C)));
  return G;
}

LoadOption ReadLoadOption(const std::vector<uint8_t>& File, const std::string& FileName, size_t* PrefixBytes) {
  const bool Prefixed = IsEfivarfsName(FileName);
  if (Prefixed || File.size() < 4) {
    *PrefixBytes = File.size() >= 4 && Prefixed ? 4 : 0;
    if (*PrefixBytes == 0 && Prefixed) {
      LoadOption L;
      L.Problems.push_back({0, "efivarfs file of " + std::to_string(File.size()) + " bytes has no 4-byte attribute prefix"});
      return L;
    }
    return ParseLoadOption(File.data() + *PrefixBytes, File.size() - *PrefixBytes, *PrefixBytes);
  }
  LoadOption Bare = ParseLoadOption(File.data(), File.size(), 0);
  if (!Bare.Malformed()) {
    *PrefixBytes = 0;
    return Bare;
  }
  LoadOption AfterPrefix = ParseLoadOption(File.data() + 4, File.size() - 4, 4);
  if (!AfterPrefix.Malformed()) {
    *PrefixBytes = 4;
    return AfterPrefix;
  }
  *PrefixBytes = 0;
  return Bare;
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& Path, std::string* Error, bool RegularOnly) {
  // Without a writer, opening a FIFO would wait; a folder of variables never
  // holds one, so there it is refused instead.
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (RegularOnly ? O_NONBLOCK : 0));
  if (Fd < 0) {
    *Error = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } Close{Fd};
  struct stat Info;
  if (::fstat(Fd, &Info) != 0) {
    *Error = std::string("cannot read: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(Info.st_mode)) {
    *Error = "is a directory, not a file";
    return std::nullopt;
  }
  if (RegularOnly && !S_ISREG(Info.st_mode)) {
    *Error = "is not a regular file";
    return std::nullopt;
  }
  if (RegularOnly) ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> Data;
  // One byte more than the cap tells a file at the cap from a larger one.
  const size_t Want = MaxInputBytes + 1;
  size_t Chunk = S_ISREG(Info.st_mode) && Info.st_size > 0 ? size_t(Info.st_size) + 1 : 65536;
  while (Data.size() < Want) {
    const size_t At = Data.size();
    Data.resize(std::min(Want, At + Chunk));
    const ssize_t N = ::read(Fd, Data.data() + At, Data.size() - At);
    if (N < 0) {
      if (errno == EINTR) {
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

}  // namespace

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
  if (Ec) {
    *Error = "cannot read the folder: " + Ec.message();
    return std::nullopt;
  }
  std::sort(Names.begin(), Names.end());

  EfivarsReport Report;
  std::string CurrentFile, OrderFile;
  for (const std::string& Name : Names) {
    if (!IsEfivarfsName(Name) || EfivarfsGuid(Name) != GlobalVariableGuid) continue;
    const std::string Variable = EfivarfsVariable(Name);
    const bool IsCurrent = Variable == "BootCurrent";
    const bool IsOrder = Variable == "BootOrder";
    std::optional<unsigned> Number;
    if (Variable.size() == 8 && Variable.compare(0, 4, "Boot") == 0) {
      Number = OptionNumber(Variable.substr(4));
      if (LooksLikeOptionNumber(Variable.substr(4)))
        Report.Warnings.push_back({Name, "not a boot entry (UEFI names them Boot#### with upper-case hex digits); ignored"});
    }
    if (!IsCurrent && !IsOrder && !Number) continue;
    if (IsCurrent || IsOrder) {
      // Two files of one variable: their GUIDs differ in case only.
      std::string& Seen = IsCurrent ? CurrentFile : OrderFile;
      if (!Seen.empty()) {
        Report.Warnings.push_back({Name, Variable + " is also in " + Seen + ", which is the one read; ignored"});
        continue;
      }
      Seen = Name;
    }
    std::string ReadError;
    std::optional<std::vector<uint8_t>> Data = ReadFile((fs::path(Dir) / Name).string(), &ReadError, true);
    if (!Data) {
      Report.Problems.push_back({Name, {0, ReadError, false}});
      continue;
    }
    if (Data->size() < 4) {
      Report.Problems.push_back({Name, {0, std::to_string(Data->size()) + " bytes, no 4-byte attribute prefix"}});
      continue;
    }
    const uint8_t* Value = Data->data() + 4;
    const size_t ValueSize = Data->size() - 4;
    if (IsCurrent) {
      if (ValueSize != 2) {
        Report.Problems.push_back({Name, {4, "BootCurrent holds " + std::to_string(ValueSize) + " bytes, not 2"}});
      } else {
        Report.BootCurrent = Le16(Value);
      }
    } else if (IsOrder) {
      if (ValueSize % 2 != 0)
        Report.Problems.push_back({Name, {4 + ValueSize - 1, "BootOrder has an odd byte at its end"}});
      for (size_t i = 0; i + 1 < ValueSize; i += 2) Report.BootOrder.push_back(Le16(Value + i));
    } else {
      BootEntry Entry;
      Entry.Number = *Number;
      Entry.FileName = Name;
      Entry.Option = ParseLoadOption(Value, ValueSize, 4);
      Report.Entries.push_back(std::move(Entry));
    }
  }
  std::stable_sort(Report.Entries.begin(), Report.Entries.end(),
                   [](const BootEntry& A, const BootEntry& B) { return A.Number < B.Number; });
  for (size_t i = 1; i < Report.Entries.size(); ++i)
    if (Report.Entries[i].Number == Report.Entries[i - 1].Number)
      Report.Warnings.push_back({Report.Entries[i].FileName,
                                 "a second file of the same variable as " + Report.Entries[i - 1].FileName +
                                     " (their GUIDs differ in case only); both are listed"});
  return Report;
}

}  // namespace devpathtext
