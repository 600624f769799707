// SPDX-License-Identifier: Apache-2.0
// One arrival of the default scenario: the whole simulated run as a
// benchmark (firmware, models and trace included, for reference), and with
// --one-run a single run for bench/arrival-report.sh, which counts the
// driver's own instructions under callgrind.
#include <benchmark/benchmark.h>

#include <cstring>

#include "policy/Entry.h"
#include "sim/scenario/Scenario.h"

namespace {

void BM_DefaultScenario(benchmark::State& State) {
  const sim::Scenario S = sim::DefaultScenario();
  for (auto _ : State) {
    sim::ScenarioResult R = sim::RunScenario(S, &PortPolicyEntry);
    benchmark::DoNotOptimize(R.Drives.data());
  }
}
BENCHMARK(BM_DefaultScenario);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--one-run") == 0) {
    const sim::ScenarioResult R = sim::RunScenario(sim::DefaultScenario(), &PortPolicyEntry);
    // The run must have done the whole road, or the count means nothing.
    return R.Drives.size() == 1 && R.Drives[0].Current == 1 && R.Messages.size() == 2 ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
