// SPDX-License-Identifier: Apache-2.0
// FindUpstreamPciNode on well-formed and malformed device paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "policy/Policy.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles UEFI device paths as raw bytes and checks which PCI node the lookup reports above a
// given controller. Node serialises a single node, the small builders after it wrap fixed kinds,
// and Path joins the pieces into the buffer handed to FindUpstreamPciNode. The table test runs its
// rows through one loop that compares the status and both outputs, which are preloaded so that a
// stray write shows.
Bytes Node(uint8_t Type, uint8_t SubType, const Bytes& Body, int Length = -1) {
  // With the default Length the field is the 4-byte header plus the body, so Pci's two body bytes
  // give 6. An explicit Length changes the field alone: Node(0x01, 0x01, {}, 3) still emits four
  // bytes but claims three, which is how malformed rows are made.
  const uint16_t L = Length < 0 ? uint16_t(4 + Body.size()) : uint16_t(Length);
  Bytes Out = {Type, SubType, uint8_t(L & 0xFF), uint8_t(L >> 8)};
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}
Bytes Root() { return Node(0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
// Function comes before device in a PCI node's body, the reverse of the parameters: Pci(0x1C, 4)
// becomes 01 01 06 00 04 1C.
Bytes Pci(uint8_t Device, uint8_t Function) { return Node(0x01, 0x01, {Function, Device}); }
Bytes End() { return Node(0x7F, 0xFF, {}); }
Bytes EndInstance() { return Node(0x7F, 0x01, {}); }
Bytes Path(std::initializer_list<Bytes> Nodes) {
  Bytes Out;
  for (const Bytes& N : Nodes) Out.insert(Out.end(), N.begin(), N.end());
  return Out;
}

struct Case {
  const char* Name;
  Bytes Path;
  uint8_t Device, Function;  // the controller's
  EFI_STATUS Status;
  // Compared when Status is EFI_SUCCESS; in the other rows these go unused, since the outputs must
  // then keep their preset values.
  UINTN UpDevice, UpFunction;
};

// The rows pin down the pairing rule: a PCI node counts as upstream when the node right after it
// is a PCI node with the controller's numbers, and the first such pair wins. With 1B.0, 0.0, 1.0,
// 0.0 and controller 0.0, the pair 1B.0, 0.0 matches before 1.0, 0.0.
TEST(FindUpstreamPciNode, Paths) {
  // clang-format off
  const Case Cases[] = {
      {"below a root port", Path({Root(), Pci(0x1C, 4), Pci(0, 0), End()}), 0, 0, EFI_SUCCESS, 0x1C, 4},
      {"below device 6 function 0", Path({Root(), Pci(6, 0), Pci(0, 0), End()}), 0, 0, EFI_SUCCESS, 6, 0},
      {"directly on the root bus", Path({Root(), Pci(0, 0), End()}), 0, 0, EFI_NOT_FOUND, 0, 0},
      {"end node alone", End(), 0, 0, EFI_NOT_FOUND, 0, 0},
      {"controller numbers nowhere in the path", Path({Root(), Pci(0x1C, 0), Pci(0, 0), End()}), 1, 0, EFI_NOT_FOUND,
       0, 0},
      {"behind a switch: its own numbers decide",
       Path({Root(), Pci(0x1D, 0), Pci(0, 0), Pci(2, 0), Pci(0, 1), End()}), 0, 1, EFI_SUCCESS, 2, 0},
      {"switch upstream port at 0.0 like the controller: the root port wins",
       Path({Root(), Pci(0x1B, 0), Pci(0, 0), Pci(1, 0), Pci(0, 0), End()}), 0, 0, EFI_SUCCESS, 0x1B, 0},
      {"end-of-instance node is walked over",
       Path({Root(), Pci(0x1C, 0), EndInstance(), Root(), Pci(6, 0), Pci(0, 0), End()}), 0, 0, EFI_SUCCESS, 6, 0},
      {"end-of-instance node between the pair breaks it",
       Path({Root(), Pci(0x1C, 0), EndInstance(), Pci(0, 0), End()}), 0, 0, EFI_NOT_FOUND, 0, 0},
      {"a non-PCI node between the pair breaks it",
       Path({Root(), Pci(0x1C, 0), Node(0x01, 0x04, Bytes(16, 0)), Pci(0, 0), End()}), 0, 0, EFI_NOT_FOUND, 0, 0},
      {"only device and function are compared: same numbers as upstream",
       Path({Root(), Pci(3, 0), Pci(3, 0), End()}), 3, 0, EFI_SUCCESS, 3, 0},
      // Malformed paths.
      {"zero-length first node", Path({Node(0x02, 0x01, {}, 0), End()}), 0, 0, EFI_NOT_FOUND, 0, 0},
      {"zero-length node in the walk", Path({Root(), Pci(0x1C, 0), Node(0x01, 0x01, {}, 0), End()}), 0, 0,
       EFI_NOT_FOUND, 0, 0},
      {"node shorter than its header", Path({Root(), Node(0x01, 0x01, {}, 3), Pci(0, 0), End()}), 0, 0,
       EFI_NOT_FOUND, 0, 0},
      // A PCI node of 4 bytes holds no numbers: bytes 4 and 5 belong to the
      // end node that follows (0x7F, 0xFF) and must not be read as function
      // 0x7F, device 0xFF.
      {"PCI node without its numbers is not compared",
       Path({Root(), Pci(0x1C, 0), Node(0x01, 0x01, {}, 4), End()}), 0xFF, 0x7F, EFI_NOT_FOUND, 0, 0},
      {"PCI node without its numbers is no upstream port",
       Path({Root(), Node(0x01, 0x01, {}, 4), Node(0x7F, 0x7F, {}), Pci(0, 0), End()}), 0x7F, 0x7F, EFI_NOT_FOUND,
       0, 0},
      // A length of 256 bytes or more: the walk steps over the whole node,
      // high byte of the length included (300 = 0x012C; 0x2C alone lands in
      // the vendor data, all zeros).
      {"300-byte vendor node before the PCI nodes",
       Path({Root(), Node(0x01, 0x04, Bytes(296, 0)), Pci(0x1C, 2), Pci(0, 0), End()}), 0, 0, EFI_SUCCESS, 0x1C, 2},
      {"PCI nodes behind a 256-byte node",
       Path({Root(), Node(0x03, 0x0A, Bytes(252, 0x01)), Pci(6, 0), Pci(0, 0), End()}), 0, 0, EFI_SUCCESS, 6, 0},
      {"longer PCI node is still a PCI node", Path({Root(), Node(0x01, 0x01, {0, 0x1C, 0xAA, 0xBB}), Pci(0, 0), End()}),
       0, 0, EFI_SUCCESS, 0x1C, 0},
  };
  // clang-format on
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // An exact-size heap copy, so that a read past the path's last byte is
    // caught by the address sanitizer.
    std::vector<uint8_t> Copy(C.Path);
    // Two different presets, both too large for the one-byte numbers in a path, so an untouched
    // output cannot pass for a written one, nor one output for the other.
    UINTN Device = 0xAAAA;
    UINTN Function = 0xBBBB;
    EXPECT_EQ(FindUpstreamPciNode(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Copy.data()), &Device, &Function,
                                  C.Device, C.Function),
              C.Status);
    EXPECT_EQ(Device, C.Status == EFI_SUCCESS ? C.UpDevice : 0xAAAA);
    EXPECT_EQ(Function, C.Status == EFI_SUCCESS ? C.UpFunction : 0xBBBB);
  }
}

TEST(FindUpstreamPciNode, NullArgumentsWriteNothing) {
  const Bytes P = Path({Root(), Pci(0x1C, 0), Pci(0, 0), End()});
  const auto* Dp = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data());
  // A successful lookup on this path would write 0x1C and 0, so 7 in both shows that the rejected
  // calls wrote nothing, even through the pointer that was valid.
  UINTN Device = 7;
  UINTN Function = 7;
  EXPECT_EQ(FindUpstreamPciNode(nullptr, &Device, &Function, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindUpstreamPciNode(Dp, nullptr, &Function, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(FindUpstreamPciNode(Dp, &Device, nullptr, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Device, 7u);
  EXPECT_EQ(Function, 7u);
}

}  // namespace
