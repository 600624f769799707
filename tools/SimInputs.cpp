// SPDX-License-Identifier: Apache-2.0
#include "tools/SimInputs.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include "sim/image/ImageSymbols.h"
#include "sim/scenario/ScenarioToml.h"

namespace simtool {

namespace {

namespace fs = std::filesystem;

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// What may stand before a key: the start of a line or of the text, blanks,
// the dot of a dotted key, the brace or comma of an inline table.
bool BeforeKey(std::string_view Text, size_t At) {
  if (At == 0) return true;
  const char C = Text[At - 1];
  return IsBlank(C) || C == '\n' || C == '\r' || C == '.' || C == '{' || C == ',';
}

void AppendUtf8(std::string* Out, uint32_t Code) {
  if (Code < 0x80) {
    *Out += char(Code);
  } else if (Code < 0x800) {
    *Out += char(0xC0 | (Code >> 6));
    *Out += char(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    *Out += char(0xE0 | (Code >> 12));
    *Out += char(0x80 | ((Code >> 6) & 0x3F));
    *Out += char(0x80 | (Code & 0x3F));
  } else {
    *Out += char(0xF0 | (Code >> 18));
    *Out += char(0x80 | ((Code >> 12) & 0x3F));
    *Out += char(0x80 | ((Code >> 6) & 0x3F));
    *Out += char(0x80 | (Code & 0x3F));
  }
}

// The escape at Text[*At] (just after the backslash) of a basic string,
// decoded into *Out; *At moves past it.
void Escape(std::string_view Text, size_t* At, std::string* Out) {
  const char C = Text[*At];
  ++*At;
  switch (C) {
    case 'b': *Out += '\b'; return;
    case 't': *Out += '\t'; return;
    case 'n': *Out += '\n'; return;
    case 'f': *Out += '\f'; return;
    case 'r': *Out += '\r'; return;
    case 'e': *Out += '\x1b'; return;
    case 'u':
    case 'U': {
      const size_t Digits = C == 'u' ? 4 : 8;
      uint32_t Code = 0;
      size_t i = 0;
      for (; i < Digits && *At + i < Text.size(); ++i) {
        const char H = Text[*At + i];
        const int V = H >= '0' && H <= '9'   ? H - '0'
                      : H >= 'a' && H <= 'f' ? H - 'a' + 10
                      : H >= 'A' && H <= 'F' ? H - 'A' + 10
                                             : -1;
        if (V < 0) break;
        Code = Code << 4 | uint32_t(V);
      }
      *At += i;
      AppendUtf8(Out, Code > 0x10FFFF ? 0xFFFD : Code);
      return;
    }
    default: *Out += C; return;  // \" \\ and what TOML refuses anyway
  }
}

// The string value at Text[*At]; *At moves past what was looked at, found
// or not.
std::optional<std::string> StringAt(std::string_view Text, size_t* At) {
  const bool Basic = Text[*At] == '"';
  const std::string_view Quote = Basic ? "\"\"\"" : "'''";
  const bool Multi = Text.substr(*At, 3) == Quote;
  *At += Multi ? 3 : 1;
  // A multi-line string drops a line break just after its opening quotes.
  if (Multi && Text.substr(*At, 2) == "\r\n") *At += 2;
  if (Multi && *At < Text.size() && Text[*At] == '\n') ++*At;
  std::string Value;
  while (*At < Text.size()) {
    const char C = Text[*At];
    if (Multi ? Text.substr(*At, 3) == Quote : C == Quote[0]) {
      *At += Multi ? 3 : 1;
      return Value;
    }
    if (!Multi && (C == '\n' || C == '\r')) return std::nullopt;
    ++*At;
    if (Basic && C == '\\' && *At < Text.size()) {
      Escape(Text, At, &Value);
      continue;
    }
    Value += C;
  }
  return std::nullopt;
}

std::string Resolved(const std::string& Folder, const std::string& Name) {
  const fs::path Given(Name);
  return (Given.is_absolute() || Folder.empty() ? Given : fs::path(Folder) / Given).string();
}

// The text of a board file found by the scan, read only when it is a
// regular file (a FIFO would wait for a writer), as the reader would.
std::optional<std::string> BoardText(const std::string& Path) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return std::nullopt;
  return sim::ReadScenarioDataFile(Path, sim::MaxScenarioFileBytes, nullptr);
}

}  // namespace

std::vector<FileReference> ScanFileReferences(std::string_view Text) {
  std::vector<FileReference> Found;
  size_t At = 0;
  while (At < Text.size()) {
    const char C = Text[At];
    if ((C != 'b' && C != 'd' && C != '"' && C != '\'') || !BeforeKey(Text, At)) {
      ++At;
      continue;
    }
    std::string Key;
    size_t End = At;
    for (const char* Name : {"board", "dump"}) {
      const std::string Bare = Name;
      for (const std::string& Spelling : {Bare, '"' + Bare + '"', '\'' + Bare + '\''})
        if (Text.substr(At, Spelling.size()) == Spelling) {
          Key = Bare;
          End = At + Spelling.size();
        }
    }
    if (Key.empty()) {
      ++At;
      continue;
    }
    At = End;
    while (At < Text.size() && IsBlank(Text[At])) ++At;
    if (At >= Text.size() || Text[At] != '=') continue;
    ++At;
    while (At < Text.size() && IsBlank(Text[At])) ++At;
    if (At >= Text.size() || (Text[At] != '"' && Text[At] != '\'')) continue;
    if (std::optional<std::string> Value = StringAt(Text, &At)) Found.push_back({Key, std::move(*Value)});
  }
  return Found;
}

std::vector<InputFile> InvocationInputs(const std::vector<ScenarioSource>& Scenarios,
                                        const std::vector<std::string>& Images) {
  std::vector<InputFile> Inputs;
  std::set<std::string> Scanned;
  // Text of the file at Path (as given), scanned for what it names; the
  // boards found are scanned in turn.
  auto Scan = [&](const std::string& Path, const std::string& Text) {
    std::vector<std::pair<std::string, std::string>> Pending = {{Path, Text}};
    while (!Pending.empty()) {
      const auto [File, Body] = std::move(Pending.back());
      Pending.pop_back();
      const std::string Folder = fs::path(File).parent_path().string();
      for (const FileReference& R : ScanFileReferences(Body)) {
        if (R.Value.empty() || R.Value.find('\0') != std::string::npos) continue;
        const std::string Named = Resolved(Folder, R.Value);
        Inputs.push_back({InputFile::Kind::BoardOrDump, Named});
        if (R.Key != "board" || !Scanned.insert(fs::absolute(Named).lexically_normal().string()).second) continue;
        if (std::optional<std::string> Board = BoardText(Named)) Pending.emplace_back(Named, std::move(*Board));
      }
    }
  };
  for (const ScenarioSource& S : Scenarios) {
    Inputs.push_back({InputFile::Kind::Scenario, S.Path});
    if (S.Text != nullptr) {
      if (*S.Text) Scan(S.Path, **S.Text);
      continue;
    }
    if (!Scanned.insert(fs::absolute(S.Path).lexically_normal().string()).second) continue;
    struct stat Info {};
    if (::stat(S.Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) continue;
    if (std::optional<std::string> Text = sim::ReadScenarioDataFile(S.Path, sim::MaxScenarioFileBytes, nullptr))
      Scan(S.Path, *Text);
  }
  for (const std::string& Image : Images) {
    Inputs.push_back({InputFile::Kind::Image, Image});
    for (const std::string& Map : sim::ImageSymbols::FilesBeside(Image)) Inputs.push_back({InputFile::Kind::Map, Map});
  }
  return Inputs;
}

}  // namespace simtool
