// SPDX-License-Identifier: Apache-2.0
// Device path text conversion: sample paths (an NVMe boot path, USB, SATA,
// and network boot paths over IPv4 and IPv6) each against one snprintf call
// that produces the identical text, and the cost per node for paths of 8 to
// 65,536 nodes (pool calls per node show the growth of the text buffer).
// bench/devpath-report.sh prints the tables.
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

// Only allocations raise PoolCalls; BenchFreePool leaves it alone, so the reported counters are
// allocations per conversion. A Size of 0 asks malloc for one byte, because malloc(0) may return
// null and would then be reported as out of resources.
EFI_STATUS EFIAPI BenchAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  ++PoolCalls;
  *Buffer = std::malloc(Size ? Size : 1);
  return *Buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI BenchFreePool(VOID* Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Value-initialised, so each service other than these two is a null pointer. Code timed here must
// not call anything else through SavedBootServices.
EFI_BOOT_SERVICES BenchBootServices = [] {
  EFI_BOOT_SERVICES B{};
  B.AllocatePool = BenchAllocatePool;
  B.FreePool = BenchFreePool;
  return B;
}();

// The constructor runs during static initialisation, so the counting pool is in place before main
// makes its first conversion in SamplesAgree.
struct UseBenchPool {
  UseBenchPool() { SavedBootServices = &BenchBootServices; }
} const BenchPoolInstalled;

// ---- The samples ---------------------------------------------------------------

constexpr EFI_GUID PartitionGuid = GuidFromText("5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01");
constexpr uint64_t Eui = 0x1D2CB0715B382500ull;
// Both the path nodes and the snprintf references read these constants, so changing one changes
// the two texts together.
const uint8_t MacAddress[6] = {0x00, 0x1B, 0x21, 0xA0, 0xB0, 0xC1};
const uint8_t Ipv6Remote[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const char* const Ipv4Uri = "http://boot.example.com/efi/bootx64.efi";
const char* const Ipv6Uri = "http://[2001:db8::1]/efi/bootx64.efi";

// The body must reach the MinimumLength of the node's row in NodeFormatterTable, or the walk falls
// back to FormatGenericNode and the text no longer matches. Here 4 header bytes and 2 body bytes
// give the required 6.
Bytes Usb(uint8_t Port, uint8_t Interface) { return Node(0x03, 0x05, Body().U8(Port).U8(Interface)); }
Bytes Sata(uint16_t Port, uint16_t Multiplier, uint16_t Lun) {
  return Node(0x03, 0x12, Body().U16(Port).U16(Multiplier).U16(Lun));
}
// Six address bytes and 26 zeros fill a 32-byte field, followed by one type byte. With the 4-byte
// header that makes 37, exactly the minimum for this row.
Bytes Mac() {
  Body B;
  for (uint8_t Byte : MacAddress) B.U8(Byte);
  return Node(0x03, 0x0B, B.Zeros(26).U8(1));
}
Bytes Ipv4() {
  // Local 192.168.0.2, remote 192.168.0.10, ports, protocol 6, static, gateway, mask.
  return Node(0x03, 0x0C, Body().Raw({192, 168, 0, 2}).Raw({192, 168, 0, 10}).U16(68).U16(67).U16(6).U8(1).Zeros(8));
}
// The remote address follows 16 zero bytes of local address. The whole node is 60 bytes, above the
// row's minimum of 36.
Bytes Ipv6() {
  Body B;
  B.Zeros(16);
  for (uint8_t Byte : Ipv6Remote) B.U8(Byte);
  return Node(0x03, 0x0D, B.U16(546).U16(547).U16(6).U8(0).U8(64).Zeros(16));
}
Bytes Uri(const char* Text) { return Node(0x03, 0x18, Body().Ascii(Text, false)); }

// One snprintf call producing a sample's text.
using SnprintfText = int (*)(char* Out, size_t Size);

// Reference must give the same text as FormatDevicePath does for PathBytes. The pairing is by
// hand, so a change to a path needs the same change in its function.
struct Sample {
  const char* Name;
  Bytes PathBytes;
  SnprintfText Reference;
};

int SnprintfNvmeBoot(char* Out, size_t Size) {
  const EFI_GUID& G = PartitionGuid;
  // On a little-endian machine the top byte 0x1D is at E[7], so the arguments run from E[7] down
  // to E[0] and print 1D-2C-B0-71-5B-38-25-00.
  const uint8_t* E = reinterpret_cast<const uint8_t*>(&Eui);
  return std::snprintf(Out, Size,
                       "PciRoot(0x%X)/Pci(0x%X,0x%X)/Pci(0x%X,0x%X)/NVMe(0x%X,%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X)/"
                       "HD(%d,GPT,%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X,0x%" PRIX64 ",0x%" PRIX64 ")/%s",
                       0u, 0x1Cu, 4u, 0u, 0u, 1u, E[7], E[6], E[5], E[4], E[3], E[2], E[1], E[0], 1, G.Data1,
                       unsigned(G.Data2), unsigned(G.Data3), G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                       G.Data4[5], G.Data4[6], G.Data4[7], uint64_t(0x800), uint64_t(0x100000),
                       "\\EFI\\BOOT\\BOOTX64.EFI");
}

int SnprintfUsb(char* Out, size_t Size) {
  return std::snprintf(Out, Size, "PciRoot(0x%X)/Pci(0x%X,0x%X)/USB(0x%X,0x%X)/USB(0x%X,0x%X)", 0u, 0x14u, 0u, 3u, 0u,
                       1u, 0u);
}

// Gives PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0).
int SnprintfSata(char* Out, size_t Size) {
  return std::snprintf(Out, Size, "PciRoot(0x%X)/Pci(0x%X,0x%X)/Sata(0x%X,0x%X,0x%X)", 0u, 0x17u, 0u, 0u, 0xFFFFu, 0u);
}

int SnprintfMacIpv4Uri(char* Out, size_t Size) {
  const uint8_t* M = MacAddress;
  return std::snprintf(Out, Size,
                       "PciRoot(0x%X)/Pci(0x%X,0x%X)/MAC(%02X%02X%02X%02X%02X%02X,0x%X)/IPv4(%d.%d.%d.%d)/Uri(%s)", 0u,
                       0x1Fu, 6u, M[0], M[1], M[2], M[3], M[4], M[5], 1u, 192, 168, 0, 10, Ipv4Uri);
}

int SnprintfMacIpv6Uri(char* Out, size_t Size) {
  const uint8_t* M = MacAddress;
  // All eight groups are printed in full, 2001:0DB8:0000 and so on to 0001, while the URI keeps
  // its own short spelling of the address.
  const uint8_t* A = Ipv6Remote;
  return std::snprintf(Out, Size,
                       "PciRoot(0x%X)/Pci(0x%X,0x%X)/MAC(%02X%02X%02X%02X%02X%02X,0x%X)/"
                       "IPv6(%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X)/Uri(%s)",
                       0u, 0x1Fu, 6u, M[0], M[1], M[2], M[3], M[4], M[5], 1u, A[0], A[1], A[2], A[3], A[4], A[5], A[6],
                       A[7], A[8], A[9], A[10], A[11], A[12], A[13], A[14], A[15], Ipv6Uri);
}

// Built on the first call and kept until exit, so the registered benchmarks can hold pointers to
// its elements.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> S = {
      {"NvmeBoot",
       Path({PciRoot(0), Pci(0x1C, 4), Pci(0, 0), Nvme(1, Eui), HardDriveGpt(1, 0x800, 0x100000, PartitionGuid),
             FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")}),
       SnprintfNvmeBoot},
      {"Usb", Path({PciRoot(0), Pci(0x14, 0), Usb(3, 0), Usb(1, 0)}), SnprintfUsb},
      {"Sata", Path({PciRoot(0), Pci(0x17, 0), Sata(0, 0xFFFF, 0)}), SnprintfSata},
      {"MacIpv4Uri", Path({PciRoot(0), Pci(0x1F, 6), Mac(), Ipv4(), Uri(Ipv4Uri)}), SnprintfMacIpv4Uri},
      {"MacIpv6Uri", Path({PciRoot(0), Pci(0x1F, 6), Mac(), Ipv6(), Uri(Ipv6Uri)}), SnprintfMacIpv6Uri},
  };
  return S;
}

// Cuts each UTF-16 unit to one char, which is exact only for ASCII text such as the samples give.
// T must not be null.
std::string Narrow(const CHAR16* T) {
  std::string S;
  for (; *T; ++T) S.push_back(char(*T));
  return S;
}

// A view, not a copy: the bytes must outlive the pointer. FormatDevicePath gets no size, so they
// must also hold an End Entire node to stop the walk.
const EFI_DEVICE_PATH_PROTOCOL* AsPath(const Bytes& P) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data());
}

// The comparison is only fair for identical output.
bool SamplesAgree() {
  // The loop goes on after a mismatch, so one run reports every sample that differs.
  bool Same = true;
  for (const Sample& S : Samples()) {
    CHAR16* T = FormatDevicePath(AsPath(S.PathBytes));
    // A text of 512 characters or more would be cut by snprintf and show up as a mismatch.
    char Buffer[512];
    S.Reference(Buffer, sizeof(Buffer));
    if (T == nullptr || Narrow(T) != Buffer) {
      std::fprintf(stderr, "devpath_bench: texts of %s differ:\n  %s\n  %s\n", S.Name, T ? Narrow(T).c_str() : "(null)",
                   Buffer);
      Same = false;
    }
    PoolFree(T);
  }
  return Same;
}

void ConvertSample(benchmark::State& State, const Sample* S) {
  const auto* P = AsPath(S->PathBytes);
  // PoolCalls runs on across all benchmarks and the earlier check, so only the difference belongs
  // to this run.
  const uint64_t CallsBefore = PoolCalls;
  for (auto _ : State) {
    CHAR16* T = FormatDevicePath(P);
    benchmark::DoNotOptimize(T);
    // Freed inside the timed loop, so the time covers the whole life of the text and memory does
    // not pile up over the iterations.
    PoolFree(T);
  }
  State.counters["pool_calls"] =
      benchmark::Counter(double(PoolCalls - CallsBefore), benchmark::Counter::kAvgIterations);
}

void SnprintfSample(benchmark::State& State, const Sample* S) {
  char Buffer[512];
  for (auto _ : State) {
    benchmark::DoNotOptimize(S->Reference(Buffer, sizeof(Buffer)));
    // Nothing reads Buffer, so this makes the compiler treat its contents as used and keep the
    // writes.
    benchmark::ClobberMemory();
  }
}

// A path of N nodes cycling through the kinds of the boot path.
Bytes LongPath(size_t N) {
  const Bytes Kinds[] = {PciRoot(0), Pci(0x1C, 4), Nvme(1, Eui), HardDriveGpt(1, 0x800, 0x100000, PartitionGuid),
                         FilePath(u"\\EFI")};
  Bytes P;
  // The 5 must equal the number of Kinds. With N = 8 the path holds all five kinds and then the
  // first three again.
  for (size_t i = 0; i < N; ++i) P.insert(P.end(), Kinds[i % 5].begin(), Kinds[i % 5].end());
  // The end node comes on top of the N counted nodes.
  const Bytes E = EndEntire();
  P.insert(P.end(), E.begin(), E.end());
  return P;
}

void PathOfNodes(benchmark::State& State) {
  const size_t Nodes = size_t(State.range(0));
  const Bytes P = LongPath(Nodes);
  const uint64_t CallsBefore = PoolCalls;
  for (auto _ : State) {
    CHAR16* T = FormatDevicePath(AsPath(P));
    benchmark::DoNotOptimize(T);
    PoolFree(T);
  }
  const double Iterations = double(State.iterations());
  // Counting nodes as items makes the reported rate nodes per second: 1,000 iterations over 8
  // nodes are 8,000 items.
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Nodes));
  State.counters["nodes"] = double(Nodes);
  // ConvertPath duplicates every node, a steady cost per node. Growth at least doubles the text
  // buffer, so its share shrinks as paths get longer.
  State.counters["pool_calls_per_node"] = double(PoolCalls - CallsBefore) / Iterations / double(Nodes);
}

}  // namespace

// Registered as Sample/<name>/FormatDevicePath and Sample/<name>/snprintf,
// then Nodes/<count>.
int main(int argc, char** argv) {
  // Runs before anything is registered or timed; exit status 1 means differing texts, 2 an unknown
  // argument.
  if (!SamplesAgree()) return 1;
  // S must stay a reference: &S is used when the benchmarks run, long after this loop, and a copy
  // would be gone by then.
  for (const Sample& S : Samples()) {
    const std::string Name = std::string("Sample/") + S.Name;
    benchmark::RegisterBenchmark((Name + "/FormatDevicePath").c_str(), ConvertSample, &S);
    benchmark::RegisterBenchmark((Name + "/snprintf").c_str(), SnprintfSample, &S);
  }
  // Doubles from 8 to 65,536, which gives 14 sizes.
  benchmark::RegisterBenchmark("Nodes", PathOfNodes)->RangeMultiplier(2)->Range(8, 65536);
  // Removes the library's own flags from argv, so whatever is left for the next check is
  // unrecognised.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
