// Device path text conversion: a typical NVMe boot path against one snprintf
// call that produces the identical text, and the cost per node for paths of
// 8 to 4096 nodes (pool calls per node show the growth of the text buffer).
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devpath/DevicePathText.h"
#include "platform/Services.h"
#include "tests/devpath/PathBuilder.h"

using namespace pathbuild;

namespace {

// ---- Benchmark-only boot services -------------------------------------------------
// The simulated firmware's pool keeps every freed buffer and traces every
// call, which is right for tests but would dominate a timing. Here pool
// calls go straight to malloc and free, as a firmware's pool is a plain
// allocator too; they are counted so the buffer's growth can be reported.

uint64_t PoolCalls = 0;

EFI_STATUS EFIAPI BenchAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  ++PoolCalls;
  *Buffer = std::malloc(Size ? Size : 1);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI BenchFreePool(VOID* Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES BenchBootServices = [] {
  EFI_BOOT_SERVICES B{};
  B.AllocatePool = BenchAllocatePool;
  B.FreePool = BenchFreePool;
  return B;
}();

struct UseBenchPool {
  UseBenchPool() { SavedBootServices = &BenchBootServices; }
} const BenchPoolInstalled;

// ---- The sample ----------------------------------------------------------------

constexpr EFI_GUID PartitionGuid = GuidFromText("5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01");
constexpr uint64_t Eui = 0x1D2CB0715B382500ull;
const char16_t* const FileName = u"\\EFI\\BOOT\\BOOTX64.EFI";

const Bytes& NvmeBootPath() {
  static const Bytes P = Path({PciRoot(0), Pci(0x1C, 4), Pci(0, 0), Nvme(1, Eui),
                               HardDriveGpt(1, 0x800, 0x100000, PartitionGuid), FilePath(FileName)});
  return P;
}

std::string Narrow(const CHAR16* T) {
  std::string S;
  for (; *T; ++T) S.push_back(char(*T));
  return S;
}

// The same text with one snprintf call.
int SnprintfNvmeBoot(char* Out, size_t Size) {
  const EFI_GUID& G = PartitionGuid;
  const uint8_t* E = reinterpret_cast<const uint8_t*>(&Eui);
  return std::snprintf(Out, Size,
                       "PciRoot(0x%X)/Pci(0x%X,0x%X)/Pci(0x%X,0x%X)/NVMe(0x%X,%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X)/"
                       "HD(%d,GPT,%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X,0x%" PRIX64 ",0x%" PRIX64 ")/%s",
                       0u, 0x1Cu, 4u, 0u, 0u, 1u, E[7], E[6], E[5], E[4], E[3], E[2], E[1], E[0], 1, G.Data1,
                       unsigned(G.Data2), unsigned(G.Data3), G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3],
                       G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7], uint64_t(0x800), uint64_t(0x100000),
                       "\\EFI\\BOOT\\BOOTX64.EFI");
}

// Stops the run if the two texts differ: the comparison is only fair for
// identical output.
void CheckSameText() {
  CHAR16* T = FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(NvmeBootPath().data()));
  char Buffer[512];
  SnprintfNvmeBoot(Buffer, sizeof(Buffer));
  if (T == nullptr || Narrow(T) != Buffer) {
    std::fprintf(stderr, "texts differ:\n  %s\n  %s\n", T ? Narrow(T).c_str() : "(null)", Buffer);
    std::abort();
  }
  PoolFree(T);
}

void BM_NvmeBootPath_FormatDevicePath(benchmark::State& State) {
  CheckSameText();
  const auto* P = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(NvmeBootPath().data());
  const uint64_t CallsBefore = PoolCalls;
  for (auto _ : State) {
    CHAR16* T = FormatDevicePath(P);
    benchmark::DoNotOptimize(T);
    PoolFree(T);
  }
  State.counters["pool_calls"] =
      benchmark::Counter(double(PoolCalls - CallsBefore), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NvmeBootPath_FormatDevicePath);

void BM_NvmeBootPath_Snprintf(benchmark::State& State) {
  char Buffer[512];
  for (auto _ : State) {
    benchmark::DoNotOptimize(SnprintfNvmeBoot(Buffer, sizeof(Buffer)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NvmeBootPath_Snprintf);

// A path of N nodes cycling through the kinds of the boot path.
Bytes LongPath(size_t N) {
  const Bytes Kinds[] = {PciRoot(0), Pci(0x1C, 4), Nvme(1, Eui), HardDriveGpt(1, 0x800, 0x100000, PartitionGuid),
                         FilePath(u"\\EFI")};
  Bytes P;
  for (size_t i = 0; i < N; ++i) P.insert(P.end(), Kinds[i % 5].begin(), Kinds[i % 5].end());
  const Bytes E = EndEntire();
  P.insert(P.end(), E.begin(), E.end());
  return P;
}

void BM_PathOfNodes(benchmark::State& State) {
  const size_t Nodes = size_t(State.range(0));
  const Bytes P = LongPath(Nodes);
  const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data());
  const uint64_t CallsBefore = PoolCalls;
  for (auto _ : State) {
    CHAR16* T = FormatDevicePath(Path);
    benchmark::DoNotOptimize(T);
    PoolFree(T);
  }
  const double Iterations = double(State.iterations());
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Nodes));
  State.counters["nodes"] = double(Nodes);
  State.counters["pool_calls_per_node"] = double(PoolCalls - CallsBefore) / Iterations / double(Nodes);
}
BENCHMARK(BM_PathOfNodes)->RangeMultiplier(2)->Range(8, 4096);

}  // namespace

BENCHMARK_MAIN();
