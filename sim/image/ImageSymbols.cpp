// SPDX-License-Identifier: Apache-2.0
#include "sim/image/ImageSymbols.h"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

#include "sim/InputFile.h"
#include "sim/image/PeLoader.h"

namespace sim {

namespace {

std::optional<uint64_t> HexNumber(std::string_view Text) {
  uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
  if (Error != std::errc() || End != Text.data() + Text.size() || Text.empty()) return std::nullopt;
  return Value;
}

}  // namespace

std::vector<std::string> ImageSymbols::FilesBeside(const std::string& ImagePath) {
  std::vector<std::string> Files;
  std::filesystem::path Path(ImagePath);
  for (const char* Extension : {".lldmap", ".map"}) Files.push_back(Path.replace_extension(Extension).string());
  return Files;
}

ImageSymbols ImageSymbols::Beside(const std::string& ImagePath) {
  for (const std::string& Path : FilesBeside(ImagePath)) {
    // No map is no fault; a map that is there is read like the image: a
    // regular file of bounded size (a FIFO would wait, /dev/zero never end).
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0 && errno == ENOENT) continue;
    std::string Why;
    const std::optional<std::string> Bytes = ReadInputFile(Path, MaxMapBytes, &Why, InputKind::Regular);
    if (!Bytes) throw ImageError(Path + ": cannot read the image's map: " + Why);
    std::istringstream In(*Bytes);
    ImageSymbols S = Path.ends_with(".lldmap") ? FromLldMap(In, Path) : FromPublicMap(In, Path);
    if (!S.Empty()) return S;
  }
  return {};
}

// lld's map: a header "Address Size Align Out In Symbol", then one line per
// output section, input section and symbol; a symbol's text starts in the
// Symbol column, the address (an RVA for a PE image) in the first.
ImageSymbols ImageSymbols::FromLldMap(std::istream& In, const std::string& Source) {
  ImageSymbols Out;
  Out.Source_ = Source;
  std::string Line;
  size_t Column = 0;
  while (std::getline(In, Line)) {
    // A map that went through a tool writing CR LF: the CR is no part of
    // the symbol's name.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Column == 0) {
      const size_t At = Line.find("Symbol");
      if (Line.rfind("Address", 0) == 0 && At != std::string::npos) Column = At;
      continue;
    }
    if (Line.size() <= Column || Line[Column] == ' ' || Line[Column - 1] != ' ') continue;
    // The columns before the symbol hold the three numbers and blanks only.
    std::istringstream Words(Line.substr(0, Column));
    std::string Address, Size, Align, More;
    if (!(Words >> Address >> Size >> Align) || (Words >> More)) continue;
    const std::optional<uint64_t> Rva = HexNumber(Address);
    if (!Rva) continue;
    Out.Symbols_.emplace_back(*Rva, Line.substr(Column));
  }
  Out.Sort();
  return Out;
}

// lld-link's /MAP: "Preferred load address is <hex>", then under "Publics by
// Value" one line per public symbol: "<section>:<offset> <name> <Rva+Base>
// <object>".
ImageSymbols ImageSymbols::FromPublicMap(std::istream& In, const std::string& Source) {
  ImageSymbols Out;
  Out.Source_ = Source;
  std::optional<uint64_t> Base;
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Words(Line);
    std::vector<std::string> W;
    for (std::string Word; Words >> Word;) W.push_back(Word);
    if (W.size() >= 5 && W[0] == "Preferred" && W[1] == "load") {
      Base = HexNumber(W.back());
      continue;
    }
    if (!Base || W.size() < 3 || W[0].find(':') == std::string::npos) continue;
    const std::optional<uint64_t> Address = HexNumber(W[2]);
    if (!Address || *Address < *Base) continue;
    Out.Symbols_.emplace_back(*Address - *Base, W[1]);
  }
  Out.Sort();
  return Out;
}

void ImageSymbols::Sort() {
  std::stable_sort(Symbols_.begin(), Symbols_.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
}

const char* ImageSymbols::Nearest(uint64_t Rva, uint64_t* Offset) const {
  // The last symbol at or below Rva; of several at one address, the last
  // listed (lld lists a function's own symbol after its section's line).
  auto It = std::upper_bound(Symbols_.begin(), Symbols_.end(), Rva,
                             [](uint64_t Value, const auto& S) { return Value < S.first; });
  if (It == Symbols_.begin()) return nullptr;
  --It;
  *Offset = Rva - It->first;
  return It->second.c_str();
}

}  // namespace sim
