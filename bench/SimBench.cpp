// SPDX-License-Identifier: Apache-2.0
// Costs of the simulator's own checks and bookkeeping that grow with their
// input: a scenario of N controllers read and run (the handle database and
// the reader's name checks) up to the most a scenario file takes, the run
// alone of a scenario built in code up to 16,000, and the PE loader's
// section table of N sections. All should grow about linearly (the
// Complexity lines): one controller costs the same in a run of 1,000 as in
// one of 16,000.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "policy/Entry.h"
#include "sim/image/PeLoader.h"
#include "sim/scenario/Scenario.h"
#include "sim/scenario/ScenarioToml.h"

namespace {

std::string ManyControllers(int64_t N) {
  std::string Text = "[tokens]\nroot_port_1 = 1\n";
  for (int64_t K = 0; K < N; ++K)
    Text += "[[controller]]\nname = \"n" + std::to_string(K) + "\"\nports = [[0x1C, 0]]\n";
  return Text;
}

// Read and run, up to the most controllers a scenario file takes.
void BM_ScenarioOfNControllers(benchmark::State& State) {
  const std::string Text = ManyControllers(State.range(0));
  for (auto _ : State) {
    sim::ScenarioError Error;
    auto S = sim::ParseScenario(Text, "many.toml", &Error);
    if (!S) State.SkipWithError(Error.Text().c_str());
    benchmark::DoNotOptimize(sim::RunScenario(*S, &PortPolicyEntry).Drives.size());
  }
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_ScenarioOfNControllers)
    ->RangeMultiplier(2)
    ->Range(128, int64_t(sim::MaxScenarioControllers))
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The run alone, past the reader's cap (a scenario built in code): the
// firmware's handle database and the runner's lookups stay linear.
void BM_RunOfNControllers(benchmark::State& State) {
  sim::ScenarioError Error;
  auto One = sim::ParseScenario(ManyControllers(1), "one.toml", &Error);
  if (!One) {
    State.SkipWithError(Error.Text().c_str());
    return;
  }
  sim::Scenario S = *One;
  S.Controllers.clear();
  for (int64_t K = 0; K < State.range(0); ++K) {
    sim::ScenarioController C = One->Controllers.front();
    C.Name = "n" + std::to_string(K);
    S.Controllers.push_back(C);
  }
  for (auto _ : State) benchmark::DoNotOptimize(sim::RunScenario(S, &PortPolicyEntry).Drives.size());
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_RunOfNControllers)
    ->RangeMultiplier(2)
    ->Range(1000, 16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

template <typename T>
void Put(std::vector<uint8_t>& F, size_t At, T Value) {
  std::memcpy(F.data() + At, &Value, sizeof Value);
}

// A PE32+ boot service driver header with N one-page sections, none
// overlapping, and an entry point outside all of them: the loader reads the
// whole section table, checks it for overlaps and then refuses the entry
// point, before it maps anything.
std::vector<uint8_t> ImageWithSections(uint32_t N) {
  const size_t Pe = 0x40, Opt = Pe + 24, OptSize = 112 + 16 * 8, Table = Opt + OptSize;
  const uint32_t Headers = uint32_t((Table + 40 * size_t(N) + 0xFFF) & ~size_t(0xFFF));
  std::vector<uint8_t> F(Headers, 0);
  F[0] = 'M';
  F[1] = 'Z';
  Put<uint32_t>(F, 0x3C, Pe);
  Put<uint32_t>(F, Pe, 0x00004550);
  Put<uint16_t>(F, Pe + 4, 0x8664);
  Put<uint16_t>(F, Pe + 6, uint16_t(N));
  Put<uint16_t>(F, Pe + 20, uint16_t(OptSize));
  Put<uint16_t>(F, Opt, 0x20B);
  Put<uint32_t>(F, Opt + 16, 0);  // entry point in the headers
  Put<uint64_t>(F, Opt + 24, 0x140000000);
  Put<uint32_t>(F, Opt + 32, 0x1000);
  Put<uint32_t>(F, Opt + 56, Headers + N * 0x1000);
  Put<uint32_t>(F, Opt + 60, Headers);
  Put<uint16_t>(F, Opt + 68, 11);
  Put<uint32_t>(F, Opt + 108, 16);
  for (uint32_t K = 0; K < N; ++K) {
    const size_t H = Table + 40 * size_t(K);
    std::memcpy(F.data() + H, ".s", 2);
    Put<uint32_t>(F, H + 8, 1);                                // VirtualSize
    Put<uint32_t>(F, H + 12, Headers + (N - 1 - K) * 0x1000);  // listed from the top down
    Put<uint32_t>(F, H + 36, 0x40000040);
  }
  return F;
}

void BM_PeSectionTableOfNSections(benchmark::State& State) {
  const std::vector<uint8_t> File = ImageWithSections(uint32_t(State.range(0)));
  for (auto _ : State) {
    try {
      sim::LoadPeImage(File, "sections.efi");
      State.SkipWithError("loaded");
    } catch (const sim::ImageError& E) {
      if (std::strstr(E.what(), "entry point") == nullptr) State.SkipWithError(E.what());
    }
  }
  State.SetComplexityN(State.range(0));
}
// 16,000 one-page sections nearly fill the largest image the loader maps (64 MiB).
BENCHMARK(BM_PeSectionTableOfNSections)
    ->RangeMultiplier(2)
    ->Range(1024, 16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
