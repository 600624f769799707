// SPDX-License-Identifier: Apache-2.0
// What the report's tests need to look at the page as a person does:
// programs found on PATH (chromium, pdftoppm, pdftotext), a shell command's
// exit status, and headless Chromium run on a page with a fresh profile, no
// network of its own and a time bound.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "tests/tools/ToolProcess.h"

namespace headless {

using tooltest::ReadFile;

inline int Shell(const std::string& Command) {
  const int Raw = std::system(Command.c_str());
  return WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
}

inline std::string Quote(const std::string& S) {
  std::string Out = "'";
  for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// The first of Names that is a program on PATH, or empty.
inline std::string FindProgram(std::initializer_list<const char*> Names) {
  const char* Path = std::getenv("PATH");
  if (Path == nullptr) return {};
  const std::string Dirs = Path;
  for (const char* Name : Names)
    for (size_t Start = 0; Start <= Dirs.size();) {
      const size_t End = std::min(Dirs.find(':', Start), Dirs.size());
      const std::filesystem::path P = std::filesystem::path(Dirs.substr(Start, End - Start)) / Name;
      if (::access(P.c_str(), X_OK) == 0) return P.string();
      Start = End + 1;
    }
  return {};
}

inline std::string FindChromium() { return FindProgram({"chromium", "chromium-browser"}); }

// Headless Chromium on Page, Mode its flags ("--dump-dom", "--screenshot=F",
// "--print-to-pdf=F"), standard output to Output and its messages to
// Dir/chromium.err; a fresh profile Dir/profile-N each run. The sandbox is
// left out only where it cannot run, as root. Its exit status (124 when it
// ran out of time).
class Chromium {
 public:
  Chromium(std::string Program, std::filesystem::path Dir) : Program_(std::move(Program)), Dir_(std::move(Dir)) {}

  int Run(const std::filesystem::path& Page, const std::string& Mode, const std::filesystem::path& Output) {
    std::string Command = "timeout 60 " + Quote(Program_) +
                          " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --hide-scrollbars"
                          " --user-data-dir=" +
                          Quote((Dir_ / ("profile-" + std::to_string(Profiles_++))).string());
    if (::geteuid() == 0) Command += " --no-sandbox";
    Command += " " + Mode + " " + Quote("file://" + Page.string());
    return Shell(Command + " >" + Quote(Output.string()) + " 2>" + Quote(Errors().string()));
  }
  std::filesystem::path Errors() const { return Dir_ / "chromium.err"; }

 private:
  std::string Program_;
  std::filesystem::path Dir_;
  int Profiles_ = 0;
};

}  // namespace headless
