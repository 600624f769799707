// SPDX-License-Identifier: Apache-2.0
// The shipped image run in the simulator: every scenario runs with the host
// build and with the image, and the two traces are identical entry for
// entry (firmware calls, NVMe commands, sideband messages, register accesses
// with width and value). The image's text services give the host build's
// text.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devpath/DevicePathText.h"
#include "image/TextServices.h"
#include "platform/Services.h"
#include "policy/Entry.h"
#include "print/Print.h"
#include "sim/firmware/FirmwarePlatform.h"
#include "sim/image/ImageRun.h"
#include "sim/scenario/ScenarioToml.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/image/TwoWay.h"

#if !defined(PORTPOLICY_TWO_WAY_IMAGE)
#error "test_image is registered with portpolicy_two_way"
#endif

namespace {

void ExpectSameBothWays(const sim::Scenario& S) {
  SCOPED_TRACE(S.Name);
  const sim::TwoWayRun R = sim::RunBothWays(S, &PortPolicyEntry, image_test::ImagePath());
  EXPECT_TRUE(R.Identical()) << R.Difference;
  // Both runs did the scenario's work, not merely the same nothing.
  for (const std::string& D : sim::CheckExpectations(S, R.Image)) ADD_FAILURE() << "image: " << D;
  EXPECT_EQ(R.Host.Trace.Entries().size(), R.Image.Trace.Entries().size());
  EXPECT_GT(R.Image.Trace.Entries().size(), 3u);
}

std::vector<std::string> ExampleFiles() {
  std::vector<std::string> Files;
  if (DIR* D = opendir(PORTPOLICY_EXAMPLES_DIR)) {
    while (dirent* E = readdir(D)) {
      const std::string Name = E->d_name;
      if (Name.size() > 5 && Name.substr(Name.size() - 5) == ".toml") Files.push_back(Name);
    }
    closedir(D);
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

TEST(ImageRunTest, DefaultScenarioGivesTheHostTrace) {
  const sim::Scenario S = sim::DefaultScenario();
  const sim::TwoWayRun R = sim::RunBothWays(S, &PortPolicyEntry, image_test::ImagePath());
  ASSERT_TRUE(R.Identical()) << R.Difference;
  // The road has all of it: firmware calls, NVMe commands, sideband messages
  // and register accesses of both widths.
  bool Kinds[5] = {};
  bool Width16 = false, Width32 = false;
  for (const sim::TraceEntry& E : R.Image.Trace.Entries()) {
    Kinds[size_t(E.Kind)] = true;
    Width16 |= E.Kind == sim::TraceKind::Register && E.Width == 16;
    Width32 |= E.Kind == sim::TraceKind::Register && E.Width == 32;
  }
  EXPECT_TRUE(Kinds[size_t(sim::TraceKind::Service)]);
  EXPECT_TRUE(Kinds[size_t(sim::TraceKind::Register)]);
  EXPECT_TRUE(Kinds[size_t(sim::TraceKind::Nvme)]);
  EXPECT_TRUE(Kinds[size_t(sim::TraceKind::Sideband)]);
  EXPECT_TRUE(Width16 && Width32);
  for (const std::string& D : sim::CheckExpectations(S, R.Image)) ADD_FAILURE() << D;
  EXPECT_TRUE(R.Image.PoolProblems.empty());
}

TEST(ImageRunTest, EveryExampleRunsTheSameBothWays) {
  const std::vector<std::string> Files = ExampleFiles();
  ASSERT_FALSE(Files.empty()) << "no examples in " << PORTPOLICY_EXAMPLES_DIR;
  for (const std::string& F : Files) {
    SCOPED_TRACE(F);
    sim::ScenarioError Error;
    const auto S = sim::LoadScenarioFile(std::string(PORTPOLICY_EXAMPLES_DIR) + "/" + F, &Error);
    ASSERT_TRUE(S.has_value()) << Error.Message;
    ExpectSameBothWays(*S);
  }
}

// Variants off the default that take the other roads: the other series,
// the fixed port at device 6, busy and failing sideband messages, failing
// firmware calls, drives that fail or time out, no configuration at all.
TEST(ImageRunTest, VariantsRunTheSameBothWays) {
  struct Case {
    const char* Name;
    void (*Change)(sim::Scenario&);
  };
  const Case Cases[] = {
      {"series 2", [](sim::Scenario& S) { S.PchDeviceId = sim::PchModel::Series2DeviceId; }},
      {"unknown PCH", [](sim::Scenario& S) { S.PchDeviceId = 0x1234; }},
      {"below the port at device 6",
       [](sim::Scenario& S) {
         S.Tokens[sim::contract::TokenRootPort1] = 0;
         S.Controllers[0].Ports = {{6, 0}};
       }},
      {"sideband busy for a while", [](sim::Scenario& S) { S.Sideband.BusyAfterStart = 3; }},
      {"sideband message fails", [](sim::Scenario& S) { S.Sideband.FailMessages[1] = 1; }},
      {"no P2SB", [](sim::Scenario& S) { S.Sideband.Present = false; }},
      {"drive times out", [](sim::Scenario& S) { S.Controllers[0].Drive.TimesOut = true; }},
      {"feature already in line", [](sim::Scenario& S) { S.Controllers[0].Drive.Current = 1; }},
      {"Setup absent", [](sim::Scenario& S) { S.Setup.Present = false; }},
      {"no configuration database", [](sim::Scenario& S) { S.ConfigDatabase = false; }},
      {"GetLocation fails",
       [](sim::Scenario& S) {
         S.FailedCalls.push_back({"GetLocation", 1, EFI_DEVICE_ERROR});
       }},
      {"CreateEvent fails",
       [](sim::Scenario& S) {
         S.FailedCalls.push_back({"CreateEvent", 1, EFI_DEVICE_ERROR});
       }},
  };
  for (const Case& C : Cases) {
    sim::Scenario S = sim::DefaultScenario();
    S.Name = C.Name;
    S.Expect = {};
    C.Change(S);
    ExpectSameBothWays(S);
  }
}

// The helper other tests call in place of sim::RunScenario: it checks the
// image and hands back the host run.
TEST(ImageRunTest, TwoWayHelperChecksTheImageAndReturnsTheHostRun) {
  const sim::Scenario S = sim::DefaultScenario();
  const sim::ScenarioResult R = image_test::RunScenarioBothWays(S, &PortPolicyEntry);
  EXPECT_EQ(EFI_SUCCESS, R.EntryStatus);
  EXPECT_TRUE(sim::CheckExpectations(S, R).empty());
  EXPECT_EQ(sim::RunScenario(S, &PortPolicyEntry).Trace.Entries(), R.Trace.Entries());
}

TEST(ImageRunTest, TraceComparisonFindsTheFirstDifference) {
  sim::Trace A, B;
  A.AddService("LocateHandle", {"x"}, "", EFI_SUCCESS);
  A.AddRegister(0xC00F8002, 16, false, 0x4380);
  B.AddService("LocateHandle", {"x"}, "", EFI_SUCCESS);
  EXPECT_EQ(std::nullopt, sim::FirstDifferingEntry(A.Entries(), A.Entries()));
  EXPECT_EQ("", sim::FirstTraceDifference(A.Entries(), A.Entries()));
  EXPECT_EQ(std::optional<size_t>(1), sim::FirstDifferingEntry(A.Entries(), B.Entries())) << "an entry B lacks";
  EXPECT_NE("", sim::FirstTraceDifference(A.Entries(), B.Entries()));
  B.AddRegister(0xC00F8002, 32, false, 0x4380);  // only the width differs
  EXPECT_EQ(std::optional<size_t>(1), sim::FirstDifferingEntry(A.Entries(), B.Entries()));
  sim::Trace C = B;
  C.Add(sim::TraceEntry::NoteEntry("extra"));
  EXPECT_EQ(std::optional<size_t>(2), sim::FirstDifferingEntry(B.Entries(), C.Entries()));
  // Every command dword counts, not only those the text line shows.
  sim::NvmeCommand Command;
  Command.Opcode = 0x0A;
  sim::Trace D, E;
  D.Add(sim::TraceEntry::NvmeEntry("GetFeatures", Command, EFI_SUCCESS));
  Command.Cdw14 = 1;
  E.Add(sim::TraceEntry::NvmeEntry("GetFeatures", Command, EFI_SUCCESS));
  EXPECT_EQ(D.Render(), E.Render());
  EXPECT_EQ(std::optional<size_t>(0), sim::FirstDifferingEntry(D.Entries(), E.Entries()));
}

// The image carries both text services: its converter and its format engine
// give the host build's text.
class ImageTextServicesTest : public testing::Test {
 protected:
  ImageTextServicesTest() : Image(sim::LoadPeImage(image_test::ImagePath())) {
    Table = static_cast<const PortPolicyTextServiceTable*>(
        Image.SymbolFromMap(image_test::MapPath(), "PortPolicyTextServices"));
    // The entry saves the firmware's tables in the image's globals, which the
    // converter's pool use needs; it touches no hardware.
    EXPECT_EQ(EFI_SUCCESS, Fw.StartImage(Image.Entry()));
    Fw.Bind();
  }
  sim::LoadedImage Image;
  sim::Firmware Fw;
  const PortPolicyTextServiceTable* Table = nullptr;
};

// Appends a device path node with its header.
void AddNode(std::vector<uint8_t>& Path, uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Body) {
  const size_t Length = Body.size() + 4;
  for (uint8_t B : {Type, SubType, uint8_t(Length), uint8_t(Length >> 8)}) Path.push_back(B);
  for (uint8_t B : Body) Path.push_back(B);
}

TEST_F(ImageTextServicesTest, DevicePathTextIsTheHostText) {
  std::vector<uint8_t> Nvme = sim::PciDevicePath({{0x1C, 0}, {0, 0}});
  Nvme.resize(Nvme.size() - 4);  // drop the end node
  const struct {
    uint8_t Type, SubType;
    std::vector<uint8_t> Body;
  } Tails[] = {
      {0, 0, {}},                                                               // the PCI path alone
      {3, 0x17, {1, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},  // NVMe namespace
      {4, 4, {'E', 0, 'F', 0, 'I', 0, 0, 0}},                                   // file path
      {0x55, 0x01, {0xAB, 0xCD}},                                               // unknown type
  };
  for (const auto& Tail : Tails) {
    std::vector<uint8_t> Path = Nvme;
    if (Tail.Type != 0) AddNode(Path, Tail.Type, Tail.SubType, Tail.Body);
    AddNode(Path, 0x7F, 0xFF, {});
    const auto* P = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data());
    CHAR16* Host = FormatDevicePath(P);
    CHAR16* FromImage = Table->FormatDevicePath(P);
    ASSERT_NE(nullptr, Host);
    ASSERT_NE(nullptr, FromImage);
    const std::u16string H(reinterpret_cast<const char16_t*>(Host)), I(reinterpret_cast<const char16_t*>(FromImage));
    EXPECT_EQ(H, I);
    EXPECT_FALSE(I.empty());
    Fw.BootServices()->FreePool(Host);
    Fw.BootServices()->FreePool(FromImage);
  }
  EXPECT_TRUE(Fw.Pool().Clean());
}

TEST_F(ImageTextServicesTest, FormatEngineGivesTheHostText) {
  static const EFI_GUID Guid = {0x52C78312, 0x8EDC, 0x4233, {0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5}};
  const struct {
    const char* Format;
    std::vector<PrintArg> Args;
  } Cases[] = {
      {"%a and %d, %-6x|%08lX",
       {MakePrintArg("text"), MakePrintArg(-42), MakePrintArg(0xBEEFu), MakePrintArg(0x1234ABCDull)}},
      {"%g", {MakePrintArg(&Guid)}},
      {"%r / %r", {MakePrintArg(EFI_SUCCESS), MakePrintArg(EFI_TIMEOUT)}},
      {"%,d %5.3d", {MakePrintArg(1234567), MakePrintArg(7)}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Format);
    char Host[128] = {}, FromImage[128] = {};
    const PrintArgList Args{C.Args.data(), C.Args.size()};
    const UINT64 H = FormatCore(Host, sizeof Host, 0, C.Format, Args);
    const UINT64 I = Table->FormatCore(FromImage, sizeof FromImage, 0, C.Format, Args);
    EXPECT_EQ(H, I);
    EXPECT_STREQ(Host, FromImage);
    EXPECT_GT(I, 0u);
  }
}

}  // namespace
