// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/ScenarioToml.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <toml++/toml.h>

#include "devpath/host/DevicePathParse.h"
#include "sim/InputFile.h"
#include "sim/firmware/Firmware.h"
#include "sim/hardware/PchModel.h"
#include "sim/hardware/RegisterNames.h"
#include "sim/scenario/ScenarioKeys.h"
#include "sim/scenario/TomlDepth.h"

namespace sim {

std::string ScenarioError::Text() const {
  std::string Out = File;
  if (Line != 0) Out += ":" + std::to_string(Line) + ":" + std::to_string(Column);
  Out += ": ";
  if (!Key.empty()) Out += Key + ": ";
  return Out + Message;
}

std::optional<EFI_STATUS> StatusByName(std::string_view Name) {
  static const std::pair<const char*, EFI_STATUS> Names[] = {
      {"EFI_SUCCESS", EFI_SUCCESS},
      {"EFI_WARN_UNKNOWN_GLYPH", 1},
      {"EFI_WARN_DELETE_FAILURE", 2},
      {"EFI_WARN_WRITE_FAILURE", 3},
      {"EFI_WARN_BUFFER_TOO_SMALL", 4},
      {"EFI_WARN_STALE_DATA", 5},
      {"EFI_LOAD_ERROR", EfiErrorCode(1)},
      {"EFI_INVALID_PARAMETER", EfiErrorCode(2)},
      {"EFI_UNSUPPORTED", EfiErrorCode(3)},
      {"EFI_BAD_BUFFER_SIZE", EfiErrorCode(4)},
      {"EFI_BUFFER_TOO_SMALL", EfiErrorCode(5)},
      {"EFI_NOT_READY", EfiErrorCode(6)},
      {"EFI_DEVICE_ERROR", EfiErrorCode(7)},
      {"EFI_WRITE_PROTECTED", EfiErrorCode(8)},
      {"EFI_OUT_OF_RESOURCES", EfiErrorCode(9)},
      {"EFI_NOT_FOUND", EfiErrorCode(14)},
      {"EFI_ACCESS_DENIED", EfiErrorCode(15)},
      {"EFI_NO_RESPONSE", EfiErrorCode(16)},
      {"EFI_TIMEOUT", EfiErrorCode(18)},
      {"EFI_ABORTED", EfiErrorCode(21)},
      {"EFI_PROTOCOL_ERROR", EfiErrorCode(24)},
  };
  for (auto [Text, Status] : Names)
    if (Name == Text) return Status;
  return std::nullopt;
}

namespace {

struct Failure {
  std::string Key;
  toml::source_region Where;
  std::string Message;
};

[[noreturn]] void Fail(const std::string& Key, const toml::node& Node, const std::string& Message) {
  throw Failure{Key, Node.source(), Message};
}

// Several errors found at once (every unknown key of a table), thrown
// together.
struct Failures {
  std::vector<Failure> List;
};

// Runs the readers of the parts of a file that do not depend on each other.
// Collecting (ScenarioReadOptions::All), a part's failure is kept and the
// reading goes on with the next part; otherwise the first failure is thrown
// on, and ends the reading.
class Collector {
 public:
  explicit Collector(bool Collect) : Collect_(Collect) {}
  // True when Read threw no failure.
  template <typename Reader>
  bool Try(Reader&& Read) {
    if (!Collect_) {
      Read();
      return true;
    }
    try {
      Read();
      return true;
    } catch (const Failure& F) {
      List.push_back(F);
    } catch (const Failures& F) {
      List.insert(List.end(), F.List.begin(), F.List.end());
    }
    return false;
  }
  // True when nothing Read did (its own parts included) failed.
  template <typename Reader>
  bool Section(Reader&& Read) {
    const size_t Before = List.size();
    Try(std::forward<Reader>(Read));
    return List.size() == Before;
  }
  std::vector<Failure> List;  // in the order they were found

 private:
  bool Collect_;
};

// The value of an integer node, or nothing for a node of any other type. The
// library is never asked to convert: asked for an integer, it converts a
// float (2E43) out of range, which is undefined.
// What a value of the wrong type is, for the message that refuses it:
// "the string \"0xA082\"", "the integer 5", "true", "an array".
std::string GivenValue(const toml::node& Node) {
  if (const auto* S = Node.as_string()) {
    const std::string& Text = S->get();
    return "the string \"" + (Text.size() > 40 ? Text.substr(0, 40) + "..." : Text) + "\"";
  }
  if (const auto* I = Node.as_integer()) return "the integer " + std::to_string(I->get());
  if (const auto* B = Node.as_boolean()) return B->get() ? "true" : "false";
  if (Node.is_floating_point()) return "a floating-point number";
  if (Node.is_array()) return "an array";
  if (Node.is_table()) return "a table";
  return "a date or time";
}

std::optional<int64_t> IntegerValue(const toml::node& Node) {
  if (const toml::value<int64_t>* Integer = Node.as_integer()) return Integer->get();
  return std::nullopt;
}

uint32_t ReadPadValue(const std::string& Key, const toml::node& Node, uint16_t DeviceId);

// Every TOML text of a scenario or board file goes through here: its depth
// is bounded (CheckTomlDepth) before the library, which recurses per level,
// sees it. Throws toml::parse_error, with Path in its place, for either.
toml::table ParseTomlText(std::string_view Text, const std::string& Path) {
  if (const std::optional<TomlDepthFault> Deep = CheckTomlDepth(Text))
    throw toml::parse_error(Deep->Message.c_str(), toml::source_position{Deep->Line, Deep->Column},
                            std::make_shared<const std::string>(Path));
  return toml::parse(Text, Path);
}

// One TOML table being read: every key must be taken by the reader, so that
// an unknown or misspelt key is reported. Every key the reader takes is in
// the key table (ScenarioKeys.h) with the type it is asked for, and integer
// ranges come from there; asking for another key throws KeyTableFault.
class Table {
 public:
  // Path names the table in messages ("controller[1].drive"). The top level
  // of a board file (Board) takes only the keys a board may carry; the
  // others are left for Finish to report.
  Table(const toml::table& T, std::string Path, bool Board = false)
      : T_(T), Path_(std::move(Path)), TablePath_(TablePathOf(Path_)), Board_(Board) {}
  ~Table() = default;

  std::string KeyPath(std::string_view Key) const {
    return Path_.empty() ? std::string(Key) : Path_ + "." + std::string(Key);
  }
  // The key, taken, of any type the key table gives it.
  const toml::node* Get(std::string_view Key) {
    (void)Ask(Key, {});
    return Take(Key);
  }
  const toml::table& Raw() const { return T_; }

  // An integer in the key table's range for Key.
  template <typename Int>
  std::optional<Int> Integer(std::string_view Key) {
    const ScenarioKey& Spec = Ask(Key, {KeyType::Integer});
    if (Spec.Min < int64_t(std::numeric_limits<Int>::min()) ||
        uint64_t(Spec.Max) > uint64_t(std::numeric_limits<Int>::max()))
      throw KeyTableFault("the key table's range of '" + std::string(Spec.Path) + "' does not fit the reader's type");
    const toml::node* N = Take(Key);
    if (N == nullptr) return std::nullopt;
    const std::optional<int64_t> V = IntegerValue(*N);
    if (!V) Fail(KeyPath(Key), *N, "expected an integer, got " + GivenValue(*N));
    if (*V < Spec.Min || *V > Spec.Max)
      Fail(KeyPath(Key), *N,
           "value " + std::to_string(*V) + " out of range " + std::to_string(Spec.Min) + ".." +
               std::to_string(Spec.Max));
    return static_cast<Int>(*V);
  }
  std::optional<bool> Boolean(std::string_view Key) {
    (void)Ask(Key, {KeyType::Boolean});
    const toml::node* N = Take(Key);
    if (N == nullptr) return std::nullopt;
    if (!N->is_boolean()) Fail(KeyPath(Key), *N, "expected true or false, got " + GivenValue(*N));
    return N->value<bool>();
  }
  std::optional<std::string> String(std::string_view Key) {
    (void)Ask(Key, {KeyType::String});
    const toml::node* N = Take(Key);
    if (N == nullptr) return std::nullopt;
    if (!N->is_string()) Fail(KeyPath(Key), *N, "expected a string, got " + GivenValue(*N));
    return N->value<std::string>();
  }
  // A pad in any of its written forms (ReadPadValue), for a PCH of DeviceId.
  std::optional<uint32_t> Pad(std::string_view Key, uint16_t DeviceId) {
    (void)Ask(Key, {KeyType::Pad});
    const toml::node* N = Take(Key);
    if (N == nullptr) return std::nullopt;
    return ReadPadValue(KeyPath(Key), *N, DeviceId);
  }
  std::optional<EFI_STATUS> Status(std::string_view Key) {
    (void)Ask(Key, {KeyType::Status});
    const toml::node* N = Take(Key);
    if (N == nullptr) return std::nullopt;
    if (const std::optional<int64_t> V = IntegerValue(*N)) return static_cast<EFI_STATUS>(*V);
    if (N->is_string()) {
      if (auto S = StatusByName(*N->value<std::string>())) return S;
      Fail(KeyPath(Key), *N, "unknown status '" + *N->value<std::string>() + "'");
    }
    Fail(KeyPath(Key), *N, "expected a status name such as \"EFI_DEVICE_ERROR\" or a number");
  }
  const toml::table* SubTable(std::string_view Key) {
    (void)Ask(Key, {KeyType::Table, KeyType::ByteTable});
    const toml::node* N = Take(Key);
    if (N == nullptr) return nullptr;
    if (!N->is_table()) Fail(KeyPath(Key), *N, "expected a table, got " + GivenValue(*N));
    return N->as_table();
  }
  const toml::array* Array(std::string_view Key) {
    (void)Ask(Key, {KeyType::IntegerArray, KeyType::PairArray, KeyType::StringArray, KeyType::TableArray});
    return ArrayNode(Key);
  }
  // Array of tables ([[key]]).
  std::vector<const toml::table*> Tables(std::string_view Key) {
    (void)Ask(Key, {KeyType::TableArray});
    std::vector<const toml::table*> Out;
    const toml::array* A = ArrayNode(Key);
    if (A == nullptr) return Out;
    for (const toml::node& N : *A) {
      if (!N.is_table()) Fail(KeyPath(Key), N, "expected [[" + KeyPath(Key) + "]] tables");
      Out.push_back(N.as_table());
    }
    return Out;
  }
  // A key left unread on purpose (a table skipped because one it depends
  // on failed), which Finish does not report.
  void Skip(std::string_view Key) { Taken_.insert(std::string(Key)); }
  // Throws Failures with every key nobody asked for (in the order of their
  // names), each with the keys this table has.
  void Finish() const {
    std::vector<Failure> Unknown;
    for (const auto& [Key, Node] : T_) {
      if (Taken_.contains(std::string(Key.str()))) continue;
      const std::string Name(Key.str());
      const toml::source_region Where = Node.source();
      auto Add = [&](const std::string& Message) { Unknown.push_back({KeyPath(Name), Where, Message}); };
      if (Board_ && FindScenarioKey(KeyPath(Name)) != nullptr)
        Add(Name == "board" ? "a board file cannot name another board file"
                            : "a board file holds only the platform (" + KeysOfTable(TablePath_, true) + "); " + Name +
                                  " belongs in the scenario");
      else if (const std::string Near = ClosestWord(Name, KeyNamesOfTable(TablePath_, Board_)); !Near.empty())
        Add("unknown key '" + Name + "'; did you mean '" + Near + "'?");
      else
        Add("unknown key '" + Name + "' (keys of " + (Board_ ? "a board file" : TableHeading(TablePath_)) + ": " +
            KeysOfTable(TablePath_, Board_) + ")");
    }
    if (!Unknown.empty()) throw Failures{std::move(Unknown)};
  }

 private:
  const ScenarioKey& Ask(std::string_view Key, std::initializer_list<KeyType> Accepts) const {
    return RequireScenarioKey(TablePath_, Key, Accepts);
  }
  const toml::node* Take(std::string_view Key) {
    if (Board_ && !RequireScenarioKey(TablePath_, Key, {}).Board) return nullptr;
    Taken_.insert(std::string(Key));
    return T_.get(Key);
  }
  const toml::array* ArrayNode(std::string_view Key) {
    const toml::node* N = Take(Key);
    if (N == nullptr) return nullptr;
    if (!N->is_array()) Fail(KeyPath(Key), *N, "expected an array");
    return N->as_array();
  }

  const toml::table& T_;
  std::string Path_;
  std::string TablePath_;  // Path_ without the indexes: "controller[].drive"
  bool Board_ = false;
  std::set<std::string> Taken_;
};

std::string Indexed(const std::string& Key, size_t Index) { return Key + "[" + std::to_string(Index) + "]"; }

void ReadPch(Table& Top, Scenario& S) {
  const toml::table* P = Top.SubTable("pch");
  if (P == nullptr) return;
  Table T(*P, "pch");
  if (auto V = T.Integer<uint16_t>("device_id")) S.PchDeviceId = *V;
  if (const toml::array* A = T.Array("port_config")) {
    if (A->size() > 6) Fail(T.KeyPath("port_config"), *A, "at most 6 values, one per PCIe controller");
    S.PortConfig.clear();  // a board's array is replaced whole
    for (size_t i = 0; i < A->size(); ++i) {
      const toml::node& N = *A->get(i);
      const std::optional<int64_t> V = IntegerValue(N);
      if (!V || *V < 0 || *V > 0xFFFFFFFF)
        Fail(Indexed(T.KeyPath("port_config"), i), N, "expected a 32-bit register value");
      S.PortConfig[unsigned(i)] = uint32_t(*V);
    }
  }
  if (const toml::table* SB = T.SubTable("sideband")) {
    Table B(*SB, "pch.sideband");
    if (auto V = B.Boolean("present")) S.Sideband.Present = *V;
    if (auto V = B.Integer<uint64_t>("busy_before_start")) S.Sideband.BusyBeforeStart = *V;
    if (auto V = B.Integer<uint64_t>("busy_after_start")) S.Sideband.BusyAfterStart = *V;
    if (auto V = B.Integer<uint8_t>("completion_status")) S.Sideband.CompletionStatus = *V;
    const std::optional<uint8_t> GivenStatus = B.Integer<uint8_t>("fail_status");
    const uint8_t FailStatus = GivenStatus.value_or(1);
    if (const toml::array* A = B.Array("fail_messages")) {
      S.Sideband.FailMessages.clear();  // a board's list is replaced whole
      for (size_t i = 0; i < A->size(); ++i) {
        const toml::node& N = *A->get(i);
        const std::optional<int64_t> V = IntegerValue(N);
        if (!V || *V < 1) Fail(Indexed(B.KeyPath("fail_messages"), i), N, "expected a message number counted from 1");
        S.Sideband.FailMessages[uint64_t(*V)] = FailStatus;
      }
    } else if (GivenStatus) {
      // The status alone changes the board's messages.
      for (auto& [Number, Status] : S.Sideband.FailMessages) Status = *GivenStatus;
    }
    B.Finish();
  }
  T.Finish();
}

void ReadTokens(Table& Top, Scenario& S) {
  const toml::table* P = Top.SubTable("tokens");
  if (P == nullptr) return;
  Table T(*P, "tokens");
  if (auto V = T.Boolean("database")) S.ConfigDatabase = *V;
  if (auto V = T.Integer<uint8_t>("root_port_1")) S.Tokens[contract::TokenRootPort1] = *V;
  if (auto V = T.Integer<uint8_t>("root_port_2")) S.Tokens[contract::TokenRootPort2] = *V;
  if (auto V = T.Pad("clear_pad", S.PchDeviceId)) S.Tokens[contract::TokenClearPad] = *V;
  if (auto V = T.Pad("set_pad", S.PchDeviceId)) S.Tokens[contract::TokenSetPad] = *V;
  T.Finish();
}

// "2439" or "0x987": digits only, no sign, space or suffix.
std::optional<size_t> ByteOffset(std::string_view Key) {
  int Base = 10;
  if (Key.size() > 2 && Key[0] == '0' && (Key[1] == 'x' || Key[1] == 'X')) {
    Key.remove_prefix(2);
    Base = 16;
  }
  if (Key.empty() || !std::isxdigit(static_cast<unsigned char>(Key[0]))) return std::nullopt;
  size_t Value = 0;
  const auto [End, Error] = std::from_chars(Key.data(), Key.data() + Key.size(), Value, Base);
  if (Error != std::errc() || End != Key.data() + Key.size()) return std::nullopt;
  return Value;
}

// What a scenario's own files are read with, and where relative paths start.
struct FileContext {
  std::filesystem::path Folder;  // the folder of the file being read; empty: the working folder
  const ScenarioDataReader& ReadFile;
};

// The name efivarfs gives a variable's file, "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9":
// the variable's name and its vendor GUID, or nothing for any other name.
std::optional<std::pair<std::string, std::string>> EfivarfsName(const std::string& FileName) {
  constexpr size_t GuidLength = 36;
  if (FileName.size() < GuidLength + 2 || FileName[FileName.size() - GuidLength - 1] != '-') return std::nullopt;
  const std::string Guid = FileName.substr(FileName.size() - GuidLength);
  for (size_t I = 0; I < GuidLength; ++I) {
    const bool Dash = I == 8 || I == 13 || I == 18 || I == 23;
    if (Dash ? Guid[I] != '-' : !std::isxdigit(static_cast<unsigned char>(Guid[I]))) return std::nullopt;
  }
  return std::make_pair(FileName.substr(0, FileName.size() - GuidLength - 1), Guid);
}

bool SameGuidText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (std::toupper(static_cast<unsigned char>(A[I])) != std::toupper(static_cast<unsigned char>(B[I]))) return false;
  return true;
}

// [setup] dump and dump_format: the variable's size and bytes (and, from an
// efivarfs file, its attributes) from a file, before the other keys of
// [setup] are applied on top.
void ReadSetupDump(Table& T, const FileContext& Files, Scenario& S) {
  const std::optional<std::string> Dump = T.String("dump");
  const std::optional<std::string> Format = T.String("dump_format");
  if (Format && *Format != "raw" && *Format != "efivarfs")
    Fail(T.KeyPath("dump_format"), *T.Raw().get("dump_format"), "expected \"raw\" or \"efivarfs\"");
  if (!Dump) {
    if (Format)
      Fail(T.KeyPath("dump_format"), *T.Raw().get("dump_format"), "given without setup.dump, the file it describes");
    return;
  }
  const toml::node& DumpAt = *T.Raw().get("dump");
  if (Dump->empty()) Fail(T.KeyPath("dump"), DumpAt, "empty: the path of a file holding the variable's bytes");
  if (Dump->find('\0') != std::string::npos) Fail(T.KeyPath("dump"), DumpAt, "the path holds a NUL character");
  const std::filesystem::path Given(*Dump);
  const std::string Path = (Given.is_absolute() || Files.Folder.empty() ? Given : Files.Folder / Given).string();
  const std::string FileName = Given.filename().string();

  // Without dump_format, a file named as efivarfs names it is one; any
  // other name is raw bytes.
  bool Efivarfs = Format ? *Format == "efivarfs" : false;
  if (!Format) {
    if (const auto Name = EfivarfsName(FileName)) {
      if (Name->first != "Setup" || !SameGuidText(Name->second, contract::SetupGuidText))
        Fail(T.KeyPath("dump"), DumpAt,
             "the file name says it is the efivarfs file of the variable '" + Name->first + "' of vendor GUID " +
                 Name->second + ", but the driver reads \"Setup\" of " + contract::SetupGuidText +
                 "; set dump_format (\"efivarfs\" or \"raw\") to take it all the same");
      Efivarfs = true;
    }
  }
  const ScenarioKey* SizeKey = FindScenarioKey("setup.size");
  const uint64_t MaxData = uint64_t(SizeKey->Max);
  const uint64_t Prefix = Efivarfs ? 4 : 0;
  std::string Why;
  const std::optional<std::string> Bytes = Files.ReadFile(Path, MaxData + Prefix, &Why);
  if (!Bytes) {
    if (Why.starts_with("is larger than"))
      Why = "is larger than " + std::to_string(MaxData + Prefix) + " bytes" +
            (Efivarfs ? ": the 4-byte attribute prefix and at most " : ", the largest Setup variable: at most ") +
            std::to_string(MaxData) + " bytes of data";
    Fail(T.KeyPath("dump"), DumpAt, Path + ": " + Why);
  }
  if (Bytes->size() < Prefix)
    Fail(T.KeyPath("dump"), DumpAt,
         Path + ": " + std::to_string(Bytes->size()) + (Bytes->size() == 1 ? " byte" : " bytes") +
             ", shorter than the 4-byte attribute prefix of an efivarfs file");
  if (Bytes->size() == Prefix)
    Fail(T.KeyPath("dump"), DumpAt, Path + ": holds the 4-byte attribute prefix of an efivarfs file and no data");
  if (Efivarfs) {
    const auto* P = reinterpret_cast<const unsigned char*>(Bytes->data());
    S.Setup.Attributes = UINT32(P[0]) | UINT32(P[1]) << 8 | UINT32(P[2]) << 16 | UINT32(P[3]) << 24;
  }
  S.Setup.Dump = Path;
  S.Setup.Size = Bytes->size() - Prefix;
  S.Setup.Bytes.clear();
  for (size_t I = 0; I < S.Setup.Size; ++I)
    if (const uint8_t B = uint8_t((*Bytes)[Prefix + I]); B != 0) S.Setup.Bytes[I] = B;
}

void ReadSetup(Table& Top, const FileContext& Files, Scenario& S) {
  const toml::table* P = Top.SubTable("setup");
  if (P == nullptr) return;
  Table T(*P, "setup");
  if (auto V = T.Boolean("present")) S.Setup.Present = *V;
  ReadSetupDump(T, Files, S);
  if (auto V = T.Integer<size_t>("size")) {
    if (!S.Setup.Dump.empty() && *V != S.Setup.Size)
      Fail(T.KeyPath("size"), *T.Raw().get("size"),
           "size " + std::to_string(*V) + " differs from the dump's " + std::to_string(S.Setup.Size) + " bytes (" +
               S.Setup.Dump + "); leave size out, the dump gives it");
    S.Setup.Size = *V;
    // The bytes already set are a board file's.
    if (!S.Setup.Bytes.empty() && S.Setup.Bytes.rbegin()->first >= *V)
      Fail(T.KeyPath("size"), *T.Raw().get("size"),
           "a variable of " + std::to_string(*V) + " bytes leaves out byte " +
               std::to_string(S.Setup.Bytes.rbegin()->first) + ", which the board file sets");
  }
  // A byte is only part of the variable when it lies below its size.
  // The keys that set a byte, in the order of the file. One byte has one
  // key: feature_setting is byte 2439 and pad_level byte 57, and an offset
  // has several spellings ("2439", "02439", "0x987"), so that two keys of one
  // byte would leave the order of the keys to decide.
  struct ByteKey {
    std::string Name;  // "feature_setting", "bytes.0x987"
    const toml::node* Node;
    std::optional<size_t> Offset;  // nothing: a key the file gives under bytes, to be checked
    uint8_t Value = 0;
  };
  std::vector<ByteKey> Keys;
  if (auto V = T.Integer<uint8_t>("feature_setting"))
    Keys.push_back({"feature_setting", T.Raw().get("feature_setting"), contract::SetupFeatureOffset, *V});
  if (auto V = T.Integer<uint8_t>("pad_level"))
    Keys.push_back({"pad_level", T.Raw().get("pad_level"), contract::SetupPadLevelOffset, *V});
  if (const toml::table* B = T.SubTable("bytes"))
    for (const auto& [Key, Node] : *B) Keys.push_back({"bytes." + std::string(Key.str()), &Node, std::nullopt});
  std::stable_sort(Keys.begin(), Keys.end(), [](const ByteKey& A, const ByteKey& B) {
    const toml::source_position &P = A.Node->source().begin, &Q = B.Node->source().begin;
    return P.line != Q.line ? P.line < Q.line : P.column < Q.column;
  });
  std::map<size_t, const ByteKey*> SetBy;
  for (ByteKey& K : Keys) {
    const toml::node& Node = *K.Node;
    if (!K.Offset) {
      K.Offset = ByteOffset(std::string_view(K.Name).substr(6));
      if (!K.Offset) Fail(T.KeyPath(K.Name), Node, "the key must be a byte offset, decimal or 0x hexadecimal");
      const std::optional<int64_t> V = IntegerValue(Node);
      if (!V || *V < 0 || *V > 255) Fail(T.KeyPath(K.Name), Node, "expected a byte value 0..255");
      K.Value = uint8_t(*V);
    }
    // A byte is only part of the variable when it lies below its size.
    if (*K.Offset >= S.Setup.Size)
      Fail(T.KeyPath(K.Name), Node,
           "byte " + std::to_string(*K.Offset) + " lies past the end of the variable (size " +
               std::to_string(S.Setup.Size) + ")");
    const auto [First, New] = SetBy.emplace(*K.Offset, &K);
    if (!New)
      Fail(T.KeyPath(K.Name), Node,
           "byte " + std::to_string(*K.Offset) + " is already set by " + T.KeyPath(First->second->Name) + " on line " +
               std::to_string(First->second->Node->source().begin.line) + "; give each byte one key");
    S.Setup.Bytes[*K.Offset] = K.Value;
  }
  T.Finish();
}

// The PCH model places a pad by its group index and pad number only; a pad
// the series' group table lacks has no registers to hold its state.
void CheckPadExists(const std::string& Key, const toml::node& Node, uint16_t DeviceId, uint32_t Pad) {
  const unsigned Group = (Pad >> 16) & 0x1F;
  const unsigned Number = Pad & 0x1FF;
  const char* Series = PchModel::SeriesUsesTableB(DeviceId) ? "series-2" : "series-1";
  const unsigned Groups = PchModel::SeriesGroupCount(DeviceId);
  if (Group >= Groups)
    Fail(Key, Node,
         PadName(Pad) + " names group " + std::to_string(Group) + "; a " + Series + " PCH (device id " +
             Hex(DeviceId, 4) + ") has groups 0.." + std::to_string(Groups - 1));
  const unsigned Pads = PchModel::SeriesPadCount(DeviceId, Group);
  if (Number >= Pads)
    Fail(Key, Node,
         PadName(Pad) + " names pad " + std::to_string(Number) + " of group " + std::to_string(Group) +
             ", which has pads 0.." + std::to_string(Pads - 1) + " on a " + Series + " PCH");
}

constexpr const char* PadForms =
    "expected a pad: its packed identifier (0x08000005), { chipset = 8, group = 0, pad = 5 } or \"8:0:5\"";

// One field of a pad written as a table or as "chipset:group:pad", with the
// key and node an error about it names (the table's member, or the string).
struct PadField {
  int64_t Value;
  std::string Key;
  const toml::node* At;
};

// The three fields, each checked against the board's PCH: the chipset id
// its pads carry, a group of its group table, a pad of that group.
uint32_t PadFromFields(uint16_t DeviceId, const PadField& Chipset, const PadField& Group, const PadField& Number) {
  const bool Series2 = PchModel::SeriesUsesTableB(DeviceId);
  const std::string Pch =
      std::string(Series2 ? "a series-2" : "a series-1") + " PCH (device id " + Hex(DeviceId, 4) + ")";
  const unsigned Expected = PadChipsetId(DeviceId);
  if (Chipset.Value != int64_t(Expected))
    Fail(Chipset.Key, *Chipset.At,
         "chipset " + std::to_string(Chipset.Value) + ": the pads of " + Pch + " have chipset id " +
             std::to_string(Expected));
  const unsigned Groups = PchModel::SeriesGroupCount(DeviceId);
  if (Group.Value < 0 || Group.Value >= int64_t(Groups))
    Fail(Group.Key, *Group.At,
         "group " + std::to_string(Group.Value) + ": " + Pch + " has groups 0.." + std::to_string(Groups - 1));
  const unsigned Pads = PchModel::SeriesPadCount(DeviceId, unsigned(Group.Value));
  if (Number.Value < 0 || Number.Value >= int64_t(Pads))
    Fail(Number.Key, *Number.At,
         "pad " + std::to_string(Number.Value) + ": group " + std::to_string(Group.Value) + " of " + Pch +
             " has pads 0.." + std::to_string(Pads - 1));
  return uint32_t(Chipset.Value) << 24 | uint32_t(Group.Value) << 16 | uint32_t(Number.Value);
}

// "8:0:5": three decimal numbers, nothing else.
std::optional<std::array<int64_t, 3>> PadText3(std::string_view Text) {
  std::array<int64_t, 3> Out{};
  for (size_t I = 0; I < 3; ++I) {
    const size_t Stop = I < 2 ? Text.find(':') : Text.size();
    if (Stop == std::string_view::npos) return std::nullopt;
    const std::string_view Part = Text.substr(0, Stop);
    if (Part.empty() || Part.size() > 6) return std::nullopt;
    for (char C : Part)
      if (C < '0' || C > '9') return std::nullopt;
    std::from_chars(Part.data(), Part.data() + Part.size(), Out[I]);
    Text.remove_prefix(I < 2 ? Stop + 1 : Stop);
  }
  return Out;
}

// A pad where a scenario names one. The packed GpioPadId (an integer) is
// taken as written, with every bit the driver ignores; whether the pad must
// exist is the caller's rule. The table and text forms name a pad of the
// board's PCH or are refused.
uint32_t ReadPadValue(const std::string& Key, const toml::node& Node, uint16_t DeviceId) {
  if (const std::optional<int64_t> Integer = IntegerValue(Node)) {
    const int64_t V = *Integer;
    if (V < 0 || V > 0xFFFFFFFF)
      Fail(Key, Node, "value " + std::to_string(V) + " out of range 0..4294967295 (a 32-bit GpioPadId)");
    return uint32_t(V);
  }
  if (const toml::table* Fields = Node.as_table()) {
    // The table's own three keys, each once; the key table describes them
    // with the pad's key.
    static constexpr std::string_view Names[] = {"chipset", "group", "pad"};
    for (const auto& [Name, Value] : *Fields)
      if (std::find(std::begin(Names), std::end(Names), Name.str()) == std::end(Names))
        Fail(Key + "." + std::string(Name.str()), Value,
             "unknown key '" + std::string(Name.str()) + "' (a pad table gives chipset, group and pad)");
    auto Field = [&](std::string_view Name, int64_t Max) {
      const std::string FieldKey = Key + "." + std::string(Name);
      const toml::node* N = Fields->get(Name);
      if (N == nullptr) Fail(FieldKey, Node, "missing: a pad table gives chipset, group and pad");
      const std::optional<int64_t> Integer = IntegerValue(*N);
      if (!Integer) Fail(FieldKey, *N, "expected an integer");
      const int64_t V = *Integer;
      if (V < 0 || V > Max)
        Fail(FieldKey, *N, "value " + std::to_string(V) + " out of range 0.." + std::to_string(Max));
      return PadField{V, FieldKey, N};
    };
    const PadField Chipset = Field("chipset", 15);
    const PadField Group = Field("group", 31);
    const PadField Number = Field("pad", 511);
    return PadFromFields(DeviceId, Chipset, Group, Number);
  }
  if (Node.is_string()) {
    const std::string Text = *Node.value<std::string>();
    const auto Fields = PadText3(Text);
    if (!Fields) Fail(Key, Node, "expected chipset:group:pad in decimal, such as \"8:0:5\"");
    return PadFromFields(DeviceId, {(*Fields)[0], Key, &Node}, {(*Fields)[1], Key, &Node}, {(*Fields)[2], Key, &Node});
  }
  Fail(Key, Node, PadForms);
}

// Each [[pad]] is read on its own (Errors): one that fails is left out, and
// so is never the first of a pair set up twice.
void ReadPads(Table& Top, Scenario& S, Collector& Errors) {
  size_t Index = 0;
  // (group, pad number) -> the [[pad]] that set it up, and its line.
  std::map<uint32_t, std::pair<size_t, uint32_t>> Seen;
  for (const toml::table* P : Top.Tables("pad")) {
    const size_t Here = Index++;
    Errors.Try([&] {
      Table T(*P, Indexed("pad", Here));
      ScenarioPad Pad;
      const std::optional<uint32_t> Id = T.Pad("id", S.PchDeviceId);
      if (!Id) Fail(T.KeyPath("id"), *P, "missing: every [[pad]] needs its GpioPadId");
      const toml::node& IdNode = *P->get("id");
      CheckPadExists(T.KeyPath("id"), IdNode, S.PchDeviceId, *Id);
      const uint32_t Place = *Id & 0x001F01FF;
      const auto [It, New] = Seen.emplace(Place, std::make_pair(Here, IdNode.source().begin.line));
      if (!New)
        Fail(T.KeyPath("id"), IdNode,
             PadName(*Id) + " is the same pad (group " + std::to_string(Place >> 16) + ", pad " +
                 std::to_string(Place & 0x1FF) + ") as pad[" + std::to_string(It->second.first) + "] on line " +
                 std::to_string(It->second.second));
      // A pad the board file set up: this table's keys go over the board's.
      auto Board = std::find_if(S.Pads.begin(), S.Pads.end(),
                                [&](const ScenarioPad& P) { return (P.Pad & 0x001F01FF) == Place; });
      if (Board != S.Pads.end())
        Pad.State = Board->State;
      else
        Pad.State.HostOwned = true;
      Pad.Pad = *Id;
      if (auto V = T.Integer<uint32_t>("dw0")) Pad.State.Dw0 = *V;
      if (auto V = T.Integer<uint8_t>("ownership")) Pad.State.Ownership = *V;
      if (auto V = T.Boolean("host_owned")) Pad.State.HostOwned = *V;
      if (auto V = T.Boolean("tx_lock")) Pad.State.TxLock = *V;
      if (auto V = T.Boolean("config_lock")) Pad.State.ConfigLock = *V;
      T.Finish();
      if (Board != S.Pads.end())
        *Board = Pad;
      else
        S.Pads.push_back(Pad);
    });
  }
}

NvmeFaultTarget FaultTarget(Table& T, std::string_view Key) {
  const auto V = T.String(Key);
  if (!V || *V == "every") return NvmeFaultTarget::Every;
  if (*V == "get") return NvmeFaultTarget::GetFeatures;
  if (*V == "set") return NvmeFaultTarget::SetFeatures;
  Fail(T.KeyPath(Key), *T.Raw().get(Key), "expected \"every\", \"get\" or \"set\"");
}

std::vector<uint8_t> HexBytes(Table& T, std::string_view Key, const std::string& Text) {
  std::vector<uint8_t> Out;
  std::string Digits;
  for (char C : Text) {
    if (std::isspace(static_cast<unsigned char>(C)) || C == '-' || C == ':' || C == '_') continue;
    if (!std::isxdigit(static_cast<unsigned char>(C)))
      Fail(T.KeyPath(Key), *T.Raw().get(Key), "not a hexadecimal digit: '" + std::string(1, C) + "'");
    Digits += C;
  }
  if (Digits.size() % 2 != 0) Fail(T.KeyPath(Key), *T.Raw().get(Key), "odd number of hexadecimal digits");
  for (size_t i = 0; i < Digits.size(); i += 2) Out.push_back(uint8_t(std::stoul(Digits.substr(i, 2), nullptr, 16)));
  if (Out.empty()) Fail(T.KeyPath(Key), *T.Raw().get(Key), "empty device path");
  return Out;
}

// A device path the driver can walk within its bytes: every node has its
// 4-byte header and a length of at least 4 that stays inside the bytes, and
// the path ends with the End Entire node (7F FF 04 00) on its last 4 bytes.
// The driver's walk takes no size, so a path that is not well formed would
// have it read past the buffer.
void CheckDevicePath(Table& T, std::string_view Key, const std::vector<uint8_t>& Bytes) {
  const toml::node& Node = *T.Raw().get(Key);
  auto Bad = [&](size_t Offset, const std::string& Why) {
    Fail(T.KeyPath(Key), Node, "byte offset " + std::to_string(Offset) + ": " + Why);
  };
  size_t At = 0;
  for (;;) {
    const size_t Left = Bytes.size() - At;
    if (Left == 0) Bad(At, "the path ends without an end node (7F FF 04 00)");
    if (Left < 4) Bad(At, std::to_string(Left) + " bytes left, too few for a node header; no end node");
    const uint8_t Type = Bytes[At], SubType = Bytes[At + 1];
    const size_t Length = Bytes[At + 2] | (size_t(Bytes[At + 3]) << 8);
    const std::string Which = "node type " + Hex(Type, 2) + " subtype " + Hex(SubType, 2);
    if (Length < 4) Bad(At, Which + " has length " + std::to_string(Length) + ", shorter than its 4-byte header");
    if (Length > Left)
      Bad(At,
          Which + " has length " + std::to_string(Length) + " but only " + std::to_string(Left) + " bytes are left");
    if (Type == 0x7F && SubType == 0xFF) {
      if (Length != 4) Bad(At, "the end node has length " + std::to_string(Length) + ", not 4");
      if (Left != 4) Bad(At + 4, std::to_string(Left - 4) + " bytes after the end node");
      return;
    }
    At += Length;
  }
}

// A device path in its text form ("PciRoot(0x0)/Pci(0x1D,0x1)"), which
// always has a "(", or else in hex bytes.
std::vector<uint8_t> DevicePathValue(Table& T, std::string_view Key, const std::string& Text) {
  if (Text.find('(') == std::string::npos) return HexBytes(T, Key, Text);
  devpathparse::ParseError Error;
  std::optional<std::vector<uint8_t>> Path = devpathparse::ParseDevicePath(std::string_view(Text), &Error);
  if (!Path) Fail(T.KeyPath(Key), *T.Raw().get(Key), devpathparse::DescribeError(Text, Error));
  return *Path;
}

// Each [[controller]] is read on its own (Errors); one that fails is left
// out, and its name with it.
void ReadControllers(Table& Top, Scenario& S, Collector& Errors) {
  std::unordered_set<std::string> Names;
  size_t Index = 0;
  const std::vector<const toml::table*> Controllers = Top.Tables("controller");
  if (Controllers.size() > MaxScenarioControllers)
    Fail(Indexed("controller", MaxScenarioControllers), *Controllers[MaxScenarioControllers],
         "more than " + std::to_string(MaxScenarioControllers) + " controllers (" + std::to_string(Controllers.size()) +
             "); a scenario takes at most " + std::to_string(MaxScenarioControllers));
  for (const toml::table* P : Controllers) {
    const size_t Here = Index++;
    Errors.Try([&] {
      Table T(*P, Indexed("controller", Here));
      ScenarioController C;
      C.Name = T.String("name").value_or("nvme" + std::to_string(Here));
      if (auto V = T.Integer<UINTN>("segment")) C.Location.Segment = *V;
      if (auto V = T.Integer<UINTN>("bus")) C.Location.Bus = *V;
      if (auto V = T.Integer<UINTN>("device")) C.Location.Device = *V;
      if (auto V = T.Integer<UINTN>("function")) C.Location.Function = *V;
      if (const toml::array* A = T.Array("ports")) {
        for (size_t i = 0; i < A->size(); ++i) {
          const toml::node& N = *A->get(i);
          const toml::array* Pair = N.as_array();
          const std::string Key = Indexed(T.KeyPath("ports"), i);
          const std::optional<int64_t> Device =
              Pair != nullptr && Pair->size() == 2 ? IntegerValue(*Pair->get(0)) : std::nullopt;
          const std::optional<int64_t> Function =
              Pair != nullptr && Pair->size() == 2 ? IntegerValue(*Pair->get(1)) : std::nullopt;
          if (!Device || !Function) Fail(Key, N, "expected [device, function]");
          const int64_t D = *Device;
          const int64_t F = *Function;
          if (D < 0 || D > 255 || F < 0 || F > 255) Fail(Key, N, "device and function must fit a byte");
          C.Ports.emplace_back(uint8_t(D), uint8_t(F));
        }
      }
      if (auto V = T.String("device_path")) {
        if (!C.Ports.empty())
          Fail(T.KeyPath("device_path"), *T.Raw().get("device_path"), "give ports or device_path, not both");
        C.RawDevicePath = DevicePathValue(T, "device_path", *V);
        if (V->find('(') != std::string::npos) C.DevicePathText = *V;
        CheckDevicePath(T, "device_path", *C.RawDevicePath);
      }
      if (auto V = T.Boolean("pci_io")) C.WithPciIo = *V;
      if (auto V = T.Boolean("device_path_protocol")) C.WithDevicePath = *V;
      if (auto V = T.String("install")) {
        if (*V == "before-start")
          C.Installed = Arrival::BeforeStart;
        else if (*V == "after-start")
          C.Installed = Arrival::AfterStart;
        else if (*V == "batched")
          C.Installed = Arrival::Batched;
        else {
          const std::string Near = ClosestWord(*V, {"before-start", "after-start", "batched"});
          Fail(T.KeyPath("install"), *T.Raw().get("install"),
               Near.empty() ? std::string("expected \"before-start\", \"after-start\" or \"batched\"")
                            : "unknown value \"" + *V + "\"; did you mean \"" + Near + "\"?");
        }
      }
      if (const toml::table* DT = T.SubTable("drive")) {
        Table D(*DT, T.KeyPath("drive"));
        DriveBehaviour& B = C.Drive;
        if (auto V = D.Integer<uint32_t>("current")) B.Current = *V;
        B.Saved = B.Current;
        if (auto V = D.Integer<uint32_t>("saved")) B.Saved = *V;
        if (auto V = D.Boolean("supported")) B.Supported = *V;
        if (auto V = D.Boolean("saveable")) B.Saveable = *V;
        if (auto V = D.Boolean("omit_value")) B.OmitsValue = *V;
        if (auto V = D.Boolean("timeout")) B.TimesOut = *V;
        if (auto V = D.Status("passthru_status")) B.PassThruStatus = *V;
        if (auto V = D.Integer<uint8_t>("status_code_type")) B.StatusCodeType = *V;
        if (auto V = D.Integer<uint8_t>("status_code")) B.StatusCode = *V;
        B.FaultOn = FaultTarget(D, "fault_on");
        D.Finish();
      }
      T.Finish();
      if (!Names.insert(C.Name).second) Fail(T.KeyPath("name"), *P, "a second controller named '" + C.Name + "'");
      S.Controllers.push_back(C);
    });
  }
}

// Each [[fail_call]] is read on its own (Errors).
void ReadFailedCalls(Table& Top, Scenario& S, Collector& Errors) {
  size_t Index = 0;
  for (const toml::table* P : Top.Tables("fail_call")) {
    const size_t Here = Index++;
    Errors.Try([&] {
      Table T(*P, Indexed("fail_call", Here));
      FailedCall F;
      auto Service = T.String("service");
      if (!Service) Fail(T.KeyPath("service"), *P, "missing: which service fails (\"GetVariable\")");
      const toml::node& ServiceNode = *P->get("service");
      switch (Firmware::KindOfService(*Service)) {
        case Firmware::ServiceKind::Failable: break;
        case Firmware::ServiceKind::NoStatus:
          Fail(T.KeyPath("service"), ServiceNode, *Service + " returns no status, so it cannot be made to fail");
        case Firmware::ServiceKind::Unknown: {
          std::string Known;
          std::vector<std::string> Names;
          for (std::string_view Name : Firmware::ServiceNames())
            if (Firmware::KindOfService(Name) == Firmware::ServiceKind::Failable) {
              Known += (Known.empty() ? "" : ", ") + std::string(Name);
              Names.emplace_back(Name);
            }
          if (const std::string Near = ClosestWord(*Service, Names); !Near.empty())
            Fail(T.KeyPath("service"), ServiceNode,
                 "the simulated firmware has no service '" + *Service + "'; did you mean '" + Near + "'?");
          Fail(T.KeyPath("service"), ServiceNode,
               "the simulated firmware has no service '" + *Service + "' (" + Known + ")");
        }
      }
      F.Service = *Service;
      if (auto V = T.Integer<uint64_t>("call")) F.Call = *V;
      if (auto V = T.Status("status")) F.Status = *V;
      T.Finish();
      for (size_t K = 0; K < S.FailedCalls.size(); ++K)
        if (S.FailedCalls[K].Service == F.Service && S.FailedCalls[K].Call == F.Call)
          Fail(T.KeyPath(P->get("call") != nullptr ? "call" : "service"),
               P->get("call") != nullptr ? *P->get("call") : ServiceNode,
               "call " + std::to_string(F.Call) + " of " + F.Service + " is already failed by fail_call[" +
                   std::to_string(K) + "]");
      S.FailedCalls.push_back(F);
    });
  }
}

// The pads whose end state a run reports, and so the only ones an
// expectation can name: those of the [[pad]] tables and, when the driver can
// read the configuration database, the pads tokens 442 and 443 name that the
// PCH has. By identifier, as the scenario writes them.
struct ScenarioPads {
  std::vector<std::pair<uint32_t, std::string>> Had;      // identifier, where it comes from ("pad[0]")
  std::vector<std::pair<uint32_t, std::string>> Lacking;  // token pads without state, and why

  explicit ScenarioPads(const Scenario& S) {
    for (size_t I = 0; I < S.Pads.size(); ++I) Had.emplace_back(S.Pads[I].Pad, Indexed("pad", I));
    const std::pair<UINTN, const char*> Tokens[] = {{contract::TokenClearPad, "tokens.clear_pad"},
                                                    {contract::TokenSetPad, "tokens.set_pad"}};
    for (auto [Token, Key] : Tokens) {
      const auto It = S.Tokens.find(Token);
      if (It == S.Tokens.end() || It->second == 0) continue;
      const uint32_t Pad = uint32_t(It->second);
      const unsigned Group = (Pad >> 16) & 0x1F;
      if (!S.ConfigDatabase)
        Lacking.emplace_back(Pad, std::string(Key) +
                                      " names it, but with tokens.database = false the driver reads "
                                      "no token");
      else if (Group >= PchModel::SeriesGroupCount(S.PchDeviceId) ||
               (Pad & 0x1FF) >= PchModel::SeriesPadCount(S.PchDeviceId, Group))
        Lacking.emplace_back(Pad, std::string(Key) + " names it, but the PCH has no such pad, so it has no state");
      else
        Had.emplace_back(Pad, Key);
    }
  }

  // Refuses an expectation for a pad the run reports nothing about.
  void Check(const std::string& Key, const toml::node& Node, uint32_t Pad) const {
    for (const auto& [Id, From] : Had)
      if (Id == Pad) return;
    for (const auto& [Id, Why] : Lacking)
      if (Id == Pad) Fail(Key, Node, "no pad " + PadName(Pad) + " to expect: " + Why);
    std::string Message = "the scenario has no pad " + PadName(Pad);
    for (const auto& [Id, From] : Had)
      if ((Id & 0x001F01FF) == (Pad & 0x001F01FF))
        Message += "; " + From + " is " + PadName(Id) + ", the same group and pad: name it as " + From + " does";
    if (Had.empty()) Fail(Key, Node, Message + " (it has no [[pad]] and tokens 442 and 443 name none)");
    Message += " (its pads: ";
    for (size_t I = 0; I < Had.size(); ++I) Message += (I ? ", " : "") + Had[I].second + " " + PadName(Had[I].first);
    Fail(Key, Node, Message + ")");
  }
};

// Whether the parts an expectation names were read without an error: when
// one was not, what depends on it is skipped rather than reported against
// a part read halfway.
struct ExpectNeeds {
  bool Controllers = true;  // expect.drive's controller names them
  bool Pch = true;          // expect.pad's id, in its table or text form, is a pad of the PCH
  bool Pads = true;         // and must be one of the [[pad]] tables' or tokens' pads
};

// Each [[expect.drive]] and [[expect.pad]] is read on its own (Errors).
void ReadExpect(Table& Top, Scenario& S, Collector& Errors, const ExpectNeeds& Needs) {
  const toml::table* P = Top.SubTable("expect");
  if (P == nullptr) return;
  Table T(*P, "expect");
  if (auto V = T.Integer<size_t>("sideband_messages")) S.Expect.SidebandMessages = *V;
  std::unordered_set<std::string> Controllers;
  for (const ScenarioController& C : S.Controllers) Controllers.insert(C.Name);
  size_t Index = 0;
  for (const toml::table* DT : T.Tables("drive")) {
    const size_t Here = Index++;
    Errors.Try([&] {
      Table D(*DT, Indexed("expect.drive", Here));
      DriveExpectation E;
      auto Name = D.String("controller");
      if (!Name) Fail(D.KeyPath("controller"), *DT, "missing: which controller's drive");
      E.Controller = *Name;
      if (Needs.Controllers && !Controllers.contains(E.Controller)) {
        std::string Names;
        for (const ScenarioController& C : S.Controllers) Names += (Names.empty() ? "" : ", ") + C.Name;
        Fail(D.KeyPath("controller"), *DT->get("controller"),
             "no controller named '" + E.Controller + "'" +
                 (Names.empty() ? std::string(" (the scenario has no [[controller]])")
                                : " (its controllers: " + Names + ")"));
      }
      if (const toml::array* A = D.Array("commands")) {
        E.Commands.emplace();
        for (size_t i = 0; i < A->size(); ++i) {
          const toml::node& N = *A->get(i);
          const toml::value<std::string>* Name = N.as_string();
          if (Name == nullptr || (Name->get() != "GetFeatures" && Name->get() != "SetFeatures"))
            Fail(Indexed(D.KeyPath("commands"), i), N, "expected \"GetFeatures\" or \"SetFeatures\"");
          E.Commands->push_back(Name->get());
        }
      }
      if (auto V = D.Integer<uint32_t>("current")) E.Current = *V;
      if (auto V = D.Integer<uint32_t>("saved")) E.Saved = *V;
      D.Finish();
      S.Expect.Drives.push_back(E);
    });
  }
  Index = 0;
  const ScenarioPads Pads(S);
  if (!Needs.Pch) T.Skip("pad");
  for (const toml::table* PT : Needs.Pch ? T.Tables("pad") : std::vector<const toml::table*>()) {
    const size_t Here = Index++;
    Errors.Try([&] {
      Table D(*PT, Indexed("expect.pad", Here));
      PadExpectation E;
      const std::optional<uint32_t> Id = D.Pad("id", S.PchDeviceId);
      if (!Id) Fail(D.KeyPath("id"), *PT, "missing: which pad");
      E.Pad = *Id;
      if (Needs.Pads) Pads.Check(D.KeyPath("id"), *PT->get("id"), E.Pad);
      if (auto V = D.Integer<uint8_t>("level")) E.Level = *V != 0;
      if (auto V = D.Integer<uint32_t>("dw0")) E.Dw0 = *V;
      E.TxLock = D.Boolean("tx_lock");
      E.ConfigLock = D.Boolean("config_lock");
      D.Finish();
      S.Expect.Pads.push_back(E);
    });
  }
  T.Finish();
}

// The board file that the top level's board key names, parsed; its nodes
// carry the board's path, so that errors in it name the board file.
// *Path is the path it was read from.
toml::table ReadBoardFile(Table& Top, const ScenarioReadOptions& Options, std::string* Path) {
  const std::optional<std::string> Name = Top.String("board");
  const toml::node& Node = *Top.Raw().get("board");
  if (Name->empty()) Fail("board", Node, "the path of the board file is empty");
  if (Name->find('\0') != std::string::npos) Fail("board", Node, "the path of the board file holds a NUL character");
  if (!Options.ReadBoard)
    Fail("board", Node, "board files are read only for a scenario file, and this scenario is text alone");
  *Path = (std::filesystem::path(Options.Folder) / *Name).string();
  std::string Why;
  const std::optional<std::string> Text = Options.ReadBoard(*Path, &Why);
  if (!Text) Fail("board", Node, *Path + ": " + Why);
  toml::table Board;
  try {
    Board = ParseTomlText(*Text, *Path);
  } catch (const toml::parse_error& E) {
    throw Failure{"", E.source(), std::string(E.description())};
  }
  if (Board.empty()) Fail("board", Node, *Path + ": holds no board (no key at all)");
  return Board;
}

}  // namespace

std::optional<std::string> ReadScenarioDataFile(const std::string& Path, uint64_t MaxBytes, std::string* Why) {
  // Only a regular file: a FIFO or a terminal would wait for a writer, and a
  // device is no saved variable.
  return ReadInputFile(Path, MaxBytes, Why, InputKind::Regular);
}

namespace {

// The failures collected from a file as its errors: in the order of the
// files (the scenario's, then its board's) and of line and column in each,
// each once, at most MaxScenarioErrors of them.
ScenarioErrors SortedErrors(const std::vector<Failure>& Found, const std::string& File) {
  std::vector<ScenarioError> All;
  All.reserve(Found.size());
  for (const Failure& F : Found)
    All.push_back({F.Where.path != nullptr && !F.Where.path->empty() ? *F.Where.path : File, F.Where.begin.line,
                   F.Where.begin.column, F.Key, F.Message});
  std::stable_sort(All.begin(), All.end(), [&File](const ScenarioError& A, const ScenarioError& B) {
    return std::make_tuple(A.File != File, A.File, A.Line, A.Column) <
           std::make_tuple(B.File != File, B.File, B.Line, B.Column);
  });
  ScenarioErrors Out;
  std::set<std::string> Seen;
  for (ScenarioError& E : All) {
    if (!Seen.insert(E.Text()).second) continue;
    if (Out.List.size() < MaxScenarioErrors)
      Out.List.push_back(std::move(E));
    else
      ++Out.More;
  }
  return Out;
}

}  // namespace

std::optional<Scenario> ParseScenario(std::string_view Text, const std::string& File, ScenarioError* Error,
                                      const ScenarioReadOptions& Options) {
  if (Options.All != nullptr) *Options.All = {};
  auto Report = [&](const std::string& In, uint32_t Line, uint32_t Column, std::string Key, std::string Message) {
    ScenarioError E{In, Line, Column, std::move(Key), std::move(Message)};
    if (Options.All != nullptr) *Options.All = ScenarioErrors{{E}, 0};
    if (Error != nullptr) *Error = std::move(E);
    return std::nullopt;
  };
  toml::table Root;
  try {
    Root = ParseTomlText(Text, File);
  } catch (const toml::parse_error& E) {
    // The library stops at the first fault of the syntax: one error.
    return Report(File, E.source().begin.line, E.source().begin.column, "", std::string(E.description()));
  } catch (const std::exception& E) {
    return Report(File, 0, 0, "", std::string("cannot be parsed: ") + E.what());
  }
  // An empty platform is never what a file means: nothing but comments and
  // blank lines (or nothing at all) is refused.
  if (Root.empty()) return Report(File, 0, 0, "", "holds no scenario (no key at all)");
  // Collecting, each part below is read on its own and the reading goes on
  // past its errors; otherwise the first error ends it.
  Collector Errors(Options.All != nullptr);
  try {
    Scenario S;
    Table Top(Root, "");
    Errors.Try([&] { S.Name = Top.String("name").value_or(File); });
    Errors.Try([&] { S.Description = Top.String("description").value_or(""); });
    // The board's platform first, table by table, and the scenario's keys
    // over it; so the board's pads are checked against the PCH in force.
    toml::table BoardRoot;
    std::optional<Table> Board;
    bool BoardRead = true;
    if (Top.Raw().contains("board"))
      BoardRead = Errors.Section([&] {
        BoardRoot = ReadBoardFile(Top, Options, &S.BoardFile);
        Board.emplace(BoardRoot, "", true);
      });
    // A board's files (its Setup dump) lie beside the board file.
    const std::string BoardFolder = std::filesystem::path(S.BoardFile).parent_path().string();
    using TableReader = std::function<void(Table&, const std::string& Folder)>;
    enum Part : size_t { PchPart, TokensPart, SetupPart, PadsPart, Parts };
    const std::pair<const char*, TableReader> Readers[Parts] = {
        {"pch", [&](Table& T, const std::string&) { ReadPch(T, S); }},
        {"tokens", [&](Table& T, const std::string&) { ReadTokens(T, S); }},
        {"setup",
         [&](Table& T, const std::string& Folder) {
           ReadSetup(T, FileContext{Folder, Options.ReadData}, S);
         }},
        {"pad", [&](Table& T, const std::string&) { ReadPads(T, S, Errors); }},
    };
    // What is read only when what it depends on was read without an error
    // (collecting; otherwise nothing failed): a table of the scenario goes
    // over the same table of its board, so it needs the board file and that
    // table of it; tokens.clear_pad and set_pad and the [[pad]] tables name
    // pads of the PCH, so they need both [pch] tables; [expect] (ExpectNeeds)
    // names pads, which need [pch], [tokens] and [[pad]], and controllers,
    // which need the [[controller]] tables. A part skipped is neither read
    // nor reported as unknown.
    bool Read[Parts] = {};
    for (size_t I = 0; I < Parts; ++I) {
      const char* Key = Readers[I].first;
      const TableReader& Reader = Readers[I].second;
      bool Ok = BoardRead && (I == PchPart || I == SetupPart || Read[PchPart]);
      if (Ok && Board) Ok = Errors.Section([&] { Reader(*Board, BoardFolder); });
      if (Ok) Ok = Errors.Section([&] { Reader(Top, Options.Folder); });
      if (!Ok) {
        Top.Skip(Key);
        if (Board) Board->Skip(Key);
      }
      Read[I] = Ok;
    }
    if (Board) Errors.Try([&] { Board->Finish(); });
    const bool ControllersRead = Errors.Section([&] { ReadControllers(Top, S, Errors); });
    Errors.Try([&] { ReadFailedCalls(Top, S, Errors); });
    const ExpectNeeds Needs{ControllersRead, Read[PchPart], Read[TokensPart] && Read[PadsPart]};
    Errors.Try([&] { ReadExpect(Top, S, Errors, Needs); });
    Errors.Try([&] { Top.Finish(); });
    if (Errors.List.empty()) return S;
  } catch (const Failure& F) {
    Errors.List.push_back(F);
  } catch (const Failures& F) {
    // Without collecting, the first of them, as the table lists them.
    Errors.List.push_back(F.List.front());
  } catch (const KeyTableFault&) {
    throw;  // the reader's own fault, not the file's
  } catch (const std::exception& E) {
    Errors.List.push_back(Failure{"", {}, std::string("cannot be read as a scenario: ") + E.what()});
  }
  ScenarioErrors All = SortedErrors(Errors.List, File);
  if (Error != nullptr) *Error = All.List.front();
  if (Options.All != nullptr) *Options.All = std::move(All);
  return std::nullopt;
}

std::optional<Scenario> LoadScenarioFile(const std::string& Path, ScenarioError* Error, ScenarioErrors* All) {
  std::string Why;
  const std::optional<std::string> Text = ReadInputFile(Path, MaxScenarioFileBytes, &Why);
  if (!Text) {
    if (Error != nullptr) *Error = ScenarioError{Path, 0, 0, "", Why};
    if (All != nullptr) *All = ScenarioErrors{{ScenarioError{Path, 0, 0, "", Why}}, 0};
    return std::nullopt;
  }
  return LoadScenarioText(*Text, Path, Error, All);
}

std::optional<Scenario> LoadScenarioText(const std::string& Text, const std::string& Path, ScenarioError* Error,
                                         ScenarioErrors* All) {
  ScenarioReadOptions Options;
  Options.All = All;
  Options.Folder = std::filesystem::path(Path).parent_path().string();
  Options.ReadBoard = [&Path](const std::string& Board, std::string* Why) -> std::optional<std::string> {
    std::error_code Failed;
    if (std::filesystem::equivalent(Board, Path, Failed)) {
      *Why = "is this scenario file itself";
      return std::nullopt;
    }
    // A regular file only, like the data files: a FIFO would wait for a writer.
    return ReadScenarioDataFile(Board, MaxScenarioFileBytes, Why);
  };
  return ParseScenario(Text, Path, Error, Options);
}

}  // namespace sim
