// SPDX-License-Identifier: Apache-2.0
// Fault injection across the end-to-end scenarios: the built-in default, the
// examples and a few platforms of our own, each run once clean and then once
// for every firmware service call, pool allocation, NVMe command and
// sideband message it makes, with that one call (the k-th, for every k until
// a run has no k-th) failed. After every run:
//   - nothing is left allocated and the pool saw no fault;
//   - a pad lock that was set is set again, or DrivePadOutput returned an
//     error for that pad; a lock that was clear is still clear;
//   - a drive's saved feature value changed only through a Set Features the
//     policy meant to send: after a Get Features that succeeded and read a
//     bit 0 other than FeatureSetting, with bit 0 of FeatureSetting and the
//     save bit; no other command reaches a drive.
// A crash or a hang ends the test program, which CTest reports.
//
// DrivePadOutput's status is not examined by the policy, so the test links
// with --wrap for it and records what every call returned (PadDriveRecorder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pch/PadDrive.h"
#include "policy/Entry.h"
#include "policy/Policy.h"
#include "policy/VendorFeature.h"
#include "sim/hardware/HardwareBus.h"
#include "sim/hardware/PchModel.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioToml.h"
#include "tests/hardening/PolicyInvariants.h"

namespace {

// ---- The scenarios -----------------------------------------------------------------

constexpr uint32_t ClearPad2 = 0x09000005;  // series 2, group 0, pads 5 and 6
constexpr uint32_t SetPad2 = 0x09000006;

// Series 2; two drives, below root port 1 (which a token names) and below
// the fixed port 0:6.0, batched; Setup asks for feature 0, so the clear pad
// is driven high, and it is both TX- and configuration-locked.
sim::Scenario TwoDrivesBothLocks() {
  sim::Scenario S;
  S.Name = "two-drives-both-locks";
  S.PchDeviceId = sim::PchModel::Series2DeviceId;
  for (unsigned C = 0; C < 6; ++C) S.PortConfig[C] = C % 2 == 0 ? 0x3210 : 0x7654;
  S.Tokens = {{sim::contract::TokenRootPort1, 1},
              {sim::contract::TokenRootPort2, 0},
              {sim::contract::TokenClearPad, ClearPad2},
              {sim::contract::TokenSetPad, SetPad2}};
  S.Setup.Bytes = {{sim::contract::SetupFeatureOffset, 0}, {sim::contract::SetupPadLevelOffset, 1}};
  sim::ScenarioPad P;
  P.Pad = ClearPad2;
  P.State.Dw0 = 0x44000200;
  P.State.HostOwned = true;
  P.State.TxLock = true;
  P.State.ConfigLock = true;
  S.Pads.push_back(P);
  P.Pad = SetPad2;
  P.State.ConfigLock = false;
  S.Pads.push_back(P);
  for (int i = 0; i < 2; ++i) {
    sim::ScenarioController C;
    C.Name = i == 0 ? "nvme0" : "nvme1";
    C.Location = sim::PciLocation{0, uint8_t(1 + i), 0, 0};
    C.Ports = {{i == 0 ? 0x1C : 0x06, 0}};
    C.Installed = sim::Arrival::Batched;
    C.Drive.Current = C.Drive.Saved = 1;
    S.Controllers.push_back(C);
  }
  return S;
}

// The default platform with Setup asking for 1 and a drive already at 1: no
// Set Features, the set pad (TX-locked) driven to the level of byte 57 (0).
sim::Scenario DriveInLine() {
  sim::Scenario S = sim::DefaultScenario();
  S.Name = "drive-in-line";
  S.Expect = {};
  S.Setup.Bytes[57] = 0;
  S.Controllers[0].Drive.Current = S.Controllers[0].Drive.Saved = 1;
  S.Controllers[0].Installed = sim::Arrival::BeforeStart;
  return S;
}

struct Base {
  std::string Name;
  sim::Scenario S;
};
void PrintTo(const Base& B, std::ostream* Out) { *Out << B.Name; }

std::vector<Base> Scenarios() {
  std::vector<Base> Out;
  Out.push_back({"default", sim::DefaultScenario()});
  Out.push_back({"two-drives-both-locks", TwoDrivesBothLocks()});
  Out.push_back({"drive-in-line", DriveInLine()});
  std::vector<std::filesystem::path> Files;
  for (const auto& E : std::filesystem::directory_iterator(PORTPOLICY_EXAMPLES_DIR))
    if (E.path().extension() == ".toml") Files.push_back(E.path());
  std::sort(Files.begin(), Files.end());
  for (const auto& F : Files) {
    sim::ScenarioError Error;
    auto S = sim::LoadScenarioFile(F.string(), &Error);
    EXPECT_TRUE(S.has_value()) << Error.Text();
    if (S) Out.push_back({"examples/" + F.filename().string(), *S});
  }
  return Out;
}

// ---- One run and its invariants --------------------------------------------------

using hardening::Outcome;

Outcome RunOnce(const sim::Scenario& S) { return hardening::RunPolicy(S); }

void CheckInvariants(const sim::Scenario& S, const Outcome& Run) {
  for (const std::string& V : hardening::Violations(S, Run)) ADD_FAILURE() << V;
}

size_t CallsOf(const sim::ScenarioResult& R, const std::string& Service) {
  size_t N = 0;
  for (const sim::TraceEntry& E : R.Trace.Entries()) N += E.Kind == sim::TraceKind::Service && E.Name == Service;
  return N;
}

// Services the simulated firmware counts but cannot fail (they return no status).
const std::set<std::string> Unfailable = {"RaiseTPL", "RestoreTPL", "ReadToken8", "ReadToken32"};

std::vector<EFI_STATUS> StatusesFor(const std::string& Service) {
  if (Service == "AllocatePool") return {EFI_OUT_OF_RESOURCES};
  if (Service == "PassThru") return {EFI_DEVICE_ERROR, EFI_TIMEOUT, EFI_NOT_READY};
  if (Service == "GetVariable") return {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR};
  return {EFI_DEVICE_ERROR};
}

class FaultInjection : public testing::TestWithParam<Base> {};

TEST_P(FaultInjection, CleanRunKeepsTheInvariants) {
  const sim::Scenario& S = GetParam().S;
  CheckInvariants(S, RunOnce(S));
}

// Every call of every service the clean run makes, failed in turn; the last
// k of each service is the first that the run no longer reaches.
TEST_P(FaultInjection, EveryFirmwareCallFailedInTurn) {
  const sim::Scenario& S = GetParam().S;
  const Outcome Clean = RunOnce(S);
  std::set<std::string> Services;
  for (const sim::TraceEntry& E : Clean.R.Trace.Entries())
    if (E.Kind == sim::TraceKind::Service && !Unfailable.contains(E.Name)) Services.insert(E.Name);
  ASSERT_TRUE(Services.count("LocateHandle")) << "the clean run made no arrival";
  size_t Runs = 0;
  for (const std::string& Service : Services) {
    for (EFI_STATUS Status : StatusesFor(Service)) {
      for (uint64_t K = 1;; ++K) {
        sim::Scenario Faulty = S;
        Faulty.FailedCalls.push_back({Service, K, Status});
        SCOPED_TRACE(Service + " call " + std::to_string(K) + " fails with " + sim::StatusName(Status));
        const Outcome Failed = RunOnce(Faulty);
        CheckInvariants(Faulty, Failed);
        ++Runs;
        if (CallsOf(Failed.R, Service) < K) break;
        ASSERT_LT(K, 1000u) << "no end to the calls of " << Service;
      }
    }
  }
  EXPECT_GT(Runs, Services.size());
}

// Every sideband message failed in turn with each failing completion status.
TEST_P(FaultInjection, EverySidebandMessageFailedInTurn) {
  const sim::Scenario& S = GetParam().S;
  for (uint8_t Status = 1; Status <= 3; ++Status) {
    for (uint64_t K = 1;; ++K) {
      sim::Scenario Faulty = S;
      Faulty.Sideband.FailMessages[K] = Status;
      SCOPED_TRACE("sideband message " + std::to_string(K) + " completes with status " + std::to_string(Status));
      const Outcome Failed = RunOnce(Faulty);
      CheckInvariants(Faulty, Failed);
      if (Failed.R.Messages.size() < K) break;
      ASSERT_LT(K, 100u);
    }
  }
}

// Every NVMe command failed in turn. A drive gets at most a Get Features and
// a Set Features; each is made to time out, to fail in PassThru, to complete
// with an error status, and (Set Features) to leave the value out of DW0.
TEST_P(FaultInjection, EveryNvmeCommandFailedInTurn) {
  const sim::Scenario& S = GetParam().S;
  struct Fault {
    const char* Name;
    void (*Apply)(sim::DriveBehaviour&);
  };
  const Fault Faults[] = {
      {"times out", [](sim::DriveBehaviour& B) { B.TimesOut = true; }},
      {"fails in PassThru", [](sim::DriveBehaviour& B) { B.PassThruStatus = EFI_DEVICE_ERROR; }},
      {"completes with Invalid Field",
       [](sim::DriveBehaviour& B) {
         B.StatusCodeType = sim::NvmeStatusTypeGeneric;
         B.StatusCode = sim::NvmeStatusInvalidField;
       }},
      {"completes with Not Saveable",
       [](sim::DriveBehaviour& B) {
         B.StatusCodeType = sim::NvmeStatusTypeCommandSpecific;
         B.StatusCode = sim::NvmeStatusFeatureNotSaveable;
       }},
      {"returns a warning", [](sim::DriveBehaviour& B) { B.PassThruStatus = EFI_WARN_STALE_DATA; }},
  };
  for (size_t i = 0; i < S.Controllers.size(); ++i) {
    for (sim::NvmeFaultTarget Target : {sim::NvmeFaultTarget::GetFeatures, sim::NvmeFaultTarget::SetFeatures}) {
      for (const Fault& F : Faults) {
        sim::Scenario Faulty = S;
        sim::DriveBehaviour& B = Faulty.Controllers[i].Drive;
        B = sim::DriveBehaviour{.Current = B.Current, .Saved = B.Saved};
        B.FaultOn = Target;
        F.Apply(B);
        SCOPED_TRACE(S.Controllers[i].Name + (Target == sim::NvmeFaultTarget::GetFeatures ? " Get" : " Set") +
                     " Features " + F.Name);
        CheckInvariants(Faulty, RunOnce(Faulty));
      }
    }
    sim::Scenario Faulty = S;
    Faulty.Controllers[i].Drive.OmitsValue = true;
    SCOPED_TRACE(S.Controllers[i].Name + " leaves the value out of DW0");
    CheckInvariants(Faulty, RunOnce(Faulty));
  }
}

// DrivePadOutput itself, with every value the PCH accepts in the lock paths
// (0, 1 and 3, which lifts the configuration lock too), on pads with either
// lock or both, and every sideband message of the sequence failed in turn
// with each failing completion status.
TEST(PadDriveFaults, EveryLockMessageFailedInTurn) {
  constexpr uint32_t Pad = 0x08000005;
  struct Locks {
    bool Config, Tx;
  };
  for (const Locks L : {Locks{false, true}, Locks{true, true}, Locks{true, false}}) {
    for (uint32_t Value : {0u, 1u, 3u}) {
      for (uint8_t Status = 1; Status <= 3; ++Status) {
        for (uint64_t K = 1;; ++K) {
          SCOPED_TRACE("config lock " + std::to_string(L.Config) + ", TX lock " + std::to_string(L.Tx) + ", value " +
                       std::to_string(Value) + ", message " + std::to_string(K) + " status " + std::to_string(Status));
          sim::HardwareBus Bus;
          sim::ActiveBusScope Scope(Bus);
          sim::PchModel Pch(sim::PchModel::Series1DeviceId);
          Pch.AttachTo(Bus);
          sim::PadState Before;
          Before.Dw0 = 0x44000200;
          Before.HostOwned = true;
          Before.ConfigLock = L.Config;
          Before.TxLock = L.Tx;
          Pch.SetPad(Pad, Before);
          Pch.FailMessage(K, Status);
          const EFI_STATUS Result = DrivePadOutput(Pad, Value);
          const sim::PadState After = Pch.Pad(Pad);
          if (Before.TxLock && !After.TxLock) {
            EXPECT_TRUE(EFI_ERROR(Result)) << "TX lock left open, reported as success";
          }
          if (Before.ConfigLock && !After.ConfigLock) {
            EXPECT_TRUE(EFI_ERROR(Result)) << "configuration lock left open, reported as success";
          }
          EXPECT_FALSE(!Before.TxLock && After.TxLock);
          EXPECT_FALSE(!Before.ConfigLock && After.ConfigLock);
          if (!EFI_ERROR(Result)) {
            EXPECT_EQ(After.Dw0, (Before.Dw0 & ~1u) | Value);
          }
          if (Pch.Messages().size() < K) {
            EXPECT_EQ(Result, EFI_SUCCESS) << "no message failed";
            break;
          }
          ASSERT_LT(K, 20u);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjection, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Base>& Info) {
                           std::string N;
                           for (char C : Info.param.Name) N += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           return N;
                         });

}  // namespace
