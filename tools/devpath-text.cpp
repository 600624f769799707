// SPDX-License-Identifier: Apache-2.0
// devpath-text: UEFI device paths, load options and the load option
// variables of an efivars folder as text, converted with the driver's own
// device path code. The JSON it prints is described in docs/devpath-text.md.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devpath/host/DevicePathParse.h"
#include "devpath/host/HostPool.h"
#include "tools/DevpathText.h"
#include "tools/Escape.h"
#include "tools/OutputFile.h"
#include "tools/StreamedJson.h"
#include "tools/Termination.h"

using devpathtext::LoadOption;
using devpathtext::OptionEntry;
using devpathtext::OptionKind;
using devpathtext::PathResult;
using devpathtext::Problem;
using nlohmann::json;

namespace {

const char* const Usage =
    "usage: devpath-text [--json] [--nodes [--raw]] [--root DIR] HEX...\n"
    "       devpath-text [--json] [--nodes [--raw]] [--root DIR] --file PATH\n"
    "       devpath-text [--json] [--nodes] [--raw] [--root DIR] --load-option PATH\n"
    "       devpath-text [--json] [--nodes] [--raw] [--root DIR] [--only SECTION] --efivars [DIR]\n"
    "       devpath-text [--json] --encode TEXT...\n"
    "       devpath-text [--json] --make-load-option --description TEXT --path TEXT...\n"
    "                    [--optional-data HEX] [--attributes N] [--efivarfs-prefix]\n"
    "                    [--output FILE [--force]]\n"
    "       devpath-text --help | --version\n"
    "\n"
    "Prints UEFI device paths in their text form.\n"
    "\n"
    "  HEX...               each argument is one device path in hex digits, two\n"
    "                       per byte; blanks, ':' and ',' may separate bytes and\n"
    "                       each byte may carry a 0x prefix\n"
    "  --file PATH          a binary device path ('-': standard input)\n"
    "  --load-option PATH   an EFI_LOAD_OPTION, or an efivarfs file of one (its\n"
    "                       4-byte attribute prefix is recognised): attributes,\n"
    "                       description, every device path, optional data\n"
    "                       ('-': standard input)\n"
    "  --efivars [DIR]      the load options of an efivarfs folder (default\n"
    "                       /sys/firmware/efi/efivars): BootCurrent, BootNext,\n"
    "                       Timeout, BootOrder and Boot####, then DriverOrder and\n"
    "                       Driver####, SysPrepOrder and SysPrep####, and\n"
    "                       PlatformRecovery####; per entry its attributes, its\n"
    "                       place in its order, the block device of each HD()\n"
    "                       partition and its optional data; warnings for orders\n"
    "                       naming missing entries and entries no order names\n"
    "  --only SECTION       with --efivars: only boot, driver, sysprep or\n"
    "                       recovery (several separated by ',')\n"
    "  --nodes              below each path a line per node: byte offset,\n"
    "                       type/subtype, length, the node's text and its bytes\n"
    "                       in hex (the first 32 of a longer node); instance and\n"
    "                       end nodes included; a node whose text reads as other\n"
    "                       nodes is marked ambiguous\n"
    "  --raw                optional data always in hex, never as text; with\n"
    "                       --nodes every byte of each node\n"
    "  --root DIR           look partitions up in DIR/dev/disk/by-partuuid and\n"
    "                       read DIR/sys/firmware/efi/efivars by default (a\n"
    "                       copied tree)\n"
    "  --encode TEXT...     each argument is one device path in its text form\n"
    "                       (as printed here): print its bytes in hex, one path a\n"
    "                       line\n"
    "  --make-load-option   write an EFI_LOAD_OPTION (the contents of a Boot####\n"
    "                       variable) built from the options below\n"
    "  --description TEXT   the load option's description\n"
    "  --path TEXT          a device path in its text form; once or more, in order\n"
    "  --optional-data HEX  the optional data in hex digits (default none)\n"
    "  --attributes N       the load option's attributes, decimal or 0x hex\n"
    "                       (default 1, active)\n"
    "  --efivarfs-prefix    put the 4-byte attribute prefix of an efivarfs file in\n"
    "                       front (0x00000007: non-volatile, boot and runtime\n"
    "                       access)\n"
    "  --output FILE        write the load option to FILE, whole or not at all (into\n"
    "                       a temporary file beside it, renamed over it once\n"
    "                       complete; a device or FIFO is written in place); an\n"
    "                       existing FILE is replaced only when it reads as a load\n"
    "                       option or is empty. Without it, to standard output,\n"
    "                       which must not be a terminal. With --json, standard\n"
    "                       output gets the option as --load-option --json shows\n"
    "                       it, with its bytes in hex\n"
    "  --force              with --output: replace a FILE that is no load option\n"
    "  --json               machine-readable output (schema_version 1)\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "An option with a value may also be written with '=': --attributes=0x9.\n"
    "\n"
    "Malformed input is reported on standard error with its byte offset, and\n"
    "an entry's listing line ends in [malformed: ...]; the rest is still shown.\n"
    "No file larger than 1 MiB (1048576 bytes) is read. Of an efivars folder\n"
    "the first 4096 entries of each order variable are read, and load options\n"
    "in name order up to 4096 variables or 1 MiB of them; what is left out is\n"
    "reported as malformed. A path's first 16 nodes shorter than their kind are\n"
    "each reported, the rest counted in one message. Optional data is shown\n"
    "as text when it is a plausible ASCII or UTF-16 string, otherwise in hex.\n"
    "A device path text that does not read is reported with the character\n"
    "position (counted from 0) and what was expected there; nothing is written.\n"
    "\n"
    "Text output and messages escape what a terminal could act on or would\n"
    "not show: \\n \\r \\t, \\xHH for other control characters, DEL and bytes\n"
    "that are not UTF-8, \\u{HHHH} for C1 controls (U+0080 to U+009F), unpaired\n"
    "UTF-16 surrogates, the characters that reorder or break a line\n"
    "(bidirectional marks, embeddings, overrides and isolates: U+061C, U+200E,\n"
    "U+200F, U+202A to U+202E, U+2066 to U+2069; line and paragraph separators\n"
    "U+2028, U+2029), invisible format characters (U+00AD, U+200B, U+2060 to\n"
    "U+2064, U+206A to U+206F, U+FEFF, U+FFF9 to U+FFFB, tags U+E0001 and\n"
    "U+E0020 to U+E007F) and noncharacters (U+FDD0 to U+FDEF, the last two code\n"
    "points of every plane); backslashes are shown as they are. Only regular\n"
    "files of an efivars folder are read: a symbolic link is named in a\n"
    "warning, not followed. JSON carries texts exactly; a text holding an\n"
    "unpaired surrogate, which UTF-8 cannot hold, shows it as U+FFFD and comes\n"
    "with a \"<name>_utf16\" member: the hex of its UTF-16LE code units.\n"
    "\n"
    "Exit status:\n"
    "  0  everything read was well formed (warnings do not count)\n"
    "  1  something was malformed, or a file could not be read\n"
    "  2  misuse (unknown option, missing operand, an --output FILE that exists\n"
    "     and is no load option, without --force)\n"
    "  3  no UEFI variables here: not booted through UEFI, or efivarfs not\n"
    "     mounted (--efivars without DIR), or the folder holds no boot\n"
    "     variable of the EFI global variable GUID\n"
    "  4  internal failure (out of memory, output could not be written: a file\n"
    "     it would replace keeps its bytes)\n";

constexpr int StatusMalformed = 1;
constexpr int StatusMisuse = 2;
constexpr int StatusNoVariables = 3;
constexpr int StatusInternal = 4;
constexpr int SchemaVersion = 1;

struct Settings {
  bool Json = false;
  bool Raw = false;
  bool Nodes = false;     // --nodes: a line per node below each path
  std::string Root;       // "" for /
  unsigned Sections = 0;  // bit per OptionKind; 0 means all
  bool Shows(OptionKind Kind) const { return Sections == 0 || (Sections & (1u << unsigned(Kind))) != 0; }
};

int Misuse(const std::string& Message) {
  std::fprintf(stderr, "devpath-text: %s\n%s", devpathtext::EscapeBytes(Message).c_str(),
               "Try 'devpath-text --help'.\n");
  return StatusMisuse;
}

// A file name or argument as it may appear in a message.
std::string Shown(const std::string& Source) {
  if (Source == "-") return "standard input";
  return Source.empty() ? "''" : devpathtext::EscapeBytes(Source);
}

// A message on standard error, escaped as a whole: it names files and
// quotes what they hold.
void Message(const std::string& Text) {
  std::fprintf(stderr, "devpath-text: %s\n", devpathtext::EscapeBytes(Text).c_str());
}

void Report(const std::string& Source, const Problem& P) {
  if (P.AtOffset)
    Message(Shown(Source) + ": byte " + std::to_string(P.Offset) + ": " + P.What);
  else
    Message(Shown(Source) + ": " + P.What);
}

std::string Line(const std::string& S) { return S + "\n"; }
void Print(std::string_view S) { std::fwrite(S.data(), 1, S.size(), stdout); }

// ---- JSON ------------------------------------------------------------------

// The arrays that grow with the input (the nodes of a path, the entries of
// a section) are placeholders in the document, made an element at a time
// when PrintJson writes it (tools/StreamedJson.h): a path of 262,144 nodes
// as one document would take gigabytes. A producer runs only inside the
// mode that made it, while what it refers to lives.
streamedjson::Writer& Streamed() {
  static streamedjson::Writer W;
  return W;
}

// Sets Object[Key] to Text as UTF-8 and, when Text holds an unpaired
// surrogate (shown there as U+FFFD), Object[Key + "_utf16"] to the hex of its
// UTF-16LE code units, so that nothing is lost.
void PutText(json& Object, const std::string& Key, const std::u16string& Text) {
  Object[Key] = devpathtext::Utf16ToUtf8(Text);
  if (devpathtext::HasUnpairedSurrogate(Text)) {
    std::string Hex;
    for (char16_t C : Text) {
      const uint8_t Le[2] = {uint8_t(C & 0xFF), uint8_t(C >> 8)};
      Hex += devpathtext::HexBytes(Le, 2);
    }
    Object[Key + "_utf16"] = Hex;
  }
}

json ProblemJson(const Problem& P) {
  return {{"offset", P.AtOffset ? json(P.Offset) : json(nullptr)}, {"message", P.What}};
}

json ProblemsJson(const std::vector<Problem>& Problems) {
  json A = json::array();
  for (const Problem& P : Problems) A.push_back(ProblemJson(P));
  return A;
}

// A problem that belongs to no path or option: a file, an argument.
json SourceProblemJson(const std::string& Source, const Problem& P) {
  json J = ProblemJson(P);
  J["source"] = devpathtext::ValidUtf8(Source);
  return J;
}

// ---- Nodes -------------------------------------------------------------------

uint64_t LeBytes(const uint8_t* P, size_t N) {
  uint64_t V = 0;
  for (size_t i = N; i-- > 0;) V = V << 8 | P[i];
  return V;
}

std::string GuidAt(const uint8_t* P) {
  char B[40];
  std::snprintf(B, sizeof(B), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", uint32_t(LeBytes(P, 4)),
                unsigned(LeBytes(P + 4, 2)), unsigned(LeBytes(P + 6, 2)), P[8], P[9], P[10], P[11], P[12], P[13], P[14],
                P[15]);
  return B;
}

std::string Ipv4At(const uint8_t* P) {
  return std::to_string(P[0]) + "." + std::to_string(P[1]) + "." + std::to_string(P[2]) + "." + std::to_string(P[3]);
}

// RFC 5952 text: lower case, the longest run of two or more zero groups
// (the first of equal ones) as "::".
std::string Ipv6At(const uint8_t* P) {
  unsigned G[8];
  for (size_t i = 0; i < 8; ++i) G[i] = unsigned(P[2 * i] << 8 | P[2 * i + 1]);
  int Best = -1, BestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && G[j] == 0) ++j;
    if (j - i > BestLength) {
      Best = i;
      BestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string Out;
  char B[8];
  for (int i = 0; i < 8; ++i) {
    if (i == Best) {
      Out += "::";
      i += BestLength - 1;
      continue;
    }
    if (!Out.empty() && Out.back() != ':') Out += ':';
    std::snprintf(B, sizeof(B), "%x", G[i]);
    Out += B;
  }
  return Out;
}

// The EISA id text of a compressed ACPI id ("PNP0A03"), or the number in
// hex when its letters are out of range.
std::string EisaAt(const uint8_t* P) {
  const uint32_t Id = uint32_t(LeBytes(P, 4));
  char B[16];
  std::snprintf(B, sizeof(B), "%c%c%c%04X", char(0x40 + ((Id >> 10) & 0x1F)), char(0x40 + ((Id >> 5) & 0x1F)),
                char(0x40 + (Id & 0x1F)), unsigned(Id >> 16));
  return B;
}

// A zero-terminated string inside [P, End), or what is there when no zero.
std::string AsciiAt(const uint8_t* P, const uint8_t* End, const uint8_t** Next) {
  const uint8_t* Q = P;
  while (Q < End && *Q != 0) ++Q;
  if (Next != nullptr) *Next = Q < End ? Q + 1 : End;
  return devpathtext::ValidUtf8(std::string(reinterpret_cast<const char*>(P), size_t(Q - P)));
}

// The fields of the node kinds a boot entry commonly holds, named; null for
// other kinds and for a node shorter than its kind.
json NodeFields(const uint8_t* N, const devpathtext::NodeEntry& E) {
  if (E.Short) return nullptr;
  const uint8_t* End = N + E.Length;
  const size_t L = E.Length;
  const auto Kind = [&](uint8_t T, uint8_t S) { return E.Type == T && E.SubType == S; };
  if (Kind(0x01, 0x01)) return {{"device", N[5]}, {"function", N[4]}};
  if (Kind(0x02, 0x01)) return {{"hid", EisaAt(N + 4)}, {"uid", LeBytes(N + 8, 4)}};
  if (Kind(0x02, 0x02) && L >= 16) {
    const uint8_t* Next = N + 16;
    json J = {{"hid", EisaAt(N + 4)}, {"uid", LeBytes(N + 8, 4)}, {"cid", EisaAt(N + 12)}};
    J["hid_string"] = AsciiAt(Next, End, &Next);
    J["uid_string"] = AsciiAt(Next, End, &Next);
    J["cid_string"] = AsciiAt(Next, End, &Next);
    return J;
  }
  if (Kind(0x02, 0x03)) {
    json A = json::array();
    for (size_t At = 4; At + 4 <= L; At += 4) A.push_back(LeBytes(N + At, 4));
    return {{"adr", A}};
  }
  if (Kind(0x03, 0x01))
    return {
        {"channel", N[4] ? "secondary" : "primary"}, {"drive", N[5] ? "slave" : "master"}, {"lun", LeBytes(N + 6, 2)}};
  if (Kind(0x03, 0x05)) return {{"parent_port", N[4]}, {"interface", N[5]}};
  if (Kind(0x03, 0x12))
    return {{"hba_port", LeBytes(N + 4, 2)}, {"port_multiplier_port", LeBytes(N + 6, 2)}, {"lun", LeBytes(N + 8, 2)}};
  if (Kind(0x03, 0x17)) {
    char B[32];
    std::snprintf(B, sizeof(B), "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", N[15], N[14], N[13], N[12], N[11], N[10],
                  N[9], N[8]);
    return {{"namespace_id", LeBytes(N + 4, 4)}, {"eui64", B}};
  }
  if (Kind(0x03, 0x0B)) {
    const size_t Bytes = N[36] == 0 || N[36] == 1 ? 6 : 32;
    return {{"address", devpathtext::HexBytes(N + 4, Bytes)}, {"interface_type", N[36]}};
  }
  if (Kind(0x03, 0x0C))
    return {{"local", Ipv4At(N + 4)},           {"remote", Ipv4At(N + 8)},
            {"local_port", LeBytes(N + 12, 2)}, {"remote_port", LeBytes(N + 14, 2)},
            {"protocol", LeBytes(N + 16, 2)},   {"origin", N[18] ? "static" : "dhcp"},
            {"gateway", Ipv4At(N + 19)},        {"mask", Ipv4At(N + 23)}};
  if (Kind(0x03, 0x0D)) {
    static const char* const Origins[] = {"static", "stateless", "stateful"};
    return {{"local", Ipv6At(N + 4)},           {"remote", Ipv6At(N + 20)},
            {"local_port", LeBytes(N + 36, 2)}, {"remote_port", LeBytes(N + 38, 2)},
            {"protocol", LeBytes(N + 40, 2)},   {"origin", N[42] < 3 ? json(Origins[N[42]]) : json(N[42])},
            {"prefix_length", N[43]},           {"gateway", Ipv6At(N + 44)}};
  }
  if (Kind(0x03, 0x18))
    return {{"uri", devpathtext::ValidUtf8(std::string(reinterpret_cast<const char*>(N + 4), L - 4))}};
  if (Kind(0x01, 0x04) || Kind(0x03, 0x0A) || Kind(0x04, 0x03))
    return {{"guid", GuidAt(N + 4)}, {"data", devpathtext::HexBytes(N + 20, L - 20)}};
  if (Kind(0x04, 0x01)) {
    json Signature = nullptr;
    if (N[41] == 2) Signature = GuidAt(N + 24);
    if (N[41] == 1) Signature = devpathtext::HexBytes(N + 24, 4);
    return {{"partition", LeBytes(N + 4, 4)},
            {"start", LeBytes(N + 8, 8)},
            {"size", LeBytes(N + 16, 8)},
            {"signature_type", N[41] == 1 ? json("mbr") : N[41] == 2 ? json("gpt") : json(N[41])},
            {"signature", Signature},
            {"mbr_type", N[40]}};
  }
  if (Kind(0x04, 0x02))
    return {{"entry", LeBytes(N + 4, 4)}, {"start", LeBytes(N + 8, 8)}, {"size", LeBytes(N + 16, 8)}};
  if (Kind(0x04, 0x04)) {
    std::u16string Name;
    for (size_t At = 4; At + 2 <= L; At += 2) {
      const char16_t C = char16_t(LeBytes(N + At, 2));
      if (C == 0) break;
      Name.push_back(C);
    }
    json J = json::object();
    PutText(J, "path", Name);
    return J;
  }
  return nullptr;
}

// Node E of the path whose first byte is Path, BaseOffset bytes into its
// input.
json NodeJson(const uint8_t* Path, size_t BaseOffset, const devpathtext::NodeEntry& E) {
  const uint8_t* N = Path + E.Offset;
  json J = {{"offset", BaseOffset + E.Offset},
            {"type", E.Type},
            {"subtype", E.SubType},
            {"length", E.Length},
            {"hex", devpathtext::HexBytes(N, E.Length)}};
  PutText(J, "text", E.Text);
  J["fields"] = NodeFields(N, E);
  return J;
}

// The nodes of R, listed when the document is written. The path's bytes
// are kept with the placeholder: R may be reused before then (hex
// arguments) or be a temporary.
json NodesJson(const PathResult& R) {
  return Streamed().Deferred([Bytes = R.Bytes, Base = R.BaseOffset](const streamedjson::ElementSink& Put) {
    for (const devpathtext::NodeEntry& E : devpathtext::ListNodes(Bytes.data(), Bytes.size()))
      Put(NodeJson(Bytes.data(), Base, E));
  });
}

// The node listing of a path, one line a node, each starting with Indent:
// "byte 12: 01/01, 6 bytes: Pci(0x1C,0x4) [01 01 06 00 04 1c]". Nodes of more
// than 32 bytes show their first 32 unless --raw. The node that an
// ambiguity names gets a line of its own below it.
std::string NodeLines(const PathResult& R, const Settings& S, const std::string& Indent) {
  const std::vector<devpathtext::NodeEntry> Nodes = devpathtext::ListNodes(R.Bytes.data(), R.Bytes.size());
  std::optional<devpathparse::Ambiguity> A;
  if (R.Complete) A = devpathparse::FindAmbiguity(R.Bytes.data(), R.Bytes.size());
  constexpr size_t Shown = 32;
  std::string Out;
  for (size_t i = 0; i < Nodes.size(); ++i) {
    const devpathtext::NodeEntry& E = Nodes[i];
    const uint8_t* N = R.Bytes.data() + E.Offset;
    char Head[64];
    std::snprintf(Head, sizeof(Head), "byte %zu: %02x/%02x, %zu bytes: ", R.BaseOffset + E.Offset, E.Type, E.SubType,
                  E.Length);
    std::string Text;
    if (E.Type == END_DEVICE_PATH_TYPE && E.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      Text = "end of path";
    else if (E.Type == END_DEVICE_PATH_TYPE && E.SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE)
      Text = "end of instance";
    else
      Text = devpathtext::EscapeText(E.Text);
    const size_t Count = S.Raw ? E.Length : std::min(E.Length, Shown);
    std::string Hex;
    for (size_t b = 0; b < Count; ++b) Hex += (b ? " " : "") + devpathtext::HexBytes(N + b, 1);
    if (Count < E.Length) Hex += " ... (" + std::to_string(E.Length - Count) + " more)";
    Out += Line(Indent + Head + Text + " [" + Hex + "]");
    if (A && A->Node == i) Out += Line(Indent + "  ambiguous: " + devpathtext::EscapeBytes(A->Message));
  }
  return Out;
}

json PathJson(const PathResult& R, const Settings& S) {
  json Partitions = json::array();
  for (const std::string& Uuid : R.PartitionUuids) {
    const auto Device = devpathtext::ResolvePartition(S.Root, Uuid);
    Partitions.push_back({{"uuid", Uuid}, {"device", Device ? json(devpathtext::ValidUtf8(*Device)) : json(nullptr)}});
  }
  json J = {{"input", nullptr},
            {"bytes", R.Size},
            {"complete", R.Complete},
            {"partitions", Partitions},
            {"problems", ProblemsJson(R.Problems)},
            {"ambiguous", nullptr}};
  PutText(J, "text", R.Text);
  J["nodes"] = NodesJson(R);
  // A text that reads back as other nodes than the path's own.
  if (const auto A = devpathparse::FindAmbiguity(R.Bytes.data(), R.Bytes.size()))
    J["ambiguous"] = {{"node", A->Node}, {"position", A->Position}, {"message", A->Message}};
  return J;
}

const char* CategoryName(uint32_t Attributes) {
  switch (Attributes & devpathtext::LoadOptionCategoryMask) {
    case devpathtext::LoadOptionCategoryBoot: return "boot";
    case devpathtext::LoadOptionCategoryApp: return "app";
  }
  return nullptr;
}

json OptionalDataJson(const std::vector<uint8_t>& Data) {
  const devpathtext::DataText T = devpathtext::OptionalDataText(Data);
  json J = {{"hex", devpathtext::HexBytes(Data.data(), Data.size())}, {"encoding", nullptr}, {"text", nullptr}};
  if (T.Kind != devpathtext::DataText::Encoding::None) {
    J["encoding"] = T.Kind == devpathtext::DataText::Encoding::Ascii ? "ascii" : "utf-16";
    PutText(J, "text", T.Text);
  }
  return J;
}

// One load option; the members of an efivars entry are null for a file read
// on its own.
json OptionJson(const LoadOption& L, const Settings& S) {
  json Paths = json::array();
  for (const PathResult& R : L.Paths) Paths.push_back(PathJson(R, S));
  json Words = json::array();
  for (const std::string& W : devpathtext::AttributeWords(L.Attributes)) Words.push_back(W);
  const char* Category = CategoryName(L.Attributes);
  json J = {{"name", nullptr},
            {"kind", nullptr},
            {"number", nullptr},
            {"file", nullptr},
            {"readable", true},
            {"variable_attributes", nullptr},
            {"attributes", L.Attributes},
            {"attribute_words", Words},
            {"active", (L.Attributes & devpathtext::LoadOptionActive) != 0},
            {"force_reconnect", (L.Attributes & devpathtext::LoadOptionForceReconnect) != 0},
            {"hidden", (L.Attributes & devpathtext::LoadOptionHidden) != 0},
            {"category", Category ? json(Category) : json((L.Attributes & devpathtext::LoadOptionCategoryMask) >> 8)},
            {"paths", Paths},
            {"optional_data", OptionalDataJson(L.OptionalData)},
            {"order_position", nullptr},
            {"malformed", L.Malformed()},
            {"problems", ProblemsJson(L.Problems)}};
  PutText(J, "description", L.Description);
  return J;
}

json EntryJson(const OptionEntry& E, const Settings& S) {
  json J = OptionJson(E.Option, S);
  J["name"] = devpathtext::OptionName(E.Kind, E.Number);
  J["kind"] = devpathtext::KindInfo(E.Kind).Section;
  J["number"] = E.Number;
  J["file"] = E.FileName;
  J["order_position"] = E.OrderPosition ? json(E.OrderPosition) : json(nullptr);
  if (!E.ReadError.empty()) {
    J["readable"] = false;
    J["attribute_words"] = json::array();
    J["category"] = nullptr;
    J["malformed"] = true;
    J["problems"] = json::array({ProblemJson({0, E.ReadError, false})});
  } else {
    J["variable_attributes"] = E.VariableAttributes;
  }
  return J;
}

// The document every mode prints: the same members, those of other modes
// empty or null.
json Document(const char* Mode) {
  return {{"schema_version", SchemaVersion}, {"mode", Mode},       {"paths", json::array()},
          {"load_option", nullptr},          {"efivars", nullptr}, {"problems", json::array()},
          {"warnings", json::array()}};
}

// Byte strings put in are made valid UTF-8 first; the replace handler is
// the last guard against an exception on output.
// The document is written as J.dump(2, ' ', false, replace) writes it.
void PrintJson(const json& J) {
  Streamed().Write(J, [](std::string_view Block) { Print(Block); });
  Print("\n");
}

// ---- Text ------------------------------------------------------------------

std::string FourHex(unsigned N) {
  char B[8];
  std::snprintf(B, sizeof(B), "%04X", N & 0xFFFF);
  return B;
}

std::string Joined(const std::vector<std::string>& Words, const char* Separator) {
  std::string S;
  for (size_t i = 0; i < Words.size(); ++i) S += (i ? Separator : "") + Words[i];
  return S;
}

std::string OptionalDataLine(const std::vector<uint8_t>& Data, const Settings& S) {
  if (Data.empty()) return "none";
  const devpathtext::DataText T = devpathtext::OptionalDataText(Data);
  if (S.Raw || T.Kind == devpathtext::DataText::Encoding::None)
    return "hex " + devpathtext::HexBytes(Data.data(), Data.size());
  return std::string(T.Kind == devpathtext::DataText::Encoding::Ascii ? "ASCII" : "UTF-16") + " \"" +
         devpathtext::EscapeText(T.Text) + "\"";
}

// "<uuid>: /dev/nvme0n1p1", for the partition lines.
std::string PartitionText(const std::string& Uuid, const Settings& S) {
  const auto Device = devpathtext::ResolvePartition(S.Root, Uuid);
  return Uuid + ": " + (Device ? devpathtext::EscapeBytes(*Device) : std::string("not in /dev/disk/by-partuuid"));
}

std::string PathsText(const LoadOption& L) {
  std::string S;
  for (size_t i = 0; i < L.Paths.size(); ++i) S += (i ? "\t" : "") + devpathtext::EscapeText(L.Paths[i].Text);
  return S;
}

// The first problem of an entry, with its offset, for its listing line.
std::string MalformedMark(const OptionEntry& E) {
  if (!E.ReadError.empty()) return "[unreadable: " + E.ReadError + "]";
  std::vector<Problem> All = E.Option.Problems;
  for (const PathResult& R : E.Option.Paths) All.insert(All.end(), R.Problems.begin(), R.Problems.end());
  if (All.empty()) return "";
  const Problem* First = All.data();
  for (const Problem& P : All)
    if (P.Offset < First->Offset) First = &P;
  std::string Mark = " [malformed: byte " + std::to_string(First->Offset) + ": " + First->What;
  if (All.size() > 1) Mark += " (and " + std::to_string(All.size() - 1) + " more)";
  return Mark + "]";
}

std::string TimeoutText(unsigned Seconds) {
  if (Seconds == 0xFFFF) return "65535 (waits for a key)";
  return std::to_string(Seconds) + (Seconds == 1 ? " second" : " seconds");
}

// Reports every problem of a load option on stderr; true when there was one.
bool ReportOption(const std::string& Source, const LoadOption& L) {
  for (const Problem& P : L.Problems) Report(Source, P);
  for (const PathResult& R : L.Paths)
    for (const Problem& P : R.Problems) Report(Source, P);
  return L.Malformed();
}

// ---- Modes -----------------------------------------------------------------

// The hex arguments are read from argv as they are converted, so that memory
// does not grow with their number. Run has checked that the only options
// among them are --json, --raw and --root DIR.
//
// The text lines are gathered in blocks of about OutputBlock bytes and
// written a block at a time; whatever is gathered goes out before a message
// on stderr, so that messages and lines keep their order. The bytes, the
// result and the block are reused from one argument to the next: a path
// allocates nothing of its own.
int RunHex(int argc, char** argv, const Settings& S) {
  constexpr size_t OutputBlock = 64 << 10;
  bool Bad = false;
  json Doc = Document("hex");
  size_t Number = 0;
  std::vector<uint8_t> Bytes;
  PathResult R;
  std::string Out;
  std::string Error;
  const auto Flush = [&] {
    Print(Out);
    Out.clear();
  };
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--root") == 0) {
      ++a;
      continue;
    }
    if (std::strncmp(argv[a], "--", 2) == 0) continue;
    const std::string_view Arg = argv[a];
    ++Number;
    const auto Source = [&] { return "argument " + std::to_string(Number); };
    if (!devpathtext::ParseHexInto(Arg, Bytes, &Error)) {
      Flush();
      Report(Source(), {0, Error, false});
      Bad = true;
      // The path's place in the output stays, so that output line (or
      // array element) i still belongs to argument i.
      json J = {{"input", devpathtext::ValidUtf8(std::string(Arg))},
                {"text", nullptr},
                {"bytes", 0},
                {"complete", false},
                {"partitions", json::array()},
                {"problems", json::array({ProblemJson({0, Error, false})})},
                {"nodes", json::array()},
                {"ambiguous", nullptr}};
      if (S.Json)
        Doc["paths"].push_back(J);
      else
        Out += '\n';
      continue;
    }
    devpathtext::ConvertSinglePathInto(Bytes, R);
    if (!R.Problems.empty()) Flush();
    for (const Problem& P : R.Problems) Report(Source(), P);
    Bad |= !R.Problems.empty();
    if (S.Json) {
      json J = PathJson(R, S);
      J["input"] = devpathtext::ValidUtf8(std::string(Arg));
      Doc["paths"].push_back(J);
    } else {
      textescape::AppendEscapedUtf16(Out, R.Text);
      Out += '\n';
      if (S.Nodes) Out += NodeLines(R, S, "  ");
      if (Out.size() >= OutputBlock) Flush();
    }
  }
  Flush();
  if (S.Json) PrintJson(Doc);
  return Bad ? StatusMalformed : 0;
}

// The texts are the arguments that are not options (in this mode only
// --json and --encode are), read from argv as they are encoded.
int RunEncode(int argc, char** argv, const Settings& S) {
  bool Bad = false;
  json Doc = Document("encode");
  size_t Number = 0;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--json") == 0 || std::strcmp(argv[a], "--encode") == 0) continue;
    const std::string_view Arg = argv[a];
    const std::string Source = "argument " + std::to_string(++Number);
    devpathparse::ParseError Error;
    const auto Path = devpathparse::ParseDevicePath(Arg, &Error);
    if (!Path) {
      Report(Source, {0, devpathtext::EscapeBytes(devpathparse::DescribeError(Arg, Error)), false});
      Bad = true;
      // As for hex arguments: output line (or array element) i belongs to
      // argument i.
      json Problem = {{"offset", nullptr}, {"position", Error.Position}, {"message", Error.Message}};
      json J = {{"input", devpathtext::ValidUtf8(std::string(Arg))},
                {"text", nullptr},
                {"hex", nullptr},
                {"bytes", 0},
                {"complete", false},
                {"partitions", json::array()},
                {"problems", json::array({Problem})},
                {"nodes", json::array()},
                {"ambiguous", nullptr}};
      if (S.Json)
        Doc["paths"].push_back(J);
      else
        Print("\n");
      continue;
    }
    const std::string Hex = devpathtext::HexBytes(Path->data(), Path->size());
    if (S.Json) {
      json J = PathJson(devpathtext::ConvertSinglePath(*Path), S);
      J["input"] = devpathtext::ValidUtf8(std::string(Arg));
      J["hex"] = Hex;
      Doc["paths"].push_back(J);
    } else {
      Print(Line(Hex));
    }
  }
  if (S.Json) PrintJson(Doc);
  return Bad ? StatusMalformed : 0;
}

// What --make-load-option is given.
struct LoadOptionRequest {
  std::optional<std::string> Description;
  std::vector<std::string> Paths;
  std::optional<std::string> OptionalData;
  uint32_t Attributes = devpathtext::LoadOptionActive;
  bool Efivarfs = false;
  std::optional<std::string> Output;
  bool Force = false;  // replace an --output file that is no load option
};

// The attribute prefix of a Boot#### file in efivarfs: non-volatile, boot
// service and runtime access.
constexpr uint32_t EfivarfsBootAttributes = 0x00000007;

int RunMakeLoadOption(const LoadOptionRequest& Q, const Settings& S) {
  if (!Q.Description) return Misuse("--make-load-option needs --description");
  if (Q.Paths.empty()) return Misuse("--make-load-option needs at least one --path");
  if (!Q.Output && !S.Json && isatty(STDOUT_FILENO))
    return Misuse("a load option is binary: give --output FILE, or send standard output to a file");
  if (Q.Force && !Q.Output) return Misuse("--force goes with --output");
  // Where the option goes, before anything is built: a path that cannot be
  // written, or a file that is neither empty nor a load option (a load
  // option is binary, its file named by the user), is refused unless
  // --force says so.
  std::optional<toolio::OutputPlan> Plan;
  if (Q.Output) {
    std::string Why;
    Plan = toolio::PlanOutput(*Q.Output, &Why);
    if (!Plan) {
      const Problem P = {0, "cannot write the load option: " + Why, false};
      Report("--output " + *Q.Output, P);
      json Doc = Document("make-load-option");
      Doc["problems"].push_back(SourceProblemJson(Shown(*Q.Output), P));
      if (S.Json) PrintJson(Doc);
      return StatusInternal;
    }
    if (!Q.Force && Plan->Exists && !Plan->Direct && Plan->Size > 0) {
      const std::string Start = toolio::ReadStart(*Plan, devpathtext::MaxInputBytes + 1);
      size_t Prefix = 0;
      const std::vector<uint8_t> Bytes(Start.begin(), Start.end());
      if (Start.size() > devpathtext::MaxInputBytes ||
          devpathtext::ReadLoadOption(Bytes, std::filesystem::path(Plan->Target).filename().string(), &Prefix)
              .Malformed())
        return Misuse("--output " + *Q.Output +
                      " exists and is no load option: give another FILE, or --force to replace it");
    }
  }
  json Doc = Document("make-load-option");
  std::vector<std::pair<std::string, Problem>> Problems;
  size_t BadAt = 0;
  const std::optional<std::u16string> Description = devpathparse::Utf16FromUtf8(*Q.Description, &BadAt);
  if (!Description)
    Problems.push_back({"--description", {0, "character " + std::to_string(BadAt) + " is not UTF-8", false}});
  std::vector<std::vector<uint8_t>> Paths;
  for (size_t i = 0; i < Q.Paths.size(); ++i) {
    devpathparse::ParseError Error;
    std::optional<std::vector<uint8_t>> Path = devpathparse::ParseDevicePath(std::string_view(Q.Paths[i]), &Error);
    if (Path) {
      Paths.push_back(std::move(*Path));
    } else {
      Problems.push_back({"--path " + std::to_string(i + 1),
                          {0, devpathtext::EscapeBytes(devpathparse::DescribeError(Q.Paths[i], Error)), false}});
    }
  }
  std::vector<uint8_t> OptionalData;
  if (Q.OptionalData) {
    std::string Error;
    auto Bytes = devpathtext::ParseHex(*Q.OptionalData, &Error);
    if (Bytes)
      OptionalData = std::move(*Bytes);
    else
      Problems.push_back({"--optional-data", {0, Error, false}});
  }
  std::optional<std::vector<uint8_t>> Option;
  if (Problems.empty()) {
    std::string Error;
    Option = devpathtext::BuildLoadOption(Q.Attributes, *Description, Paths, OptionalData, &Error);
    if (!Option) Problems.push_back({"--make-load-option", {0, Error, false}});
  }
  if (!Problems.empty()) {
    for (const auto& [Source, P] : Problems) {
      Report(Source, P);
      Doc["problems"].push_back(SourceProblemJson(Source, P));
    }
    if (S.Json) PrintJson(Doc);
    return StatusMalformed;
  }
  std::vector<uint8_t> File;
  if (Q.Efivarfs)
    for (int i = 0; i < 4; ++i) File.push_back(uint8_t(EfivarfsBootAttributes >> (8 * i)));
  File.insert(File.end(), Option->begin(), Option->end());
  if (Q.Output) {
    // Written whole or not at all: the file it replaces keeps its bytes
    // when the write fails (tools/OutputFile.h).
    std::string Why;
    if (!toolio::WriteOutput(*Plan, std::string_view(reinterpret_cast<const char*>(File.data()), File.size()), &Why)) {
      const Problem P = {0, "cannot write the load option: " + Why, false};
      Report("--output " + *Q.Output, P);
      Doc["problems"].push_back(SourceProblemJson(Shown(*Q.Output), P));
      if (S.Json) PrintJson(Doc);
      return StatusInternal;
    }
  } else if (!S.Json) {
    std::fwrite(File.data(), 1, File.size(), stdout);
  }
  if (S.Json) {
    // What --load-option --json shows for the file, and the bytes written.
    json J = OptionJson(devpathtext::ParseLoadOption(Option->data(), Option->size(), 0), S);
    J["file"] = Q.Output ? json(devpathtext::ValidUtf8(*Q.Output)) : json(nullptr);
    if (Q.Efivarfs) J["variable_attributes"] = EfivarfsBootAttributes;
    J["bytes"] = File.size();
    J["hex"] = devpathtext::HexBytes(File.data(), File.size());
    Doc["load_option"] = J;
    PrintJson(Doc);
  }
  return 0;
}

// Reads a file for --file and --load-option; on failure reports it (and
// prints the JSON document with the problem).
std::optional<std::vector<uint8_t>> ReadInput(const std::string& Path, json& Doc, const Settings& S) {
  std::string Error;
  auto Data = devpathtext::ReadFile(Path, &Error);
  if (!Data) {
    const Problem P = {0, Error, false};
    Report(Path, P);
    Doc["problems"].push_back(SourceProblemJson(Shown(Path), P));
    if (S.Json) PrintJson(Doc);
  }
  return Data;
}

// The escaped text of Text and a line feed on stdout, in blocks of about
// 64 KiB: a long path's text is never held escaped as a whole. A block
// never ends between the two halves of a surrogate pair.
void PrintEscapedLine(std::u16string_view Text) {
  constexpr size_t BlockUnits = 32 << 10;
  std::string Block;
  while (!Text.empty()) {
    size_t N = std::min(Text.size(), BlockUnits);
    if (N < Text.size() && Text[N - 1] >= 0xD800 && Text[N - 1] <= 0xDBFF) --N;
    Block.clear();
    textescape::AppendEscapedUtf16(Block, Text.substr(0, N));
    Print(Block);
    Text.remove_prefix(N);
  }
  Print("\n");
}

int RunFile(const std::string& Path, const Settings& S) {
  json Doc = Document("file");
  auto Data = ReadInput(Path, Doc, S);
  if (!Data) return StatusMalformed;
  PathResult R;
  const auto ReportProblems = [&] {
    for (const Problem& P : R.Problems) Report(Path, P);
    // Hex digits where binary belongs: "7f ff 04 00" read as bytes is node
    // length 12592 or the like. Said once, after the faults it caused.
    if (!R.Problems.empty() && !Data->empty()) {
      std::string Error;
      const std::string Text(Data->begin(), Data->end());
      if (devpathtext::ParseHex(Text, &Error))
        Message(Shown(Path) +
                " looks like hex text, not a binary device path; give the hex as arguments (devpath-text HEX..., "
                "for example devpath-text \"$(cat FILE)\")");
    }
  };
  if (!S.Json && !S.Nodes) {
    // Only the text is needed: it is escaped and written from where the
    // conversion left it, after the messages.
    devpathtext::ConvertSinglePathWith(*Data, R, [&](std::u16string_view Text) {
      ReportProblems();
      PrintEscapedLine(Text);
    });
    return R.Problems.empty() ? 0 : StatusMalformed;
  }
  devpathtext::ConvertSinglePathInto(*Data, R);
  ReportProblems();
  if (S.Json) {
    json J = PathJson(R, S);
    J["input"] = devpathtext::ValidUtf8(Path);
    Doc["paths"].push_back(J);
    PrintJson(Doc);
  } else {
    PrintEscapedLine(R.Text);
    Print(NodeLines(R, S, "  "));
  }
  return R.Problems.empty() ? 0 : StatusMalformed;
}

int RunLoadOption(const std::string& Path, const Settings& S) {
  json Doc = Document("load-option");
  auto Data = ReadInput(Path, Doc, S);
  if (!Data) return StatusMalformed;
  size_t Prefix = 0;
  LoadOption L = devpathtext::ReadLoadOption(*Data, Path, &Prefix);
  const bool Bad = ReportOption(Path, L);
  if (S.Json) {
    json J = OptionJson(L, S);
    J["file"] = devpathtext::ValidUtf8(Path);
    if (Prefix == 4)
      J["variable_attributes"] =
          uint32_t((*Data)[0] | ((*Data)[1] << 8) | ((*Data)[2] << 16) | (uint32_t((*Data)[3]) << 24));
    Doc["load_option"] = J;
    PrintJson(Doc);
  } else {
    char Attr[16];
    std::snprintf(Attr, sizeof(Attr), "0x%08X", L.Attributes);
    std::string Out =
        Line(std::string("Attributes: ") + Attr + " (" + Joined(devpathtext::AttributeWords(L.Attributes), ", ") + ")");
    Out += Line("Description: " + devpathtext::EscapeText(L.Description));
    for (size_t i = 0; i < L.Paths.size(); ++i) {
      Out += Line("Path " + std::to_string(i) + ": " + devpathtext::EscapeText(L.Paths[i].Text));
      if (S.Nodes) Out += NodeLines(L.Paths[i], S, "  ");
    }
    for (const PathResult& R : L.Paths)
      for (const std::string& Uuid : R.PartitionUuids) Out += Line("Partition " + PartitionText(Uuid, S));
    Out += Line("Optional data: " + OptionalDataLine(L.OptionalData, S));
    Print(Out);
  }
  return Bad ? StatusMalformed : 0;
}

// The section a variable that is no load option belongs to: BootCurrent,
// BootNext, Timeout and BootOrder to boot, the other orders to theirs.
OptionKind VariableSection(const std::string& File) {
  const std::string Variable = devpathtext::EfivarfsVariable(File);
  for (size_t k = 0; k < devpathtext::OptionKinds; ++k) {
    const char* Order = devpathtext::KindInfo(OptionKind(k)).OrderName;
    if (Order != nullptr && Variable == Order) return OptionKind(k);
  }
  return OptionKind::Boot;
}

// The problem of such a variable as its listing line ends in, as an entry's
// does: " [malformed: byte N: what]" or " [unreadable: why]"; "" when it has
// none.
std::string VariableMark(const devpathtext::EfivarsReport& R, const std::string& Variable) {
  for (const auto& [File, P] : R.Problems)
    if (devpathtext::EfivarfsVariable(File) == Variable)
      return P.AtOffset
                 ? " [malformed: byte " + std::to_string(P.Offset) + ": " + devpathtext::EscapeBytes(P.What) + "]"
                 : " [unreadable: " + devpathtext::EscapeBytes(P.What) + "]";
  return "";
}

// The listing of one section: its variables, one line per entry with
// indented details, then its warnings.
std::string SectionText(const devpathtext::EfivarsReport& R, OptionKind Kind, const Settings& S) {
  const devpathtext::OptionSection& Sec = R.Section(Kind);
  const devpathtext::OptionKindInfo& Info = devpathtext::KindInfo(Kind);
  std::string Out;
  if (Kind == OptionKind::Boot) {
    const std::string Current = VariableMark(R, "BootCurrent");
    const std::string Next = VariableMark(R, "BootNext");
    const std::string Timeout = VariableMark(R, "Timeout");
    if (R.BootCurrent || !Current.empty())
      Out += Line("BootCurrent:" + (R.BootCurrent ? " " + FourHex(*R.BootCurrent) : "") + Current);
    if (R.BootNext || !Next.empty()) Out += Line("BootNext:" + (R.BootNext ? " " + FourHex(*R.BootNext) : "") + Next);
    if (R.Timeout || !Timeout.empty())
      Out += Line("Timeout:" + (R.Timeout ? " " + TimeoutText(*R.Timeout) : "") + Timeout);
  }
  const std::string OrderMark = Info.OrderName ? VariableMark(R, Info.OrderName) : "";
  if (Sec.Order || !OrderMark.empty()) {
    std::vector<std::string> Numbers;
    if (Sec.Order)
      for (unsigned N : *Sec.Order) Numbers.push_back(FourHex(N));
    Out += Line(std::string(Info.OrderName) + ":" + (Sec.Order ? " " + Joined(Numbers, ",") : "") + OrderMark);
  }
  for (const OptionEntry& E : Sec.Entries) {
    const bool Active = E.ReadError.empty() && (E.Option.Attributes & devpathtext::LoadOptionActive) != 0;
    std::string Head = devpathtext::OptionName(Kind, E.Number) + (Active ? "* " : "  ");
    if (E.ReadError.empty()) Head += devpathtext::EscapeText(E.Option.Description) + "\t" + PathsText(E.Option);
    Out += Line(Head + devpathtext::EscapeBytes(MalformedMark(E)));
    if (!E.ReadError.empty()) continue;
    std::string Attributes = "    attributes: " + Joined(devpathtext::AttributeWords(E.Option.Attributes), ", ");
    if (Info.OrderName != nullptr)
      Attributes += E.OrderPosition
                        ? std::string("; ") + Info.OrderName + " position " + std::to_string(E.OrderPosition)
                        : std::string("; in no ") + Info.OrderName;
    Out += Line(Attributes);
    for (const PathResult& P : E.Option.Paths)
      for (const std::string& Uuid : P.PartitionUuids) Out += Line("    partition " + PartitionText(Uuid, S));
    if (S.Nodes)
      for (const PathResult& P : E.Option.Paths) Out += NodeLines(P, S, "    ");
    if (!E.Option.OptionalData.empty()) Out += Line("    optional data: " + OptionalDataLine(E.Option.OptionalData, S));
  }
  for (const devpathtext::Warning& W : R.Warnings)
    if (W.Kind == Kind) Out += Line("warning: " + devpathtext::EscapeBytes(W.What));
  return Out;
}

// Where the variables of this machine are, and the line that explains their
// absence when they are not.
std::optional<std::string> MissingVariables(const std::string& Root, const std::string& Dir) {
  struct stat Info {};
  const std::string Firmware = Root + "/sys/firmware/efi";
  if (::stat(Firmware.c_str(), &Info) != 0)
    return "no UEFI variables here: " + Shown(Firmware) +
           " does not exist, so this system was not booted through UEFI; --efivars DIR reads a copied efivars folder";
  std::error_code Ec;
  if (!std::filesystem::is_directory(Dir, Ec) || std::filesystem::is_empty(Dir, Ec))
    return "no UEFI variables here: " + Shown(Dir) +
           " is missing or empty, so efivarfs is not mounted (mount -t efivarfs efivarfs " + Shown(Dir) +
           "); --efivars DIR reads a copied efivars folder";
  return std::nullopt;
}

json WarningJson(const devpathtext::Warning& W) {
  return {{"source", W.FileName.empty() ? json(nullptr) : json(W.FileName)},
          {"section", W.Kind ? json(devpathtext::KindInfo(*W.Kind).Section) : json(nullptr)},
          {"message", W.What}};
}

int RunEfivars(const std::string& Dir, bool DirGiven, const Settings& S) {
  json Doc = Document("efivars");
  if (!DirGiven) {
    if (auto Missing = MissingVariables(S.Root, Dir)) {
      Message(*Missing);
      Doc["problems"].push_back({{"source", devpathtext::ValidUtf8(Dir)}, {"offset", nullptr}, {"message", *Missing}});
      if (S.Json) PrintJson(Doc);
      return StatusNoVariables;
    }
  }
  std::string Error;
  auto Read = devpathtext::ReadEfivars(Dir, &Error);
  if (!Read) {
    Report(Dir, {0, Error, false});
    Doc["problems"].push_back(SourceProblemJson(Dir, {0, Error, false}));
    if (S.Json) PrintJson(Doc);
    return StatusMalformed;
  }
  const devpathtext::EfivarsReport& R = *Read;
  // A folder without a single boot variable is not a listing of nothing: it
  // is the wrong folder, or a copy that lost them.
  bool Found = R.BootCurrent || R.BootNext || R.Timeout || !R.Problems.empty();
  for (const devpathtext::OptionSection& Sec : R.Sections) Found |= Sec.Order || !Sec.Entries.empty();
  if (!Found) {
    const std::string Message = "no UEFI boot variables in " + Shown(Dir) +
                                ": no BootCurrent, BootNext, Timeout, order or load option variable of the EFI "
                                "global variable GUID (8be4df61-93ca-11d2-aa0d-00e098032b8c)";
    ::Message(Message);
    Doc["problems"].push_back({{"source", devpathtext::ValidUtf8(Dir)}, {"offset", nullptr}, {"message", Message}});
    for (const devpathtext::Warning& W : R.Warnings) Doc["warnings"].push_back(WarningJson(W));
    if (S.Json)
      PrintJson(Doc);
    else
      for (const devpathtext::Warning& W : R.Warnings) Print(Line("warning: " + devpathtext::EscapeBytes(W.What)));
    return StatusNoVariables;
  }
  // As for entries, only the sections shown count.
  bool Bad = false;
  for (const auto& [File, P] : R.Problems) {
    if (!S.Shows(VariableSection(File))) continue;
    Report(File, P);
    Bad = true;
  }
  for (size_t k = 0; k < devpathtext::OptionKinds; ++k) {
    if (!S.Shows(OptionKind(k))) continue;
    for (const OptionEntry& E : R.Sections[k].Entries) {
      if (!E.ReadError.empty()) {
        Report(E.FileName, {0, E.ReadError, false});
        Bad = true;
      }
      Bad |= ReportOption(E.FileName, E.Option);
    }
  }
  if (S.Json) {
    json Sections = json::object();
    for (size_t k = 0; k < devpathtext::OptionKinds; ++k) {
      const OptionKind Kind = OptionKind(k);
      const devpathtext::OptionKindInfo& Info = devpathtext::KindInfo(Kind);
      if (!S.Shows(Kind)) {
        Sections[Info.Section] = nullptr;
        continue;
      }
      const devpathtext::OptionSection& Sec = R.Sections[k];
      json Order = nullptr;
      if (Sec.Order) {
        Order = json::array();
        for (unsigned N : *Sec.Order) Order.push_back(FourHex(N));
      }
      // Each entry made as it is written: R lives until PrintJson below.
      json Entries = Streamed().Deferred([&Sec, &S](const streamedjson::ElementSink& Put) {
        for (const OptionEntry& E : Sec.Entries) Put(EntryJson(E, S));
      });
      Sections[Info.Section] = {{"order_variable", Info.OrderName ? json(Info.OrderName) : json(nullptr)},
                                {"order", Order},
                                {"entries", Entries}};
    }
    auto Number = [](const std::optional<unsigned>& V) { return V ? json(FourHex(*V)) : json(nullptr); };
    Doc["efivars"] = {{"folder", devpathtext::ValidUtf8(Dir)},
                      {"boot_current", Number(R.BootCurrent)},
                      {"boot_next", Number(R.BootNext)},
                      {"timeout", R.Timeout ? json(*R.Timeout) : json(nullptr)},
                      {"sections", Sections}};
    for (const auto& [File, P] : R.Problems)
      if (S.Shows(VariableSection(File))) Doc["problems"].push_back(SourceProblemJson(File, P));
    for (const devpathtext::Warning& W : R.Warnings) {
      if (W.Kind && !S.Shows(*W.Kind)) continue;
      Doc["warnings"].push_back(WarningJson(W));
    }
    PrintJson(Doc);
  } else {
    std::string Out;
    for (size_t k = 0; k < devpathtext::OptionKinds; ++k) {
      if (!S.Shows(OptionKind(k))) continue;
      const std::string Text = SectionText(R, OptionKind(k), S);
      if (Text.empty()) continue;
      Out += (Out.empty() ? "" : "\n") + Text;
    }
    for (const devpathtext::Warning& W : R.Warnings)
      if (!W.Kind) Out += Line("warning: " + devpathtext::EscapeBytes(W.What));
    Print(Out);
  }
  return Bad ? StatusMalformed : 0;
}

// The options that take a value, which may also be written --name=VALUE.
bool TakesValue(std::string_view Name) {
  for (const char* V : {"--root", "--only", "--file", "--load-option", "--efivars", "--description", "--path",
                        "--optional-data", "--attributes", "--output"})
    if (Name == V) return true;
  return false;
}

// --attributes: decimal digits or 0x and hex digits, at most 32 bits. No
// sign, blank or octal: 010 is ten, as a reader of the command expects.
std::optional<uint32_t> AttributesValue(const std::string& V) {
  const bool Hex = V.size() > 2 && V[0] == '0' && (V[1] == 'x' || V[1] == 'X');
  const std::string Digits = Hex ? V.substr(2) : V;
  if (Digits.empty() || Digits.size() > 16) return std::nullopt;
  uint64_t N = 0;
  for (const char C : Digits) {
    unsigned D = 0;
    if (C >= '0' && C <= '9')
      D = unsigned(C - '0');
    else if (Hex && C >= 'a' && C <= 'f')
      D = unsigned(C - 'a' + 10);
    else if (Hex && C >= 'A' && C <= 'F')
      D = unsigned(C - 'A' + 10);
    else
      return std::nullopt;
    N = N * (Hex ? 16 : 10) + D;
    if (N > 0xFFFFFFFFu) return std::nullopt;
  }
  return uint32_t(N);
}

int Run(int argc, char** argv) {
  Settings S;
  enum class Mode { Hex, File, LoadOption, Efivars, Encode, MakeLoadOption } M = Mode::Hex;
  bool ModeGiven = false;
  bool DirGiven = false;
  bool OnlyGiven = false;
  std::string Operand;
  size_t HexArgs = 0;  // arguments that are no option: hex, or texts for --encode
  LoadOptionRequest Request;
  std::string LoadOptionPart;  // the first --make-load-option option seen
  const std::string OnlyOne = "only one of --file, --load-option, --efivars, --encode, --make-load-option";
  for (int i = 1; i < argc; ++i) {
    // Hex arguments and texts (and nothing else) do not start with '-':
    // counted without a comparison with every option, as there may be
    // hundreds of thousands.
    if (argv[i][0] != '-') {
      ++HexArgs;
      continue;
    }
    const std::string A = argv[i];
    auto SetMode = [&](Mode New) {
      if (ModeGiven) return false;
      M = New;
      ModeGiven = true;
      return true;
    };
    auto Value = [&](std::string* Out) {
      if (i + 1 >= argc) return false;
      *Out = argv[++i];
      return true;
    };
    if (A == "--help" || A == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (A == "--version") {
      std::printf("devpath-text (PortPolicy) %s\n", PORTPOLICY_VERSION);
      return 0;
    } else if (A == "--json") {
      S.Json = true;
    } else if (A == "--raw") {
      S.Raw = true;
    } else if (A == "--nodes") {
      S.Nodes = true;
    } else if (A == "--root") {
      if (!Value(&S.Root)) return Misuse("--root needs a DIR");
      if (S.Root.empty()) return Misuse("--root needs a DIR, not an empty name");
    } else if (A == "--only") {
      std::string List;
      if (!Value(&List)) return Misuse("--only needs a SECTION: boot, driver, sysprep or recovery");
      OnlyGiven = true;
      size_t Start = 0;
      for (;;) {
        const size_t End = List.find(',', Start);
        const std::string Name = List.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        bool Known = false;
        for (size_t k = 0; k < devpathtext::OptionKinds; ++k)
          if (Name == devpathtext::KindInfo(OptionKind(k)).Section) {
            S.Sections |= 1u << k;
            Known = true;
          }
        if (!Known) return Misuse("--only: unknown section '" + Name + "' (boot, driver, sysprep or recovery)");
        if (End == std::string::npos) break;
        Start = End + 1;
      }
    } else if (A == "--file" || A == "--load-option") {
      if (!SetMode(A == "--file" ? Mode::File : Mode::LoadOption)) return Misuse(OnlyOne);
      if (!Value(&Operand)) return Misuse(A + " needs a PATH");
    } else if (A == "--efivars") {
      if (!SetMode(Mode::Efivars)) return Misuse(OnlyOne);
      if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
        Operand = argv[++i];
        DirGiven = true;
      }
    } else if (A == "--encode") {
      if (!SetMode(Mode::Encode)) return Misuse(OnlyOne);
    } else if (A == "--make-load-option") {
      if (!SetMode(Mode::MakeLoadOption)) return Misuse(OnlyOne);
    } else if (A == "--description" || A == "--path" || A == "--optional-data" || A == "--attributes" ||
               A == "--output") {
      std::string V;
      if (!Value(&V)) return Misuse(A + " needs a value");
      if (LoadOptionPart.empty()) LoadOptionPart = A;
      if (A == "--path") {
        Request.Paths.push_back(V);
      } else if (A == "--attributes") {
        const std::optional<uint32_t> N = AttributesValue(V);
        if (!N) return Misuse("--attributes takes a 32-bit number in decimal or 0x hex, not '" + V + "'");
        Request.Attributes = *N;
      } else {
        std::optional<std::string>& Slot = A == "--description" ? Request.Description
                                           : A == "--output"    ? Request.Output
                                                                : Request.OptionalData;
        if (Slot) return Misuse(A + " given twice");
        Slot = V;
      }
    } else if (A == "--efivarfs-prefix" || A == "--force") {
      if (LoadOptionPart.empty()) LoadOptionPart = A;
      (A == "--force" ? Request.Force : Request.Efivarfs) = true;
    } else if (A == "-") {
      return Misuse("'-' is no device path; --file - and --load-option - read standard input");
    } else if (A.size() > 1 && A[0] == '-') {
      // No hex or text argument starts with '-': -v is a mistyped option.
      return Misuse("unknown option " + A);
    } else {
      ++HexArgs;
    }
  }
  if (!LoadOptionPart.empty() && M != Mode::MakeLoadOption)
    return Misuse(LoadOptionPart + " belongs to --make-load-option");
  if (M == Mode::MakeLoadOption && HexArgs != 0) return Misuse("--make-load-option takes its paths with --path");
  if (M == Mode::Encode && HexArgs == 0) return Misuse("--encode needs a device path text");
  if ((M == Mode::Encode || M == Mode::MakeLoadOption) && (S.Raw || S.Nodes || !S.Root.empty()))
    return Misuse("--raw, --nodes and --root go with the modes that read device paths in hex or from files");
  if (ModeGiven && M != Mode::Encode && HexArgs != 0)
    return Misuse("hex arguments cannot be combined with --file, --load-option or --efivars");
  if (!ModeGiven && HexArgs == 0) return Misuse("no device path given");
  if (OnlyGiven && M != Mode::Efivars) return Misuse("--only goes with --efivars");
  if (M == Mode::Efivars && !DirGiven) {
    // The variables are looked for below --root: a root that is no folder
    // would read as a machine not booted through UEFI, which it is not.
    struct stat Info {};
    if (!S.Root.empty()) {
      if (::stat(S.Root.c_str(), &Info) != 0) return Misuse("--root " + S.Root + ": " + std::strerror(errno));
      if (!S_ISDIR(Info.st_mode)) return Misuse("--root " + S.Root + ": not a folder");
    }
    Operand = S.Root + "/sys/firmware/efi/efivars";
  }

  // The conversion code allocates from the firmware's pool: here a plain
  // one on malloc and free.
  devpathparse::HostPool Pool;
  switch (M) {
    case Mode::Hex: return RunHex(argc, argv, S);
    case Mode::File: return RunFile(Operand, S);
    case Mode::LoadOption: return RunLoadOption(Operand, S);
    case Mode::Efivars: return RunEfivars(Operand, DirGiven, S);
    case Mode::Encode: return RunEncode(argc, argv, S);
    case Mode::MakeLoadOption: return RunMakeLoadOption(Request, S);
  }
  return StatusMisuse;
}

// --name=VALUE is read as --name VALUE. A new argument list is made only
// when an argument has that form, so that a long list of hex arguments is not
// copied.
int RunSplitting(int argc, char** argv) {
  bool Joined = false;
  for (int i = 1; i < argc && !Joined; ++i) Joined = std::strncmp(argv[i], "--", 2) == 0 && std::strchr(argv[i], '=');
  if (!Joined) return Run(argc, argv);
  std::vector<std::string> Words;
  for (int i = 0; i < argc; ++i) {
    const std::string_view A = argv[i];
    const size_t Eq = A.find('=');
    if (i == 0 || A.rfind("--", 0) != 0 || Eq == std::string_view::npos) {
      Words.emplace_back(A);
      continue;
    }
    const std::string Name(A.substr(0, Eq));
    if (!TakesValue(Name)) {
      // A flag given a value is misuse; a name no option has stays whole,
      // for Run to report as an unknown option.
      for (const char* Flag : {"--json", "--raw", "--nodes", "--encode", "--make-load-option", "--efivarfs-prefix",
                               "--force", "--help", "--version"})
        if (Name == Flag) return Misuse(Name + " takes no value");
      Words.emplace_back(A);
      continue;
    }
    Words.push_back(Name);
    Words.emplace_back(A.substr(Eq + 1));
  }
  std::vector<char*> Args;
  Args.reserve(Words.size() + 1);
  for (std::string& W : Words) Args.push_back(W.data());
  Args.push_back(nullptr);
  return Run(int(Words.size()), Args.data());
}

}  // namespace

int main(int argc, char** argv) {
  // A signal while the load option is being written leaves no temporary
  // file behind.
  toolio::InstallTerminationHandlers();
  // The text of a long path grows by doubling, and each step past the
  // default threshold (128 KiB) would be a fresh mapping, faulted in page by
  // page and unmapped again: a path of 65,536 nodes spent half its time so.
  // From the heap the pages are reused; the peak stays that of the largest
  // buffers, which every input's limit bounds.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  int Status = 0;
  try {
    Status = RunSplitting(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "devpath-text: out of memory\n");
    return StatusInternal;
  } catch (const std::exception& E) {
    std::fflush(stdout);
    std::fprintf(stderr, "devpath-text: internal error: %s\n", devpathtext::EscapeBytes(E.what()).c_str());
    return StatusInternal;
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "devpath-text: cannot write the output\n");
    return StatusInternal;
  }
  return Status;
}
