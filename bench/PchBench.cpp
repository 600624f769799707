// SPDX-License-Identifier: Apache-2.0
// Cost of the sideband waits in the simulator: one wait that runs its full
// bound of 0xFFFFFFF status reads, and one message that completes at once.
#include <benchmark/benchmark.h>

#include "pch/Sideband.h"
#include "sim/hardware/HardwareBus.h"
#include "sim/hardware/PchModel.h"
#include "sim/trace/Trace.h"

namespace {

void BM_SidebandIdleWaitFullBound(benchmark::State& State) {
  sim::HardwareBus Bus;
  sim::Trace Log;
  sim::PchModel Model;
  Model.AttachTo(Bus);
  Bus.SetTrace(&Log);
  sim::ActiveBusScope Scope(Bus);
  for (auto _ : State) {
    Model.SetBusyBeforeStart(sim::PchModel::Forever);
    UINT32 Data = 1;
    UINT8 Response = 0;
    benchmark::DoNotOptimize(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response));
    Log.Clear();
  }
  State.counters["reads"] = benchmark::Counter(double(0xFFFFFFF), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SidebandIdleWaitFullBound)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SidebandLockWrite(benchmark::State& State) {
  sim::HardwareBus Bus;
  sim::Trace Log;
  sim::PchModel Model;
  Model.AttachTo(Bus);
  Bus.SetTrace(&Log);
  sim::ActiveBusScope Scope(Bus);
  for (auto _ : State) {
    UINT32 Data = 1;
    UINT8 Response = 0;
    benchmark::DoNotOptimize(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response));
    Log.Clear();
  }
}
BENCHMARK(BM_SidebandLockWrite);

}  // namespace

BENCHMARK_MAIN();
