// SPDX-License-Identifier: Apache-2.0
#include "sim/scenario/BoardFacts.h"

#include <cstdio>
#include <span>

#include "sim/hardware/PchLayout.h"
#include "sim/hardware/RegisterNames.h"

namespace sim {

namespace L = pch_layout;

namespace {

// Root ports of a series-2 PCH: its first three PCIe controllers.
constexpr unsigned Series2RootPorts = 12;
constexpr uint16_t Series1Family = 0x4380;

}  // namespace

std::string PciText(unsigned Bus, unsigned Device, unsigned Function) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%X:%02X.%X", Bus, Device, Function);
  return Text;
}

// Works in two passes: the path is first cut into nodes until the end-of-path node, then
// neighbouring nodes are compared. A path that never reaches that node yields no port, even if a
// matching pair came before the break.
UpstreamPort FindUpstreamPort(const std::vector<uint8_t>& Path, unsigned Device, unsigned Function) {
  struct Node {
    uint8_t Type, SubType;
    size_t Offset, Length;
  };
  std::vector<Node> Nodes;
  bool Ended = false;
  for (size_t At = 0; At + 4 <= Path.size();) {
    const Node N{Path[At], Path[At + 1], At, size_t(Path[At + 2] | Path[At + 3] << 8)};
    // A length below the 4-byte header could keep At from advancing, and one past the end would
    // let the later reads leave the buffer. Stopping here leaves Ended false.
    if (N.Length < 4 || At + N.Length > Path.size()) break;
    Nodes.push_back(N);
    if (N.Type == 0x7F && N.SubType == 0xFF) {
      Ended = true;
      break;
    }
    At += N.Length;
  }
  // Six bytes are the 4-byte header, the function at offset 4 and the device at offset 5.
  auto IsPci = [&](const Node& N) { return N.Type == 0x01 && N.SubType == 0x01 && N.Length >= 6; };
  UpstreamPort U;
  if (!Ended) {
    U.Why = "its device path is not well formed";
    return U;
  }
  std::string Chain;
  for (size_t Current = 0; Current + 1 < Nodes.size(); ++Current) {
    const Node& C = Nodes[Current];
    const Node& Next = Nodes[Current + 1];
    // Chain takes in Current before the comparison, so on a match it ends with the port itself:
    // nodes 1D.1, 00.0 and then the controller give "0:1D.1/00.0".
    if (IsPci(C)) {
      char Text[16];
      std::snprintf(Text, sizeof Text, "%02X.%X", Path[C.Offset + 5], Path[C.Offset + 4]);
      Chain += Chain.empty() ? std::string("0:") + Text : std::string("/") + Text;
    }
    if (IsPci(C) && IsPci(Next) && Path[Next.Offset + 5] == Device && Path[Next.Offset + 4] == Function) {
      U.Found = true;
      U.Where = Chain;
      U.Device = Path[C.Offset + 5];
      U.Function = Path[C.Offset + 4];
      return U;
    }
  }
  U.Why = "no PCI node above its own in its device path";
  return U;
}

unsigned RootPortCount(uint16_t PchDeviceId) {
  if (L::IsSeries2(PchDeviceId)) return Series2RootPorts;
  if ((PchDeviceId & L::DeviceIdFamilyMask) == Series1Family) return L::RootPorts;
  return 0;
}

RootPortPlace RootPortAt(unsigned Number, uint32_t Config) {
  // Number must be at least 1: 0 would wrap to a huge index, and the row lookup has no bound
  // check. RootPort in Explain.cpp filters both ends first.
  const unsigned Index = Number - 1;
  const L::PcieControllerLayout& Row = L::PcieControllerRows[Index / L::RootPortsPerController];
  RootPortPlace P;
  P.Device = Row.PciDevice;
  P.Function = (Config >> (L::PortConfigFieldBits * (Index - Row.FirstRootPort))) & 0x7;
  P.Config = Config;
  return P;
}

RootPortPlace RootPortAt(unsigned Number, const std::map<unsigned, uint32_t>& PortConfig) {
  // The map is keyed by controller counted from 0, so ports 1 up to RootPortsPerController all
  // look up key 0.
  const auto It = PortConfig.find((Number - 1) / L::RootPortsPerController);
  return RootPortAt(Number, It == PortConfig.end() ? L::PortConfigReset : It->second);
}

std::string PadProblem(uint16_t PchDeviceId, uint32_t Pad) {
  const uint8_t Chipset = PadChipsetId(PchDeviceId);
  if (((Pad >> 24) & 0xF) != Chipset)
    return "chipset id " + std::to_string((Pad >> 24) & 0xF) + ", this PCH's pads carry " + std::to_string(Chipset);
  const bool B = L::IsSeries2(PchDeviceId);
  const std::span<const L::GpioGroupLayout> Table =
      B ? std::span<const L::GpioGroupLayout>(L::GroupsB) : std::span<const L::GpioGroupLayout>(L::GroupsA);
  const unsigned Group = L::PadGroupIndex(Pad);
  // The group is checked before it indexes Table, and the pad number only against that group's own
  // count.
  if (Group >= Table.size())
    return "no group " + std::to_string(Group) + ", the PCH has " + std::to_string(Table.size());
  if (L::PadNumber(Pad) >= Table[Group].PadCount)
    return "group " + std::to_string(Group) + " has " + std::to_string(Table[Group].PadCount) + " pads";
  return {};
}

}  // namespace sim
