// SPDX-License-Identifier: Apache-2.0
// devpath-text --efivars on folders that are not what they should be: order
// and BootNext warnings, variables cut short or of the wrong size, machines
// without UEFI variables, a --root that is no folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/devpath/PathBuilder.h"
#include "tests/tools/DevpathTextFixture.h"

using namespace pathbuild;
using namespace devpathtest;

namespace {

// What else the orders and BootNext can get wrong, each a warning in the
// listing that does not change the exit status.
TEST_F(DevpathTextTool, OrderWarnings) {
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, Bytes>> Variables;
    std::vector<std::string> Warnings;
  } Cases[] = {
      {"no BootOrder",
       {{"Boot0001", LoadOption(1, u"a", Path({Pci(1, 0)}))}, {"Boot0002", LoadOption(1, u"b", Path({Pci(2, 0)}))}},
       {"there is no BootOrder, so the firmware has no order for the 2 Boot#### entries"}},
      {"BootNext and BootCurrent name missing entries",
       {{"BootOrder", Body().U16(1).Get()},
        {"BootNext", Body().U16(0x00AB).Get()},
        {"BootCurrent", Body().U16(0x1234).Get()},
        {"Boot0001", LoadOption(1, u"a", Path({Pci(1, 0)}))}},
       {"BootNext names Boot00AB, which does not exist", "BootCurrent names Boot1234, which does not exist (now)"}},
      {"an entry twice in the order",
       {{"BootOrder", Body().U16(1).U16(1).Get()}, {"Boot0001", LoadOption(1, u"a", Path({Pci(1, 0)}))}},
       {"BootOrder names Boot0001 more than once (position 2)"}},
      {"driver order naming nothing",
       {{"DriverOrder", Body().U16(4).Get()}},
       {"DriverOrder names Driver0004, which does not exist"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Vars = Dir / C.Name;
    for (const auto& [Name, Value] : C.Variables) Write(std::string(C.Name) + "/" + Name + GlobalGuid, Efivarfs(Value));
    const ToolRun R = Tool({"--efivars", Vars.string()});
    EXPECT_EQ(R.Status, 0) << C.Name << ": " << R.Err;
    for (const std::string& W : C.Warnings)
      EXPECT_NE(R.Out.find("warning: " + W + "\n"), std::string::npos) << C.Name << ": " << W << "\n" << R.Out;
    const nlohmann::json Doc = nlohmann::json::parse(Tool({"--json", "--efivars", Vars.string()}).Out);
    EXPECT_EQ(Doc["warnings"].size(), C.Warnings.size()) << C.Name;
  }
}

// BootCurrent, BootNext, Timeout and the orders when their files are cut,
// too long or no files at all: the listing line of each shows what is wrong,
// as an entry's does, and the fault counts only where its section is shown.
TEST_F(DevpathTextTool, MalformedVariablesAreMarkedInTheirListingLines) {
  const fs::path Vars = Dir / "efivars";
  Write("efivars/BootCurrent" + GlobalGuid, Bytes{7, 0, 0});
  Write("efivars/BootNext" + GlobalGuid, Efivarfs(Bytes{1}));
  Write("efivars/Timeout" + GlobalGuid, Efivarfs(Body().U32(5).Get()));
  Write("efivars/BootOrder" + GlobalGuid, Efivarfs(Bytes{1, 0, 2}));
  Write("efivars/Boot0001" + GlobalGuid, Efivarfs(LoadOption(1, u"a", Path({Pci(1, 0)}))));
  fs::create_directories(Vars / ("DriverOrder" + GlobalGuid));
  const std::string Boot =
      "BootCurrent: [unreadable: 3 bytes, no 4-byte attribute prefix]\n"
      "BootNext: [malformed: byte 4: BootNext holds 1 bytes, not 2]\n"
      "Timeout: [malformed: byte 4: Timeout holds 4 bytes, not 2]\n"
      "BootOrder: 0001 [malformed: byte 6: BootOrder has an odd byte at its end]\n"
      "Boot0001* a\tPci(0x1,0x0)\n"
      "    attributes: active, category boot; BootOrder position 1\n";
  const std::string Driver = "DriverOrder: [unreadable: is a directory, not a file]\n";
  const struct {
    const char* Only;
    std::string Out;
    int Status;
    std::vector<std::string> Files;  // named on standard error
  } Cases[] = {
      {"boot,driver", Boot + "\n" + Driver, 1, {"BootCurrent", "BootNext", "Timeout", "BootOrder", "DriverOrder"}},
      {"driver", Driver, 1, {"DriverOrder"}},
      {"boot", Boot, 1, {"BootCurrent", "BootNext", "Timeout", "BootOrder"}},
      {"sysprep", "", 0, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Only);
    ToolRun R = Tool({"--efivars", Vars.string(), "--only", C.Only});
    EXPECT_EQ(R.Status, C.Status) << C.Only << ": " << R.Err;
    EXPECT_EQ(R.Out, C.Out) << C.Only;
    size_t Lines = 0;
    for (char Ch : R.Err) Lines += Ch == '\n';
    EXPECT_EQ(Lines, C.Files.size()) << C.Only << ": " << R.Err;
    for (const std::string& F : C.Files)
      EXPECT_NE(R.Err.find("devpath-text: " + F + GlobalGuid + ": "), std::string::npos) << C.Only << ": " << F;
    R = Tool({"--json", "--efivars", Vars.string(), "--only", C.Only});
    EXPECT_EQ(R.Status, C.Status) << C.Only;
    const nlohmann::json Doc = nlohmann::json::parse(R.Out);
    EXPECT_EQ(Doc["problems"].size(), C.Files.size()) << C.Only;
  }
}

// A machine without UEFI variables: one line that says why, and status 3.
TEST_F(DevpathTextTool, NoUefiVariablesHere) {
  const fs::path Bios = Dir / "bios";
  fs::create_directories(Bios / "sys/firmware");
  const fs::path Unmounted = Dir / "unmounted";
  fs::create_directories(Unmounted / "sys/firmware/efi/efivars");
  const struct {
    const char* Name;
    fs::path Root;
    std::string Message;
  } Cases[] = {
      {"not booted through UEFI", Bios,
       "devpath-text: no UEFI variables here: " + (Bios / "sys/firmware/efi").string() +
           " does not exist, so this system was not booted through UEFI; --efivars DIR reads a copied efivars folder\n"},
      {"efivarfs not mounted", Unmounted,
       "devpath-text: no UEFI variables here: " + (Unmounted / "sys/firmware/efi/efivars").string() +
           " is missing or empty, so efivarfs is not mounted (mount -t efivarfs efivarfs " +
           (Unmounted / "sys/firmware/efi/efivars").string() + "); --efivars DIR reads a copied efivars folder\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ToolRun R = Tool({"--root", C.Root.string(), "--efivars"});
    EXPECT_EQ(R.Status, 3) << C.Name;
    EXPECT_EQ(R.Err, C.Message) << C.Name;
    EXPECT_EQ(R.Out, "");
    R = Tool({"--json", "--root", C.Root.string(), "--efivars"});
    EXPECT_EQ(R.Status, 3) << C.Name;
    const nlohmann::json Doc = nlohmann::json::parse(R.Out);
    EXPECT_TRUE(Doc["efivars"].is_null());
    EXPECT_NE(Doc["problems"][0]["message"].get<std::string>().find("no UEFI variables here"), std::string::npos);
  }
  // A folder given by name that is missing is an unreadable input.
  const ToolRun R = Tool({"--efivars", (Dir / "nowhere").string()});
  EXPECT_EQ(R.Status, 1);

  // A folder (given, or the live one) without a single boot variable of the
  // global GUID: the wrong folder, said so, not an empty listing.
  fs::create_directories(Dir / "empty");
  const std::string Vendor = "Vendor-12345678-1234-1234-1234-123456789abc";
  Write("vendor-only/" + Vendor, {0x07, 0x00, 0x00, 0x00, 0x01});
  Write("live/sys/firmware/efi/efivars/" + Vendor, {0x07, 0x00, 0x00, 0x00, 0x01});
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Folder;
  } Empty[] = {
      {"empty folder", {"--efivars", (Dir / "empty").string()}, (Dir / "empty").string()},
      {"another vendor's variables only",
       {"--efivars", (Dir / "vendor-only").string()},
       (Dir / "vendor-only").string()},
      {"live folder without boot variables",
       {"--root", (Dir / "live").string(), "--efivars"},
       (Dir / "live/sys/firmware/efi/efivars").string()},
  };
  for (const auto& C : Empty) {
    SCOPED_TRACE(C.Name);
    ToolRun E = Tool(C.Args);
    EXPECT_EQ(E.Status, 3);
    EXPECT_EQ(E.Out, "");
    EXPECT_EQ(E.Err, "devpath-text: no UEFI boot variables in " + C.Folder +
                         ": no BootCurrent, BootNext, Timeout, order or load option variable of the EFI global "
                         "variable GUID (8be4df61-93ca-11d2-aa0d-00e098032b8c)\n");
    std::vector<std::string> Json = C.Args;
    Json.insert(Json.begin(), "--json");
    E = Tool(Json);
    EXPECT_EQ(E.Status, 3);
    const nlohmann::json Doc = nlohmann::json::parse(E.Out);
    EXPECT_EQ(Doc["problems"][0]["source"], C.Folder);
  }
}

// A --root that is no folder says nothing about the machine's firmware: it
// is refused as misuse, naming it, not reported as a machine without UEFI.
TEST_F(DevpathTextTool, RootThatIsNoFolderIsRefused) {
  const std::string File = Write("file", {0x01});
  const struct {
    const char* Name;
    std::string Root;
    std::string Message;
  } Cases[] = {
      {"a file", File, "devpath-text: --root " + File + ": not a folder\n"},
      {"missing", (Dir / "nowhere").string(),
       "devpath-text: --root " + (Dir / "nowhere").string() + ": No such file or directory\n"},
  };
  for (const auto& C : Cases) {
    for (const bool Json : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (Json ? " as JSON" : ""));
      std::vector<std::string> Args = {"--root", C.Root, "--efivars"};
      if (Json) Args.insert(Args.begin(), "--json");
      const ToolRun R = Tool(Args);
      EXPECT_EQ(R.Status, 2) << C.Name;
      EXPECT_EQ(R.Err.substr(0, R.Err.find('\n') + 1), C.Message) << C.Name;
      EXPECT_EQ(R.Out, "") << C.Name;
    }
  }
}

}  // namespace
