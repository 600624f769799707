// SPDX-License-Identifier: Apache-2.0
// The driver entry and the arrival notification against the simulated
// firmware, with the policy step replaced by a stand-in that records what it
// is handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "policy/Entry.h"
#include "sim/firmware/FirmwarePlatform.h"
#include "sim/scenario/Scenario.h"
#include "tests/policy/PolicyStandIn.h"

namespace {

struct EntryFixture : ::testing::Test {
  std::optional<sim::Firmware> Box{std::in_place};
  sim::Firmware& Fw() { return *Box; }
  const sim::Firmware& Fw() const { return *Box; }

  EntryFixture() { Fresh(); }
  ~EntryFixture() override {
    if (Box) {
      EXPECT_TRUE(Fw().Pool().Clean()) << "the driver allocates no pool of its own";
    }
  }

  // The small platform run as a scenario, which brings its own firmware:
  // the fixture's goes first, and the driver's globals start afresh.
  sim::ScenarioResult RunSmallPlatform() {
    Box.reset();
    ArrivalRegistration = nullptr;
    ResetPolicyStandIn();
    return sim::RunScenario(sim::SmallPlatformScenario(), &PortPolicyEntry);
  }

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

  // Count controllers with their pass-thru installed, at devices 0x10 on.
  std::vector<std::pair<EFI_HANDLE, UINTN>> InstallControllers(UINTN Count, UINTN FirstDevice = 0x10) {
    std::vector<std::pair<EFI_HANDLE, UINTN>> Out;
    for (UINTN i = 0; i < Count; ++i) {
      sim::Controller C = AddController(FirstDevice + i);
      sim::InstallPassThru(Fw(), C);
      Out.emplace_back(C.Handle, FirstDevice + i);
    }
    return Out;
  }

  // Handles the policy was handed more than once.
  static std::vector<EFI_HANDLE> TreatedTwice() {
    std::map<EFI_HANDLE, int> Seen;
    std::vector<EFI_HANDLE> Out;
    for (auto [Handle, Device] : Treated())
      if (++Seen[Handle] == 2) Out.push_back(Handle);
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
                "call  LocateHandle(ByProtocol, NvmePassThru, null, 128) = Not Found",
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
      sim::Controller C = AddController(0x10 + UINTN(i));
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
      {"GetLocation fails",
       true,
       true,
       EFI_DEVICE_ERROR,
       {"call  HandleProtocol(handle#1, PciIo) = Success", "call  GetLocation(PciIo of handle#1) = Device Error"}},
      {"no device path",
       true,
       false,
       EFI_SUCCESS,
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

TEST_F(EntryFixture, WithoutEventOrRegistrationOnlyThePresentControllersAreTreated) {
  for (const char* Failing : {"CreateEvent", "RegisterProtocolNotify"}) {
    SCOPED_TRACE(Failing);
    Fresh();
    const auto Present = InstallControllers(2);
    Fw().FailCall(Failing, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(EFI_SUCCESS, Start());
    EXPECT_EQ(Present, Treated());
    sim::Controller C = AddController(0x1C);
    sim::InstallPassThru(Fw(), C);
    EXPECT_EQ(Present, Treated());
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

// ---- Controllers already present when the driver starts ----------------------

// A registration reports only later installations, so the entry lists the
// present controllers itself and treats each as an arrival, before its own
// signal. Up to 16 handles the list lives on the stack; beyond that in a pool
// buffer freed before the entry returns (the fixture checks the pool).
TEST_F(EntryFixture, ControllersPresentAtTheStartAreEachTreatedOnceByTheEntry) {
  for (UINTN Count : {1, 3, 16, 17, 40}) {
    SCOPED_TRACE(std::to_string(Count) + " present");
    Fresh();
    const auto Present = InstallControllers(Count);
    EXPECT_EQ(EFI_SUCCESS, Start());
    EXPECT_EQ(Present, Treated());
    EXPECT_EQ(1u, Fw().NotificationsRun()) << "only the entry's own signal";
    EXPECT_EQ(Count > 16 ? 1u : 0u, Fw().CallCount("AllocatePool"));
    EXPECT_EQ(Count > 16 ? 1u : 0u, Fw().CallCount("FreePool"));
    EXPECT_TRUE(Fw().Pool().Clean());
  }
}

TEST_F(EntryFixture, OnePresentControllerIsTreatedBeforeTheSignal) {
  InstallControllers(1, 0x1C);
  Start();
  const std::vector<std::string> Calls = ServiceCalls();
  const std::vector<std::string> Expected = {
      "call  CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, null -> event#1) = Success",
      "call  RegisterProtocolNotify(NvmePassThru, event#1 -> registration#1) = Success",
      "call  LocateHandle(ByProtocol, NvmePassThru, null, 128 -> handle#1) = Success",
      "call  HandleProtocol(handle#1, PciIo) = Success",
      "call  GetLocation(PciIo of handle#1 -> 0000:01:1C.0) = Success",
      "call  HandleProtocol(handle#1, DevicePath) = Success",
      "call  SignalEvent(event#1) = Success",
      "--    notify event#1 at TPL_CALLBACK",
      "call  LocateHandle(ByRegisterNotify, null, registration#1, 8) = Not Found",
  };
  EXPECT_EQ(Expected, std::vector<std::string>(Calls.end() - Expected.size(), Calls.end()));
}

// Present ones by the entry, later ones one at a time and in a batch by the
// notification; nobody twice, the registration drained.
TEST_F(EntryFixture, PresentAndLaterControllersAreEachTreatedOnce) {
  auto Expected = InstallControllers(2, 0x10);
  Start();
  for (auto Late : InstallControllers(1, 0x20)) Expected.push_back(Late);
  const EFI_TPL Old = Fw().RaiseTpl(TPL_NOTIFY);
  for (auto Late : InstallControllers(3, 0x30)) Expected.push_back(Late);
  Fw().RestoreTpl(Old);
  EXPECT_EQ(Expected, Treated());
  EXPECT_EQ(0u, Fw().QueuedOnRegistration(ArrivalRegistration));
}

// The list of present controllers cannot be had: none of them is treated,
// the entry still succeeds, leaves no pool behind, and later arrivals still
// come through the registration.
TEST_F(EntryFixture, WhenThePresentControllersCannotBeListedTheEntryGoesOn) {
  struct Case {
    const char* Name;
    UINTN Present;
    const char* Failing;
    uint64_t Call;
  };
  const Case Cases[] = {
      {"LocateHandle fails", 2, "LocateHandle", 1},
      {"pool exhausted for a long list", 20, "AllocatePool", 1},
      {"LocateHandle fails into the pool buffer", 20, "LocateHandle", 2},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Fresh();
    InstallControllers(Test.Present);
    Fw().FailCall(Test.Failing, Test.Call, EFI_DEVICE_ERROR);
    EXPECT_EQ(EFI_SUCCESS, Start());
    EXPECT_EQ(0u, PolicyStandInCallCount);
    EXPECT_TRUE(Fw().Pool().Clean());
    const auto Late = InstallControllers(1, 0x1C);
    EXPECT_EQ(Late, Treated());
  }
}

// A LocateHandle that, before answering, lets another installation happen,
// or that reports its first handle twice: what a firmware could do between
// the registration and the list (an installation made by a notification of
// a higher level) and what a faulty one might answer.
struct LocateHook {
  static inline EFI_STATUS(EFIAPI* Original)(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, VOID*, UINTN*,
                                             EFI_HANDLE*) = nullptr;
  static inline std::function<void(unsigned)> BeforeByProtocol;  // with the call's number, from 1
  static inline bool RepeatFirst = false;
  static inline bool Overstate = false;  // a successful call reports 4 handles more than the buffer holds
  // Each listing fills the buffer as a successful one would and then reports
  // this error instead.
  static inline EFI_STATUS FailAfterFilling = EFI_SUCCESS;
  static inline unsigned ByProtocolCalls = 0;

  static void Install(sim::Firmware& Fw) {
    Original = Fw.BootServices()->LocateHandle;
    Fw.BootServices()->LocateHandle = &Call;
    BeforeByProtocol = nullptr;
    RepeatFirst = false;
    Overstate = false;
    FailAfterFilling = EFI_SUCCESS;
    ByProtocolCalls = 0;
  }
  static EFI_STATUS EFIAPI Call(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, VOID* Key, UINTN* Size,
                                EFI_HANDLE* Buffer) {
    const UINTN Capacity = Size != nullptr ? *Size : 0;
    if (Type == ByProtocol && BeforeByProtocol) BeforeByProtocol(++ByProtocolCalls);
    const EFI_STATUS Status = Original(Type, Protocol, Key, Size, Buffer);
    if (Type == ByProtocol && RepeatFirst && Status == EFI_SUCCESS && *Size + sizeof(EFI_HANDLE) <= Capacity) {
      Buffer[*Size / sizeof(EFI_HANDLE)] = Buffer[0];
      *Size += sizeof(EFI_HANDLE);
    }
    if (Type == ByProtocol && Overstate && Status == EFI_SUCCESS) *Size = Capacity + 4 * sizeof(EFI_HANDLE);
    if (Type == ByProtocol && Status == EFI_SUCCESS && EFI_ERROR(FailAfterFilling)) return FailAfterFilling;
    return Status;
  }
};

TEST_F(EntryFixture, NoHandleIsTreatedTwiceByOneEntry) {
  struct Case {
    const char* Name;
    UINTN Present;
    // Installed just before the n-th listing (0: none) and how many.
    unsigned InstallBefore;
    UINTN Installed;
    bool RepeatFirst;
    EFI_TPL EntryTpl;
    bool Overstate = false;
  };
  const Case Cases[] = {
      // Queued on the registration and listed too: the notification that
      // runs at the installation leaves it to the entry.
      {"installed between the registration and the list", 1, 1, 1, false, TPL_APPLICATION},
      // The signal's run comes only after the entry: the entry drains the
      // registration itself.
      {"installed between the registration and the list, entry held at TPL_NOTIFY", 1, 1, 1, false, TPL_NOTIFY},
      // The pool buffer sized for 20 is too small for 25: listed a third
      // time.
      {"more controllers between the sizing and the pool listing", 20, 2, 5, false, TPL_APPLICATION},
      {"the firmware lists a handle twice", 3, 0, 0, true, TPL_APPLICATION},
      // Nothing beyond the buffer is read: the 16 slots hold the 16 handles.
      {"the firmware reports more than the buffer holds", 16, 0, 0, false, TPL_APPLICATION, true},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Fresh();
    auto Expected = InstallControllers(Test.Present);
    LocateHook::Install(Fw());
    LocateHook::RepeatFirst = Test.RepeatFirst;
    LocateHook::Overstate = Test.Overstate;
    LocateHook::BeforeByProtocol = [&](unsigned Call) {
      if (Call != Test.InstallBefore) return;
      for (auto More : InstallControllers(Test.Installed, 0x40)) Expected.push_back(More);
    };
    const EFI_TPL Old = Fw().RaiseTpl(Test.EntryTpl);
    EXPECT_EQ(EFI_SUCCESS, Start());
    Fw().RestoreTpl(Old);
    LocateHook::BeforeByProtocol = nullptr;
    EXPECT_EQ(std::vector<EFI_HANDLE>{}, TreatedTwice());
    EXPECT_EQ(0u, Fw().QueuedOnRegistration(ArrivalRegistration));
    EXPECT_TRUE(Fw().Pool().Clean());
    EXPECT_EQ(Expected, Treated());
    Fw().BootServices()->LocateHandle = LocateHook::Original;
  }
}

// LocateHandle is asked at most four times, each time with the size the
// previous answer asked for; controllers that keep appearing between the
// calls make the entry give up on the present ones (they were installed
// before its registration, so no notification reports them), while those
// that appeared are still treated once through the registration.
TEST_F(EntryFixture, ListingThePresentControllersTakesAtMostFourSizes) {
  struct Case {
    const char* Name;
    unsigned LastGrowth;  // one more controller before each listing from the 2nd to this one
    unsigned Listings;
    bool PresentTreated;
  };
  const Case Cases[] = {
      {"listed on the second call", 0, 2, true},
      {"listed on the fourth call", 3, 4, true},
      {"still growing at the fourth call", 4, 4, false},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Fresh();
    const auto Present = InstallControllers(17);  // more than the stack list holds
    std::vector<std::pair<EFI_HANDLE, UINTN>> Late;
    LocateHook::Install(Fw());
    LocateHook::BeforeByProtocol = [&](unsigned Call) {
      if (Call < 2 || Call > Test.LastGrowth) return;
      for (auto More : InstallControllers(1, 0x40 + Call)) Late.push_back(More);
    };
    EXPECT_EQ(EFI_SUCCESS, Start());
    LocateHook::BeforeByProtocol = nullptr;
    EXPECT_EQ(Test.Listings, LocateHook::ByProtocolCalls);
    std::vector<std::pair<EFI_HANDLE, UINTN>> Expected;
    if (Test.PresentTreated) Expected = Present;
    Expected.insert(Expected.end(), Late.begin(), Late.end());
    EXPECT_EQ(Expected, Treated());
    EXPECT_EQ(0u, Fw().QueuedOnRegistration(ArrivalRegistration));
    EXPECT_TRUE(Fw().Pool().Clean());
    Fw().BootServices()->LocateHandle = LocateHook::Original;
  }
}

// A listing that fails says nothing about what is in its buffer, even when
// the firmware wrote handles there: none of them is treated by the entry. A
// controller installed after the registration is queued there too and is
// treated once, through the registration.
TEST_F(EntryFixture, AFailedListingsBufferIsNotRead) {
  struct Case {
    const char* Name;
    UINTN Present;
    bool InstallBetween;  // one controller between the registration and the list
  };
  const Case Cases[] = {
      {"present controllers only", 3, false},
      {"a controller also queued on the registration", 0, true},
      {"both", 2, true},
  };
  for (const Case& Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Fresh();
    InstallControllers(Test.Present);
    std::vector<std::pair<EFI_HANDLE, UINTN>> Queued;
    LocateHook::Install(Fw());
    LocateHook::FailAfterFilling = EFI_DEVICE_ERROR;
    LocateHook::BeforeByProtocol = [&](unsigned) {
      if (Test.InstallBetween) Queued = InstallControllers(1, 0x30);
    };
    EXPECT_EQ(EFI_SUCCESS, Start());
    LocateHook::BeforeByProtocol = nullptr;
    EXPECT_EQ(1u, LocateHook::ByProtocolCalls);
    EXPECT_EQ(Queued, Treated());
    EXPECT_EQ(0u, Fw().QueuedOnRegistration(ArrivalRegistration));
    Fw().BootServices()->LocateHandle = LocateHook::Original;
  }
}

TEST_F(EntryFixture, SmallPlatformRunTreatsItsOneController) {
  const sim::ScenarioResult R = RunSmallPlatform();
  EXPECT_EQ(EFI_SUCCESS, R.EntryStatus);
  EXPECT_TRUE(R.PoolProblems.empty());
  ASSERT_EQ(1u, PolicyStandInCallCount);
  EXPECT_EQ(0u, PolicyStandInCalls[0].Device);
  EXPECT_EQ(0u, PolicyStandInCalls[0].Function);
}

TEST_F(EntryFixture, SmallPlatformRunGivesTheSameTraceEveryTime) {
  const sim::ScenarioResult First = RunSmallPlatform();
  const sim::ScenarioResult Second = RunSmallPlatform();
  EXPECT_EQ(First.Trace.Entries(), Second.Trace.Entries());
  // Handles, events and buffers are named, never shown as host addresses:
  // no text field holds a run of more than 8 hexadecimal digits.
  auto LongestHexRun = [](const std::string& T) {
    size_t Longest = 0, Run = 0;
    for (char C : T) Longest = std::max(Longest, Run = std::isxdigit(static_cast<unsigned char>(C)) ? Run + 1 : 0);
    return Longest;
  };
  for (const sim::TraceEntry& E : First.Trace.Entries()) {
    std::vector<std::string> Texts = E.Arguments;
    Texts.push_back(E.Result);
    Texts.push_back(E.Detail);
    for (const std::string& T : Texts) EXPECT_LE(LongestHexRun(T), 8u) << E;
  }
}

}  // namespace
