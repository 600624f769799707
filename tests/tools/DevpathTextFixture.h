// SPDX-License-Identifier: Apache-2.0
// What the devpath-text tests share: load options and efivarfs files built
// byte by byte, a scratch folder per test, and the tool run as a child
// process with exact arguments, optional standard input and an optional
// address-space limit.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/devpath/PathBuilder.h"
#include "tools/DevpathText.h"

namespace devpathtest {

using pathbuild::Body;
using pathbuild::Bytes;
namespace fs = std::filesystem;

inline const std::string GlobalGuid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// An EFI_LOAD_OPTION: attributes, list length, description, paths, data.
inline Bytes LoadOption(uint32_t Attributes, const std::u16string& Description, const Bytes& Paths,
                        const Bytes& Optional = {}, int ListLengthOverride = -1) {
  Body B;
  B.U32(Attributes).U16(uint16_t(ListLengthOverride >= 0 ? ListLengthOverride : int(Paths.size()))).Utf16(Description);
  Bytes Out = B.Get();
  Out.insert(Out.end(), Paths.begin(), Paths.end());
  Out.insert(Out.end(), Optional.begin(), Optional.end());
  return Out;
}

// An efivarfs file: the variable's 4-byte attributes, then its value.
inline Bytes Efivarfs(const Bytes& Value, uint32_t VariableAttributes = 7) {
  Bytes Out = Body().U32(VariableAttributes).Get();
  Out.insert(Out.end(), Value.begin(), Value.end());
  return Out;
}

inline std::string Hex(const Bytes& B) { return devpathtext::HexBytes(B.data(), B.size()); }

struct ToolRun {
  int Status;  // exit status, or -signal when a signal ended the tool
  std::string Out;
  std::string Err;
};

struct ToolOptions {
  std::optional<std::string> StdinFile;   // default: /dev/null
  std::optional<std::string> StdoutFile;  // default: captured into Out
  size_t AddressSpaceLimit = 0;           // RLIMIT_AS in bytes, 0 for none
  size_t FileSizeLimit = 0;               // RLIMIT_FSIZE in bytes, 0 for none
};

class DevpathTextTool : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("devpath-text-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

 public:
  // Writes Data to Name below the test's folder (folders made as needed).
  std::string Write(const std::string& Name, const Bytes& Data) const {
    const fs::path P = Dir / Name;
    fs::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary).write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
    return P.string();
  }

  // Runs the tool with exactly these arguments (no shell between).
  ToolRun Tool(const std::vector<std::string>& Args, const ToolOptions& Options = {}) const {
    const std::string OutFile = Options.StdoutFile.value_or((Dir / "stdout.txt").string());
    const std::string ErrFile = (Dir / "stderr.txt").string();
    const std::string InFile = Options.StdinFile.value_or("/dev/null");
    std::vector<std::string> Argv = {DEVPATH_TEXT_BINARY};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char*> Pointers;
    Pointers.reserve(Argv.size() + 1);
    for (std::string& A : Argv) Pointers.push_back(A.data());
    Pointers.push_back(nullptr);
    const pid_t Child = ::fork();
    if (Child == 0) {
      const int In = ::open(InFile.c_str(), O_RDONLY);
      const int Out = ::open(OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int Err = ::open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (In < 0 || Out < 0 || Err < 0) ::_exit(120);
      ::dup2(In, 0);
      ::dup2(Out, 1);
      ::dup2(Err, 2);
      // A tool that hangs is ended by SIGALRM and shows up as a failure
      // naming the signal, instead of holding the test until its timeout.
      ::alarm(300);
      if (Options.AddressSpaceLimit != 0) {
        const rlimit Limit = {Options.AddressSpaceLimit, Options.AddressSpaceLimit};
        if (::setrlimit(RLIMIT_AS, &Limit) != 0) ::_exit(121);
      }
      if (Options.FileSizeLimit != 0) {
        const rlimit Limit = {Options.FileSizeLimit, Options.FileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &Limit) != 0) ::_exit(121);
      }
      ::execv(Pointers[0], Pointers.data());
      ::_exit(122);
    }
    int Raw = 0;
    ::waitpid(Child, &Raw, 0);
    ToolRun R;
    R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -WTERMSIG(Raw);
    if (!Options.StdoutFile) R.Out = ReadText(OutFile);
    R.Err = ReadText(ErrFile);
    return R;
  }

  static std::string ReadText(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

  fs::path Dir;
};

}  // namespace devpathtest
