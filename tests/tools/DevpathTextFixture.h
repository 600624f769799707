// SPDX-License-Identifier: Apache-2.0
// What the devpath-text tests share: load options and efivarfs files built
// byte by byte, a scratch folder per test, and the tool run as a child
// process with exact arguments, optional standard input and limits
// (tests/tools/ToolProcess.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/devpath/PathBuilder.h"
#include "tests/tools/ToolProcess.h"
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

// One efivarfs file of the global GUID in Vars, written without the
// fixture's folder handling (tests write thousands of them).
inline void PutVariable(const fs::path& Vars, const std::string& Variable, const Bytes& Value) {
  const Bytes File = Efivarfs(Value);
  std::FILE* F = std::fopen((Vars / (Variable + GlobalGuid)).c_str(), "wb");
  ASSERT_NE(F, nullptr);
  EXPECT_EQ(std::fwrite(File.data(), 1, File.size(), F), File.size());
  std::fclose(F);
}

// The number of a load option variable as its name: Boot0010.
inline std::string BootName(size_t Number) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "Boot%04zX", Number);
  return Text;
}

inline std::string Hex(const Bytes& B) { return devpathtext::HexBytes(B.data(), B.size()); }

using tooltest::ToolRun;
// Standard input from a file (default /dev/null), standard output to a file
// (default: captured), address-space and file-size limits.
using ToolOptions = tooltest::RunOptions;

class DevpathTextTool : public tooltest::ScratchFolder {
 protected:
  DevpathTextTool() : ScratchFolder("devpath-text-test-") {}

 public:
  // Writes Data to Name below the test's folder (folders made as needed).
  std::string Write(const std::string& Name, const Bytes& Data) const {
    return ScratchFolder::Write(Name, std::string_view(reinterpret_cast<const char*>(Data.data()), Data.size()));
  }

  // Runs the tool with exactly these arguments (no shell between).
  ToolRun Tool(const std::vector<std::string>& Args, const ToolOptions& Options = {}) const {
    return tooltest::RunTool(DEVPATH_TEXT_BINARY, Args, Dir, Options);
  }

  static std::string ReadText(const std::string& File) { return tooltest::ReadFile(File); }
};

}  // namespace devpathtest
