// FormatAscii against the C library's snprintf, each pair producing the same
// text, side by side in one run. bench/print-ratios.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "print/Print.h"

namespace {

constexpr size_t BufferSize = 128;

// Values are laundered through DoNotOptimize so neither side sees constants.
template <typename T>
T Opaque(T Value) {
  benchmark::DoNotOptimize(Value);
  return Value;
}

void Decimal_FormatAscii(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    FormatAscii(Buffer, BufferSize, "%d", Opaque(1234567));
    benchmark::DoNotOptimize(Buffer);
  }
}
void Decimal_snprintf(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    std::snprintf(Buffer, BufferSize, "%d", Opaque(1234567));
    benchmark::DoNotOptimize(Buffer);
  }
}

void NegativeWidth_FormatAscii(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    FormatAscii(Buffer, BufferSize, "%12d", Opaque(-4242));
    benchmark::DoNotOptimize(Buffer);
  }
}
void NegativeWidth_snprintf(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    std::snprintf(Buffer, BufferSize, "%12d", Opaque(-4242));
    benchmark::DoNotOptimize(Buffer);
  }
}

void HexZeroFill_FormatAscii(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    FormatAscii(Buffer, BufferSize, "%016lx", Opaque(UINT64(0xFD0000ABCULL)));
    benchmark::DoNotOptimize(Buffer);
  }
}
void HexZeroFill_snprintf(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    std::snprintf(Buffer, BufferSize, "%016llX", Opaque(0xFD0000ABCULL));
    benchmark::DoNotOptimize(Buffer);
  }
}

const char* const Text = "Samsung SSD 990 PRO 2TB";

void String_FormatAscii(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    FormatAscii(Buffer, BufferSize, "%a", Opaque(Text));
    benchmark::DoNotOptimize(Buffer);
  }
}
void String_snprintf(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    std::snprintf(Buffer, BufferSize, "%s", Opaque(Text));
    benchmark::DoNotOptimize(Buffer);
  }
}

constexpr EFI_GUID Guid = EfiNvmExpressPassThruProtocolGuid;

void Guid_FormatAscii(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    FormatAscii(Buffer, BufferSize, "VenHw(%g)", Opaque(&Guid));
    benchmark::DoNotOptimize(Buffer);
  }
}
void Guid_snprintf(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    const EFI_GUID* G = Opaque(&Guid);
    std::snprintf(Buffer, BufferSize, "VenHw(%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)", G->Data1,
                  G->Data2, G->Data3, G->Data4[0], G->Data4[1], G->Data4[2], G->Data4[3], G->Data4[4],
                  G->Data4[5], G->Data4[6], G->Data4[7]);
    benchmark::DoNotOptimize(Buffer);
  }
}

void DevicePathLine_FormatAscii(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    FormatAscii(Buffer, BufferSize, "PciRoot(0x%x)/Pci(0x%x,0x%x)/NVMe(0x%x,%a)", Opaque(0u), Opaque(0x1Cu),
                Opaque(4u), Opaque(1u), Opaque("00-25-38-5B-21-B0-12-34"));
    benchmark::DoNotOptimize(Buffer);
  }
}
void DevicePathLine_snprintf(benchmark::State& State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    std::snprintf(Buffer, BufferSize, "PciRoot(0x%X)/Pci(0x%X,0x%X)/NVMe(0x%X,%s)", Opaque(0u), Opaque(0x1Cu),
                  Opaque(4u), Opaque(1u), Opaque("00-25-38-5B-21-B0-12-34"));
    benchmark::DoNotOptimize(Buffer);
  }
}

// Verifies the pairs once before timing anything.
bool PairsAgree() {
  char A[BufferSize], B[BufferSize];
  const EFI_GUID* G = &Guid;
  FormatAscii(A, BufferSize, "%d|%12d|%016lx|%a", 1234567, -4242, UINT64(0xFD0000ABCULL), Text);
  std::snprintf(B, BufferSize, "%d|%12d|%016llX|%s", 1234567, -4242, 0xFD0000ABCULL, Text);
  bool Same = std::strcmp(A, B) == 0;
  FormatAscii(A, BufferSize, "VenHw(%g)", G);
  std::snprintf(B, BufferSize, "VenHw(%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)", G->Data1, G->Data2,
                G->Data3, G->Data4[0], G->Data4[1], G->Data4[2], G->Data4[3], G->Data4[4], G->Data4[5],
                G->Data4[6], G->Data4[7]);
  Same = Same && std::strcmp(A, B) == 0;
  FormatAscii(A, BufferSize, "PciRoot(0x%x)/Pci(0x%x,0x%x)/NVMe(0x%x,%a)", 0u, 0x1Cu, 4u, 1u, "00-25");
  std::snprintf(B, BufferSize, "PciRoot(0x%X)/Pci(0x%X,0x%X)/NVMe(0x%X,%s)", 0u, 0x1Cu, 4u, 1u, "00-25");
  Same = Same && std::strcmp(A, B) == 0;
  return Same;
}

}  // namespace

// Registered in pairs: <case>_FormatAscii then <case>_snprintf.
BENCHMARK(Decimal_FormatAscii);
BENCHMARK(Decimal_snprintf);
BENCHMARK(NegativeWidth_FormatAscii);
BENCHMARK(NegativeWidth_snprintf);
BENCHMARK(HexZeroFill_FormatAscii);
BENCHMARK(HexZeroFill_snprintf);
BENCHMARK(String_FormatAscii);
BENCHMARK(String_snprintf);
BENCHMARK(Guid_FormatAscii);
BENCHMARK(Guid_snprintf);
BENCHMARK(DevicePathLine_FormatAscii);
BENCHMARK(DevicePathLine_snprintf);

int main(int argc, char** argv) {
  if (!PairsAgree()) {
    std::fprintf(stderr, "print_bench: FormatAscii and snprintf texts differ\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
