// The driver entry and the arrival notification against the simulated
// firmware, with the policy step replaced by a stand-in that records what it
// is handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "policy/Entry.h"
#include "tests/policy/PolicyStandIn.h"
#include "sim/FirmwarePlatform.h"

namespace {

struct EntryFixture : ::testing::Test {
  std::optional<sim::Firmware> Box{std::in_place};
  sim::Firmware& Fw() { return *Box; }
  const sim::Firmware& Fw() const { return *Box; }

  EntryFixture() { Fresh(); }
  ~EntryFixture() override { EXPECT_TRUE(Fw().Pool().Clean()) << "the driver allocates no pool of its own"; }

  // A new firmware and the driver's globals as a fresh load of the image
  // finds them.
  void Fresh() {
    Box.reset();
    Box.emplace();
    SavedBootServices = nullptr;
    SavedRuntimeServices = nullptr;
    CachedConfigDatabase = nullptr;
    ArrivalRegistration = nullptr;
    ResetPolicyStandIn();
  }

  EFI_STATUS Start() { return Fw().StartImage(&PortPolicyEntry); }

  // A controller at bus 1 below the port at device D, function 0.
  sim::Controller AddController(UINTN Device, bool WithPciIo = true, bool WithDevicePath = true) {
    sim::ControllerLayout Layout;
    Layout.Location = sim::PciLocation{0, 1, Device, 0};
    Layout.DevicePath = sim::PciDevicePath({{uint8_t(Device), 0}, {0, 0}});
    Layout.WithPciIo = WithPciIo;
    Layout.WithDevicePath = WithDevicePath;
    return sim::AddController(Fw(), Layout);
  }

  // The controllers handed to the policy, as (handle, device) pairs.
  static std::vector<std::pair<EFI_HANDLE, UINTN>> Treated() {
    std::vector<std::pair<EFI_HANDLE, UINTN>> Out;
    for (UINTN i = 0; i < PolicyStandInCallCount && i < PolicyStandInCapacity; ++i)
      Out.emplace_back(PolicyStandInCalls[i].Controller, PolicyStandInCalls[i].Device);
    return Out;
  }

  std::vector<std::string> ServiceCalls() const {
    std::vector<std::string> Out;
    for (const sim::TraceEntry& E : Fw().Trace().Entries())
      if (E.Kind == sim::TraceKind::Service || E.Name == "notify") Out.push_back(sim::Trace::Render(E));
    return Out;
  }
};

TEST_F(EntryFixture, EntrySavesTablesRegistersAndSignalsOnceWithNothingPending) {
  EXPECT_EQ(EFI_SUCCESS, Start());
  EXPECT_EQ(Fw().BootServices(), SavedBootServices);
  EXPECT_EQ(Fw().RuntimeServices(), SavedRuntimeServices);
  EXPECT_NE(nullptr, ArrivalRegistration);
  EXPECT_EQ((std::vector<std::string>{
                "call  CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, null -> event#1) = Success",
                "call  RegisterProtocolNotify(NvmePassThru, event#1 -> registration#1) = Success",
                "call  SignalEvent(event#1) = Success",
                "--    notify event#1 at TPL_CALLBACK",
                "call  LocateHandle(ByRegisterNotify, null, registration#1, 8) = Not Found",
            }),
            ServiceCalls());
  EXPECT_EQ(0u, PolicyStandInCallCount);
}

TEST_F(EntryFixture, OneArrivalIsHandedToThePolicyWithItsDeviceFunctionAndPath) {
  Start();
  sim::Controller C = AddController(0x1C);
  C.PciIo->Location = sim::PciLocation{3, 4, 5, 6};
  sim::InstallPassThru(Fw(), C);
  ASSERT_EQ(1u, PolicyStandInCallCount);
  EXPECT_EQ(C.Handle, PolicyStandInCalls[0].Controller);
  EXPECT_EQ(5u, PolicyStandInCalls[0].Device);
  EXPECT_EQ(6u, PolicyStandInCalls[0].Function);
  EXPECT_EQ(C.DevicePath, PolicyStandInCalls[0].DevicePath);
  const std::vector<std::string> Calls = ServiceCalls();
  const std::vector<std::string> Arrival(Calls.end() - 6, Calls.end());
  EXPECT_EQ((std::vector<std::string>{
                "--    notify event#1 at TPL_CALLBACK",
                "call  LocateHandle(ByRegisterNotify, null, registration#1, 8 -> handle#1) = Success",
                "call  HandleProtocol(handle#1, PciIo) = Success",
                "call  GetLocation(PciIo of handle#1 -> 0003:04:05.6) = Success",
                "call  HandleProtocol(handle#1, DevicePath) = Success",
                "call  LocateHandle(ByRegisterNotify, null, registration#1, 8) = Not Found",
            }),
            Arrival);
}

TEST_F(EntryFixture, ArrivalsOneAfterAnotherAreEachTreatedInTheirOwnRun) {
  Start();
  std::vector<std::pair<EFI_HANDLE, UINTN>> Expected;
  for (UINTN Device : {0x1C, 0x1D, 0x06}) {
    sim::Controller C = AddController(Device);
    sim::InstallPassThru(Fw(), C);
    Expected.emplace_back(C.Handle, Device);
  }
  EXPECT_EQ(Expected, Treated());
  EXPECT_EQ(4u, Fw().NotificationsRun());  // the initial signal and one per arrival
}

// The mended behaviour: instances installed before the notification gets to
// run give one signal, and that one run treats all of them.
TEST_F(EntryFixture, SeveralInstallationsBeforeTheNotificationRunsAreAllTreatedInOneRun) {
  for (int Count : {2, 5}) {
    SCOPED_TRACE(std::to_string(Count) + " installations");
    ResetPolicyStandIn();
    const uint64_t RunsBefore = Fw().NotificationsRun();
    if (Count == 2) Start();
    std::vector<std::pair<EFI_HANDLE, UINTN>> Expected;
    EFI_TPL Old = Fw().RaiseTpl(TPL_NOTIFY);
    for (int i = 0; i < Count; ++i) {
      sim::Controller C = AddController(UINTN(0x10 + i));
      sim::InstallPassThru(Fw(), C);
      Expected.emplace_back(C.Handle, UINTN(0x10 + i));
    }
    EXPECT_EQ(0u, PolicyStandInCallCount);
    Fw().RestoreTpl(Old);
    EXPECT_EQ(Expected, Treated());
    EXPECT_EQ(RunsBefore + (Count == 2 ? 2u : 1u), Fw().NotificationsRun());
    EXPECT_EQ(0u, Fw().QueuedOnRegistration(ArrivalRegistration));
  }
}

// Pass-thru instances installed while the entry itself runs (here: before
// the initial signal's run gets the CPU) are picked up by that first run.
TEST_F(EntryFixture, InitialSignalTakesHandlesAlreadyQueued) {
  EFI_TPL Old = Fw().RaiseTpl(TPL_NOTIFY);
  Start();
  sim::Controller C = AddController(0x1C);
  sim::InstallPassThru(Fw(), C);
  Fw().RestoreTpl(Old);
  EXPECT_EQ((std::vector<std::pair<EFI_HANDLE, UINTN>>{{C.Handle, 0x1C}}), Treated());
  EXPECT_EQ(1u, Fw().NotificationsRun());
}

// A handle whose treatment fails ends only its own treatment: the others of
// the same run are still handed to the policy.
TEST_F(EntryFixture, AFailingStepEndsTheTreatmentOfThatHandleOnly) {
  struct Case {
    const char* Name;
    bool WithPciIo;
    bool WithDevicePath;
    EFI_STATUS LocationStatus;
    std::vector<std::string> LastCalls;  // for the failing handle, handle#1
  };
  const Case Cases[] = {
      {"no PCI I/O", false, true, EFI_SUCCESS, {"call  HandleProtocol(handle#1, PciIo) = Unsupported"}},
      {"GetLocation fails", true, true, EFI_DEVICE_ERROR,
       {"call  HandleProtocol(handle#1, PciIo) = Success", "call  GetLocation(PciIo of handle#1) = Device Error"}},
      {"no device path", true, false, EFI_SUCCESS,
       {"call  GetLocation(PciIo of handle#1 -> 0000:01:1C.0) = Success",
        "call  HandleProtocol(handle#1, DevicePath) = Unsupported"}},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    // Each case on a fresh firmware, so that handle numbers start at 1.
    Fresh();
    Start();
    EFI_TPL Old = Fw().RaiseTpl(TPL_NOTIFY);
    sim::Controller Bad = AddController(0x1C, Test.WithPciIo, Test.WithDevicePath);
    if (Bad.PciIo != nullptr) Bad.PciIo->LocationStatus = Test.LocationStatus;
    sim::InstallPassThru(Fw(), Bad);
    sim::Controller Good = AddController(0x1D);
    sim::InstallPassThru(Fw(), Good);
    Fw().RestoreTpl(Old);
    EXPECT_EQ((std::vector<std::pair<EFI_HANDLE, UINTN>>{{Good.Handle, 0x1D}}), Treated());

    // The failing handle's calls stop at the failing step; the next call of
    // the run is the LocateHandle that takes the good handle.
    const std::vector<std::string> Calls = ServiceCalls();
    auto Next = std::find(Calls.begin(), Calls.end(),
                          "call  LocateHandle(ByRegisterNotify, null, registration#1, 8 -> handle#2) = Success");
    ASSERT_NE(Calls.end(), Next);
    ASSERT_GE(Next - Calls.begin(), std::ptrdiff_t(Test.LastCalls.size()));
    EXPECT_EQ(Test.LastCalls, std::vector<std::string>(Next - Test.LastCalls.size(), Next));
  }
}

TEST_F(EntryFixture, WithoutEventOrRegistrationNothingHappensAndTheEntryStillSucceeds) {
  for (const char* Failing : {"CreateEvent", "RegisterProtocolNotify"}) {
    SCOPED_TRACE(Failing);
    Fresh();
    Fw().FailCall(Failing, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(EFI_SUCCESS, Start());
    sim::Controller C = AddController(0x1C);
    sim::InstallPassThru(Fw(), C);
    EXPECT_EQ(0u, PolicyStandInCallCount);
    EXPECT_EQ(0u, Fw().CallCount("HandleProtocol"));
  }
}

TEST_F(EntryFixture, WhenOnlyTheSignalFailsTheFirstRunComesWithTheFirstInstallation) {
  Fw().FailCall("SignalEvent", 1, EFI_INVALID_PARAMETER);
  Start();
  EXPECT_EQ(0u, Fw().NotificationsRun());
  sim::Controller C = AddController(0x1C);
  sim::InstallPassThru(Fw(), C);
  EXPECT_EQ((std::vector<std::pair<EFI_HANDLE, UINTN>>{{C.Handle, 0x1C}}), Treated());
}

TEST_F(EntryFixture, SmallPlatformRunTreatsItsOneController) {
  EXPECT_EQ(EFI_SUCCESS, sim::RunOnSmallPlatform(Fw(), &PortPolicyEntry));
  ASSERT_EQ(1u, PolicyStandInCallCount);
  EXPECT_EQ(0u, PolicyStandInCalls[0].Device);
  EXPECT_EQ(0u, PolicyStandInCalls[0].Function);
}

TEST_F(EntryFixture, SmallPlatformRunGivesTheSameTraceEveryTime) {
  sim::RunOnSmallPlatform(Fw(), &PortPolicyEntry);
  const std::string First = Fw().Trace().Render();
  Fresh();
  sim::RunOnSmallPlatform(Fw(), &PortPolicyEntry);
  EXPECT_EQ(First, Fw().Trace().Render());
  EXPECT_EQ(std::string::npos, First.find("0x7F")) << "no host addresses in the trace";
}

}  // namespace
