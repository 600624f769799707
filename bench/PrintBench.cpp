// SPDX-License-Identifier: Apache-2.0
// FormatAscii against the C library's snprintf and {fmt}'s format_to_n with a
// runtime format string, all three producing the same text, side by side in
// one run. bench/print-ratios.sh prints the ratios.
//
// Every case is registered three times, as <case>/FormatAscii,
// <case>/snprintf and <case>/fmt; the program checks once, before timing,
// that the three texts of every case are identical.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "print/Print.h"

namespace {

// Room for the longest case (the 200-character UTF-16 string).
constexpr size_t BufferSize = 256;

// Values are laundered through DoNotOptimize so no side sees constants.
template <typename T>
T Opaque(T Value) {
  benchmark::DoNotOptimize(Value);
  return Value;
}

// {fmt} into a fixed buffer, cut like the others, zero-terminated.
template <typename... T>
void Fmt(char* Buffer, const char* Format, const T&... Args) {
  auto R = fmt::format_to_n(Buffer, BufferSize - 1, fmt::runtime(Format), Args...);
  *R.out = 0;
}

template <typename Writer>
void Run(benchmark::State& State, Writer Write) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    Write(Buffer);
    benchmark::DoNotOptimize(Buffer);
    benchmark::ClobberMemory();
  }
}

bool Same = true;

// Checks that the three writers give the same text, then registers them.
// Each writer is its own type, so the timing loop calls it directly.
template <typename Ours, typename Snprintf, typename Fmt>
void AddCase(const char* Name, Ours O, Snprintf S, Fmt F) {
  char A[BufferSize], B[BufferSize], C[BufferSize];
  O(A);
  S(B);
  F(C);
  if (std::strcmp(A, B) != 0 || std::strcmp(A, C) != 0) {
    std::fprintf(stderr, "print_bench: texts of %s differ:\n  FormatAscii %s\n  snprintf    %s\n  fmt         %s\n",
                 Name, A, B, C);
    Same = false;
  }
  const std::string N(Name);
  benchmark::RegisterBenchmark((N + "/FormatAscii").c_str(), [O](benchmark::State& St) { Run(St, O); });
  benchmark::RegisterBenchmark((N + "/snprintf").c_str(), [S](benchmark::State& St) { Run(St, S); });
  benchmark::RegisterBenchmark((N + "/fmt").c_str(), [F](benchmark::State& St) { Run(St, F); });
}

constexpr EFI_GUID Guid = EfiNvmExpressPassThruProtocolGuid;
const char* const Text = "Samsung SSD 990 PRO 2TB";
const char* const Eui = "00-25-38-5B-21-B0-12-34";

// UTF-16 strings of 8, 40 and 200 characters ("%s"), and the same texts in
// 8 bits for snprintf and {fmt}.
template <size_t N>
struct WideText {
  char Narrow[N + 1];
  CHAR16 Wide[N + 1];
  constexpr WideText() : Narrow(), Wide() {
    constexpr char Pattern[] = "\\EFI\\BOOT\\BOOTX64.EFI Samsung SSD 990 PRO ";
    for (size_t i = 0; i < N; ++i) {
      Narrow[i] = Pattern[i % (sizeof(Pattern) - 1)];
      Wide[i] = CHAR16(Narrow[i]);
    }
  }
};
constexpr WideText<8> Wide8;
constexpr WideText<40> Wide40;
constexpr WideText<200> Wide200;

// The fields of the fourteen-field line.
struct NetFields {
  unsigned Dev, Fn;
  unsigned Mac[6];
  unsigned IfType;
  int Ip[4];
  int Vlan;
};
constexpr NetFields Net = {0x1F, 6, {0x00, 0x1B, 0x21, 0xA0, 0xB0, 0xC1}, 1, {192, 168, 0, 10}, 100};

void AddCases() {
  AddCase(
      "Decimal", [](char* B) { FormatAscii(B, BufferSize, "%d", Opaque(1234567)); },
      [](char* B) { std::snprintf(B, BufferSize, "%d", Opaque(1234567)); },
      [](char* B) { Fmt(B, "{}", Opaque(1234567)); });
  AddCase(
      "NegativeWidth", [](char* B) { FormatAscii(B, BufferSize, "%12d", Opaque(-4242)); },
      [](char* B) { std::snprintf(B, BufferSize, "%12d", Opaque(-4242)); },
      [](char* B) { Fmt(B, "{:12}", Opaque(-4242)); });
  AddCase(
      "Unsigned64", [](char* B) { FormatAscii(B, BufferSize, "%lu", Opaque(UINT64(18446744073709551615ULL))); },
      [](char* B) { std::snprintf(B, BufferSize, "%llu", Opaque(18446744073709551615ULL)); },
      [](char* B) { Fmt(B, "{}", Opaque(uint64_t(18446744073709551615ULL))); });
  AddCase(
      "HexZeroFill", [](char* B) { FormatAscii(B, BufferSize, "%016lx", Opaque(UINT64(0xFD0000ABCULL))); },
      [](char* B) { std::snprintf(B, BufferSize, "%016llX", Opaque(0xFD0000ABCULL)); },
      [](char* B) { Fmt(B, "{:016X}", Opaque(uint64_t(0xFD0000ABCULL))); });
  AddCase(
      "String", [](char* B) { FormatAscii(B, BufferSize, "%a", Opaque(Text)); },
      [](char* B) { std::snprintf(B, BufferSize, "%s", Opaque(Text)); }, [](char* B) { Fmt(B, "{}", Opaque(Text)); });
  AddCase(
      "Utf16String8", [](char* B) { FormatAscii(B, BufferSize, "%s", Opaque(Wide8.Wide)); },
      [](char* B) { std::snprintf(B, BufferSize, "%s", Opaque(Wide8.Narrow)); },
      [](char* B) { Fmt(B, "{}", Opaque(Wide8.Narrow)); });
  AddCase(
      "Utf16String40", [](char* B) { FormatAscii(B, BufferSize, "%s", Opaque(Wide40.Wide)); },
      [](char* B) { std::snprintf(B, BufferSize, "%s", Opaque(Wide40.Narrow)); },
      [](char* B) { Fmt(B, "{}", Opaque(Wide40.Narrow)); });
  AddCase(
      "Utf16String200", [](char* B) { FormatAscii(B, BufferSize, "%s", Opaque(Wide200.Wide)); },
      [](char* B) { std::snprintf(B, BufferSize, "%s", Opaque(Wide200.Narrow)); },
      [](char* B) { Fmt(B, "{}", Opaque(Wide200.Narrow)); });
  AddCase(
      "Guid", [](char* B) { FormatAscii(B, BufferSize, "VenHw(%g)", Opaque(&Guid)); },
      [](char* B) {
        const EFI_GUID* G = Opaque(&Guid);
        std::snprintf(B, BufferSize, "VenHw(%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)", G->Data1, G->Data2,
                      G->Data3, G->Data4[0], G->Data4[1], G->Data4[2], G->Data4[3], G->Data4[4], G->Data4[5],
                      G->Data4[6], G->Data4[7]);
      },
      [](char* B) {
        const EFI_GUID* G = Opaque(&Guid);
        Fmt(B, "VenHw({:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X})", G->Data1, G->Data2,
            G->Data3, G->Data4[0], G->Data4[1], G->Data4[2], G->Data4[3], G->Data4[4], G->Data4[5], G->Data4[6],
            G->Data4[7]);
      });
  AddCase(
      "DevicePathLine",
      [](char* B) {
        FormatAscii(B, BufferSize, "PciRoot(0x%x)/Pci(0x%x,0x%x)/NVMe(0x%x,%a)", Opaque(0u), Opaque(0x1Cu), Opaque(4u),
                    Opaque(1u), Opaque(Eui));
      },
      [](char* B) {
        std::snprintf(B, BufferSize, "PciRoot(0x%X)/Pci(0x%X,0x%X)/NVMe(0x%X,%s)", Opaque(0u), Opaque(0x1Cu),
                      Opaque(4u), Opaque(1u), Opaque(Eui));
      },
      [](char* B) {
        Fmt(B, "PciRoot(0x{:X})/Pci(0x{:X},0x{:X})/NVMe(0x{:X},{})", Opaque(0u), Opaque(0x1Cu), Opaque(4u), Opaque(1u),
            Opaque(Eui));
      });
  // Fourteen fields, most of them two hexadecimal digits, as in a
  // network boot path.
  AddCase(
      "FourteenFields",
      [](char* B) {
        const NetFields V = Opaque(Net);
        FormatAscii(B, BufferSize, "Pci(0x%x,0x%x)/MAC(%02x%02x%02x%02x%02x%02x,0x%x)/IPv4(%d.%d.%d.%d)/Vlan(%d)",
                    V.Dev, V.Fn, V.Mac[0], V.Mac[1], V.Mac[2], V.Mac[3], V.Mac[4], V.Mac[5], V.IfType, V.Ip[0], V.Ip[1],
                    V.Ip[2], V.Ip[3], V.Vlan);
      },
      [](char* B) {
        const NetFields V = Opaque(Net);
        std::snprintf(B, BufferSize, "Pci(0x%X,0x%X)/MAC(%02X%02X%02X%02X%02X%02X,0x%X)/IPv4(%d.%d.%d.%d)/Vlan(%d)",
                      V.Dev, V.Fn, V.Mac[0], V.Mac[1], V.Mac[2], V.Mac[3], V.Mac[4], V.Mac[5], V.IfType, V.Ip[0],
                      V.Ip[1], V.Ip[2], V.Ip[3], V.Vlan);
      },
      [](char* B) {
        const NetFields V = Opaque(Net);
        Fmt(B, "Pci(0x{:X},0x{:X})/MAC({:02X}{:02X}{:02X}{:02X}{:02X}{:02X},0x{:X})/IPv4({}.{}.{}.{})/Vlan({})", V.Dev,
            V.Fn, V.Mac[0], V.Mac[1], V.Mac[2], V.Mac[3], V.Mac[4], V.Mac[5], V.IfType, V.Ip[0], V.Ip[1], V.Ip[2],
            V.Ip[3], V.Vlan);
      });
}

}  // namespace

int main(int argc, char** argv) try {
  AddCases();
  if (!Same) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
} catch (const std::exception& E) {
  std::fprintf(stderr, "print_bench: %s\n", E.what());
  return 1;
}
