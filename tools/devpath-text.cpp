// devpath-text: UEFI device paths, load options and Boot#### variables as
// text, converted with the driver's own device path code.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Firmware.h"
#include "tools/DevpathText.h"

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
    "rest is still shown. Exit status: 0 all well formed, 1 something was\n"
    "malformed or unreadable, 2 misuse.\n";

constexpr const char* DefaultEfivars = "/sys/firmware/efi/efivars";

int Misuse(const std::string& Message) {
  std::fprintf(stderr, "devpath-text: %s\n%s", Message.c_str(), "Try 'devpath-text --help'.\n");
  return 2;
}

void Report(const std::string& Source, const Problem& P) {
  std::fprintf(stderr, "devpath-text: %s: byte %zu: %s\n", Source.c_str(), P.Offset, P.What.c_str());
}

json ProblemsJson(const std::vector<Problem>& Problems) {
  json A = json::array();
  for (const Problem& P : Problems) A.push_back({{"offset", P.Offset}, {"message", P.What}});
  return A;
}

json PathJson(const PathResult& R) {
  return {{"text", R.Text}, {"complete", R.Complete}, {"problems", ProblemsJson(R.Problems)}};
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
  return {{"attributes", L.Attributes},
          {"active", (L.Attributes & devpathtext::LoadOptionActive) != 0},
          {"description", L.Description},
          {"paths", Paths},
          {"optional_data", devpathtext::HexBytes(L.OptionalData.data(), L.OptionalData.size())},
          {"problems", ProblemsJson(L.Problems)}};
}

std::string FourHex(unsigned N) {
  char B[8];
  std::snprintf(B, sizeof(B), "%04X", N & 0xFFFF);
  return B;
}

std::string PathsText(const LoadOption& L) {
  std::string S;
  for (size_t i = 0; i < L.Paths.size(); ++i) S += (i ? "\t" : "") + L.Paths[i].Text;
  return S;
}

int RunHex(const std::vector<std::string>& Args, bool Json) {
  bool Bad = false;
  json Out = json::array();
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string Source = "argument " + std::to_string(i + 1);
    std::string Error;
    auto Bytes = devpathtext::ParseHex(Args[i], &Error);
    if (!Bytes) {
      std::fprintf(stderr, "devpath-text: %s: %s\n", Source.c_str(), Error.c_str());
      Bad = true;
      if (Json) Out.push_back({{"input", Args[i]}, {"error", Error}});
      else std::printf("\n");
      continue;
    }
    PathResult R = devpathtext::ConvertSinglePath(*Bytes);
    for (const Problem& P : R.Problems) Report(Source, P);
    Bad |= !R.Problems.empty();
    if (Json) {
      json J = PathJson(R);
      J["input"] = Args[i];
      Out.push_back(J);
    } else {
      std::printf("%s\n", R.Text.c_str());
    }
  }
  if (Json) std::printf("%s\n", json{{"paths", Out}}.dump(2).c_str());
  return Bad ? 1 : 0;
}

int RunFile(const std::string& Path, bool Json) {
  std::string Error;
  auto Data = devpathtext::ReadFile(Path, &Error);
  if (!Data) {
    std::fprintf(stderr, "devpath-text: %s\n", Error.c_str());
    return 1;
  }
  PathResult R = devpathtext::ConvertSinglePath(*Data);
  for (const Problem& P : R.Problems) Report(Path, P);
  if (Json) {
    json J = PathJson(R);
    J["file"] = Path;
    std::printf("%s\n", J.dump(2).c_str());
  } else {
    std::printf("%s\n", R.Text.c_str());
  }
  return R.Problems.empty() ? 0 : 1;
}

int RunLoadOption(const std::string& Path, bool Json) {
  std::string Error;
  auto Data = devpathtext::ReadFile(Path, &Error);
  if (!Data) {
    std::fprintf(stderr, "devpath-text: %s\n", Error.c_str());
    return 1;
  }
  size_t Prefix = 0;
  LoadOption L = devpathtext::ReadLoadOption(*Data, Path, &Prefix);
  const bool Bad = ReportOption(Path, L);
  if (Json) {
    json J = OptionJson(L);
    J["file"] = Path;
    J["efivarfs_prefix"] = Prefix == 4;
    if (Prefix == 4) J["variable_attributes"] = uint32_t((*Data)[0] | ((*Data)[1] << 8) | ((*Data)[2] << 16) | (uint32_t((*Data)[3]) << 24));
    std::printf("%s\n", J.dump(2).c_str());
  } else {
    char Attr[16];
    std::snprintf(Attr, sizeof(Attr), "0x%08X", L.Attributes);
    std::printf("Attributes: %s (%s)\n", Attr, AttributeWords(L.Attributes).c_str());
    std::printf("Description: %s\n", L.Description.c_str());
    for (size_t i = 0; i < L.Paths.size(); ++i) std::printf("Path %zu: %s\n", i, L.Paths[i].Text.c_str());
    std::printf("Optional data: %s\n",
                L.OptionalData.empty() ? "none" : devpathtext::HexBytes(L.OptionalData.data(), L.OptionalData.size()).c_str());
  }
  return Bad ? 1 : 0;
}

int RunEfivars(const std::string& Dir, bool Json) {
  std::string Error;
  auto Report_ = devpathtext::ReadEfivars(Dir, &Error);
  if (!Report_) {
    std::fprintf(stderr, "devpath-text: %s\n", Error.c_str());
    return 1;
  }
  const devpathtext::EfivarsReport& R = *Report_;
  bool Bad = !R.Problems.empty();
  for (const auto& [File, P] : R.Problems) Report(File, P);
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
    for (const auto& [File, P] : R.Problems) Problems.push_back({{"file", File}, {"offset", P.Offset}, {"message", P.What}});
    json Out = {{"boot_current", R.BootCurrent ? json(FourHex(*R.BootCurrent)) : json(nullptr)},
                {"boot_order", Order},
                {"entries", Entries},
                {"problems", Problems}};
    std::printf("%s\n", Out.dump(2).c_str());
  } else {
    if (R.BootCurrent) std::printf("BootCurrent: %s\n", FourHex(*R.BootCurrent).c_str());
    if (!R.BootOrder.empty()) {
      std::string S;
      for (size_t i = 0; i < R.BootOrder.size(); ++i) S += (i ? "," : "") + FourHex(R.BootOrder[i]);
      std::printf("BootOrder: %s\n", S.c_str());
    }
    for (const devpathtext::BootEntry& E : R.Entries) {
      const bool Active = (E.Option.Attributes & devpathtext::LoadOptionActive) != 0;
      std::printf("Boot%s%c %s\t%s\n", FourHex(E.Number).c_str(), Active ? '*' : ' ', E.Option.Description.c_str(),
                  PathsText(E.Option).c_str());
    }
  }
  return Bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool Json = false;
  enum class Mode { Hex, File, LoadOption, Efivars } M = Mode::Hex;
  bool ModeGiven = false;
  std::string Operand;
  std::vector<std::string> HexArgs;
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
      HexArgs.push_back(A);
    }
  }
  if (ModeGiven && !HexArgs.empty()) return Misuse("hex arguments cannot be combined with --file, --load-option or --efivars");
  if (!ModeGiven && HexArgs.empty()) return Misuse("no device path given");

  // The conversion code allocates from the firmware's pool.
  sim::Firmware Firmware;
  Firmware.Bind();
  switch (M) {
    case Mode::Hex: return RunHex(HexArgs, Json);
    case Mode::File: return RunFile(Operand, Json);
    case Mode::LoadOption: return RunLoadOption(Operand, Json);
    case Mode::Efivars: return RunEfivars(Operand, Json);
  }
  return 2;
}
