// devpath-text: UEFI device paths, load options and Boot#### variables as
// text, converted with the driver's own device path code.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/DevpathText.h"
#include "tools/Escape.h"
#include "tools/HostPool.h"

using devpathtext::LoadOption;
using devpathtext::PathResult;
using devpathtext::Problem;
using nlohmann::json;

namespace {

const char* const Usage =
    "usage: devpath-text [--json] HEX...\n"
    "       devpath-text [--json] --file PATH\n"
    "       devpath-text [--json] --load-option PATH\n"
    "       devpath-text [--json] --efivars [DIR]\n"
    "       devpath-text --help | --version\n"
    "\n"
    "Prints UEFI device paths in their text form.\n"
    "\n"
    "  HEX...               each argument is one device path in hex digits;\n"
    "                       blanks between bytes are allowed\n"
    "  --file PATH          a binary device path\n"
    "  --load-option PATH   an EFI_LOAD_OPTION, or an efivarfs file of one (its\n"
    "                       4-byte attribute prefix is recognised): attributes,\n"
    "                       description, every device path, optional data\n"
    "  --efivars [DIR]      BootCurrent, BootOrder and every Boot#### entry of an\n"
    "                       efivarfs folder (default /sys/firmware/efi/efivars)\n"
    "  --json               machine-readable output\n"
    "  -h, --help           this text\n"
    "  --version            the version\n"
    "\n"
    "Malformed input is reported on standard error with its byte offset; the\n"
    "rest is still shown. No file larger than 1 MiB (1048576 bytes) is read.\n"
    "\n"
    "Text output escapes what a terminal could act on: \\n \\r \\t, \\xHH for\n"
    "other control characters, DEL and bytes that are not UTF-8, \\u{HHHH} for\n"
    "C1 controls (U+0080 to U+009F) and unpaired UTF-16 surrogates; backslashes\n"
    "are shown as they are. JSON carries texts exactly; a text holding an\n"
    "unpaired surrogate, which UTF-8 cannot hold, shows it as U+FFFD and comes\n"
    "with a \"<name>_utf16\" member: the hex of its UTF-16LE code units.\n"
    "\n"
    "Exit status:\n"
    "  0  everything read was well formed\n"
    "  1  something was malformed, or a file could not be read\n"
    "  2  misuse (unknown option, missing operand)\n"
    "  4  internal failure (out of memory, output could not be written)\n";

constexpr const char* DefaultEfivars = "/sys/firmware/efi/efivars";

constexpr int StatusMalformed = 1;
constexpr int StatusMisuse = 2;
constexpr int StatusInternal = 4;

int Misuse(const std::string& Message) {
  std::fprintf(stderr, "devpath-text: %s\n%s", devpathtext::EscapeBytes(Message).c_str(),
               "Try 'devpath-text --help'.\n");
  return StatusMisuse;
}

// A file name or argument as it may appear in a message.
std::string Shown(const std::string& Source) { return Source.empty() ? "''" : devpathtext::EscapeBytes(Source); }

void Report(const std::string& Source, const Problem& P) {
  if (P.AtOffset)
    std::fprintf(stderr, "devpath-text: %s: byte %zu: %s\n", Shown(Source).c_str(), P.Offset, P.What.c_str());
  else
    std::fprintf(stderr, "devpath-text: %s: %s\n", Shown(Source).c_str(), P.What.c_str());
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

json ProblemsJson(const std::vector<Problem>& Problems) {
  json A = json::array();
  for (const Problem& P : Problems)
    A.push_back({{"offset", P.AtOffset ? json(P.Offset) : json(nullptr)}, {"message", P.What}});
  return A;
}

json PathJson(const PathResult& R) {
  json J = {{"complete", R.Complete}, {"problems", ProblemsJson(R.Problems)}};
  PutText(J, "text", R.Text);
  return J;
}

// JSON of any strings: byte strings put in are made valid UTF-8 first, and
// the replace handler is the last guard against an exception on output.
void PrintJson(const json& J) {
  std::printf("%s\n", J.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

std::string AttributeWords(uint32_t Attributes) {
  std::string W;
  auto Add = [&W](const char* Word) { W += W.empty() ? Word : std::string(", ") + Word; };
  if (Attributes & devpathtext::LoadOptionActive) Add("active");
  if (Attributes & devpathtext::LoadOptionForceReconnect) Add("force reconnect");
  if (Attributes & devpathtext::LoadOptionHidden) Add("hidden");
  const uint32_t Category = (Attributes >> 8) & 0x1F;
  if (Category == 1) Add("application");
  return W.empty() ? "none" : W;
}

// Reports every problem of a load option on stderr; true when there was one.
bool ReportOption(const std::string& Source, const LoadOption& L) {
  for (const Problem& P : L.Problems) Report(Source, P);
  for (const PathResult& R : L.Paths)
    for (const Problem& P : R.Problems) Report(Source, P);
  return L.Malformed();
}

json OptionJson(const LoadOption& L) {
  json Paths = json::array();
  for (const PathResult& R : L.Paths) Paths.push_back(PathJson(R));
  json J = {{"attributes", L.Attributes},
            {"active", (L.Attributes & devpathtext::LoadOptionActive) != 0},
            {"paths", Paths},
            {"optional_data", devpathtext::HexBytes(L.OptionalData.data(), L.OptionalData.size())},
            {"problems", ProblemsJson(L.Problems)}};
  PutText(J, "description", L.Description);
  return J;
}

std::string FourHex(unsigned N) {
  char B[8];
  std::snprintf(B, sizeof(B), "%04X", N & 0xFFFF);
  return B;
}

std::string PathsText(const LoadOption& L) {
  std::string S;
  for (size_t i = 0; i < L.Paths.size(); ++i) S += (i ? "\t" : "") + devpathtext::EscapeText(L.Paths[i].Text);
  return S;
}

// The hex arguments are read from argv as they are converted (every other
// argument of this mode is "--json"), so that memory does not grow with
// their number.
int RunHex(int argc, char** argv, bool Json) {
  bool Bad = false;
  json Out = json::array();
  size_t Number = 0;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--json") == 0) continue;
    const std::string Arg = argv[a];
    const std::string Source = "argument " + std::to_string(++Number);
    std::string Error;
    auto Bytes = devpathtext::ParseHex(Arg, &Error);
    if (!Bytes) {
      std::fprintf(stderr, "devpath-text: %s: %s\n", Source.c_str(), Error.c_str());
      Bad = true;
      if (Json) Out.push_back({{"input", devpathtext::ValidUtf8(Arg)}, {"error", Error}});
      else std::printf("\n");
      continue;
    }
    PathResult R = devpathtext::ConvertSinglePath(*Bytes);
    for (const Problem& P : R.Problems) Report(Source, P);
    Bad |= !R.Problems.empty();
    if (Json) {
      json J = PathJson(R);
      J["input"] = devpathtext::ValidUtf8(Arg);
      Out.push_back(J);
    } else {
      std::printf("%s\n", devpathtext::EscapeText(R.Text).c_str());
    }
  }
  if (Json) PrintJson(json{{"paths", Out}});
  return Bad ? StatusMalformed : 0;
}

int RunFile(const std::string& Path, bool Json) {
  std::string Error;
  auto Data = devpathtext::ReadFile(Path, &Error);
  if (!Data) {
    std::fprintf(stderr, "devpath-text: %s: %s\n", Shown(Path).c_str(), Error.c_str());
    return StatusMalformed;
  }
  PathResult R = devpathtext::ConvertSinglePath(*Data);
  for (const Problem& P : R.Problems) Report(Path, P);
  if (Json) {
    json J = PathJson(R);
    J["file"] = devpathtext::ValidUtf8(Path);
    PrintJson(J);
  } else {
    std::printf("%s\n", devpathtext::EscapeText(R.Text).c_str());
  }
  return R.Problems.empty() ? 0 : StatusMalformed;
}

int RunLoadOption(const std::string& Path, bool Json) {
  std::string Error;
  auto Data = devpathtext::ReadFile(Path, &Error);
  if (!Data) {
    std::fprintf(stderr, "devpath-text: %s: %s\n", Shown(Path).c_str(), Error.c_str());
    return StatusMalformed;
  }
  size_t Prefix = 0;
  LoadOption L = devpathtext::ReadLoadOption(*Data, Path, &Prefix);
  const bool Bad = ReportOption(Path, L);
  if (Json) {
    json J = OptionJson(L);
    J["file"] = devpathtext::ValidUtf8(Path);
    J["efivarfs_prefix"] = Prefix == 4;
    if (Prefix == 4) J["variable_attributes"] = uint32_t((*Data)[0] | ((*Data)[1] << 8) | ((*Data)[2] << 16) | (uint32_t((*Data)[3]) << 24));
    PrintJson(J);
  } else {
    char Attr[16];
    std::snprintf(Attr, sizeof(Attr), "0x%08X", L.Attributes);
    std::printf("Attributes: %s (%s)\n", Attr, AttributeWords(L.Attributes).c_str());
    std::printf("Description: %s\n", devpathtext::EscapeText(L.Description).c_str());
    for (size_t i = 0; i < L.Paths.size(); ++i)
      std::printf("Path %zu: %s\n", i, devpathtext::EscapeText(L.Paths[i].Text).c_str());
    std::printf("Optional data: %s\n",
                L.OptionalData.empty() ? "none" : devpathtext::HexBytes(L.OptionalData.data(), L.OptionalData.size()).c_str());
  }
  return Bad ? StatusMalformed : 0;
}

int RunEfivars(const std::string& Dir, bool Json) {
  std::string Error;
  auto Report_ = devpathtext::ReadEfivars(Dir, &Error);
  if (!Report_) {
    std::fprintf(stderr, "devpath-text: %s: %s\n", Shown(Dir).c_str(), Error.c_str());
    return StatusMalformed;
  }
  const devpathtext::EfivarsReport& R = *Report_;
  bool Bad = !R.Problems.empty();
  for (const auto& [File, P] : R.Problems) Report(File, P);
  for (const devpathtext::Warning& W : R.Warnings)
    std::fprintf(stderr, "devpath-text: warning: %s: %s\n", Shown(W.FileName).c_str(), W.What.c_str());
  for (const devpathtext::BootEntry& E : R.Entries) Bad |= ReportOption(E.FileName, E.Option);
  if (Json) {
    json Order = json::array();
    for (unsigned N : R.BootOrder) Order.push_back(FourHex(N));
    json Entries = json::array();
    for (const devpathtext::BootEntry& E : R.Entries) {
      json J = OptionJson(E.Option);
      J["name"] = "Boot" + FourHex(E.Number);
      J["file"] = E.FileName;
      Entries.push_back(J);
    }
    json Problems = json::array();
    for (const auto& [File, P] : R.Problems)
      Problems.push_back({{"file", File}, {"offset", P.AtOffset ? json(P.Offset) : json(nullptr)}, {"message", P.What}});
    json Warnings = json::array();
    for (const devpathtext::Warning& W : R.Warnings) Warnings.push_back({{"file", W.FileName}, {"message", W.What}});
    json Out = {{"boot_current", R.BootCurrent ? json(FourHex(*R.BootCurrent)) : json(nullptr)},
                {"boot_order", Order},
                {"entries", Entries},
                {"problems", Problems},
                {"warnings", Warnings}};
    PrintJson(Out);
  } else {
    if (R.BootCurrent) std::printf("BootCurrent: %s\n", FourHex(*R.BootCurrent).c_str());
    if (!R.BootOrder.empty()) {
      std::string S;
      for (size_t i = 0; i < R.BootOrder.size(); ++i) S += (i ? "," : "") + FourHex(R.BootOrder[i]);
      std::printf("BootOrder: %s\n", S.c_str());
    }
    for (const devpathtext::BootEntry& E : R.Entries) {
      const bool Active = (E.Option.Attributes & devpathtext::LoadOptionActive) != 0;
      std::printf("Boot%s%c %s\t%s\n", FourHex(E.Number).c_str(), Active ? '*' : ' ',
                  devpathtext::EscapeText(E.Option.Description).c_str(), PathsText(E.Option).c_str());
    }
  }
  return Bad ? StatusMalformed : 0;
}

int Run(int argc, char** argv) {
  bool Json = false;
  enum class Mode { Hex, File, LoadOption, Efivars } M = Mode::Hex;
  bool ModeGiven = false;
  std::string Operand;
  size_t HexArgs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string A = argv[i];
    auto SetMode = [&](Mode New) {
      if (ModeGiven) return false;
      M = New;
      ModeGiven = true;
      return true;
    };
    if (A == "--help" || A == "-h") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (A == "--version") {
      std::printf("devpath-text (PortPolicy) %s\n", PORTPOLICY_VERSION);
      return 0;
    } else if (A == "--json") {
      Json = true;
    } else if (A == "--file" || A == "--load-option") {
      if (!SetMode(A == "--file" ? Mode::File : Mode::LoadOption)) return Misuse("only one of --file, --load-option, --efivars");
      if (i + 1 >= argc) return Misuse(A + " needs a PATH");
      Operand = argv[++i];
    } else if (A == "--efivars") {
      if (!SetMode(Mode::Efivars)) return Misuse("only one of --file, --load-option, --efivars");
      Operand = DefaultEfivars;
      if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) Operand = argv[++i];
    } else if (A.rfind("--", 0) == 0) {
      return Misuse("unknown option " + A);
    } else {
      ++HexArgs;
    }
  }
  if (ModeGiven && HexArgs != 0) return Misuse("hex arguments cannot be combined with --file, --load-option or --efivars");
  if (!ModeGiven && HexArgs == 0) return Misuse("no device path given");

  // The conversion code allocates from the firmware's pool: here a plain
  // one on malloc and free.
  devpathtext::HostPool Pool;
  switch (M) {
    case Mode::Hex: return RunHex(argc, argv, Json);
    case Mode::File: return RunFile(Operand, Json);
    case Mode::LoadOption: return RunLoadOption(Operand, Json);
    case Mode::Efivars: return RunEfivars(Operand, Json);
  }
  return StatusMisuse;
}

}  // namespace

int main(int argc, char** argv) {
  int Status;
  try {
    Status = Run(argc, argv);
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
