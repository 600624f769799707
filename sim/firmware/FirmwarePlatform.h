// SPDX-License-Identifier: Apache-2.0
// Building blocks for simulated platforms on top of sim::Firmware: NVMe
// controllers as the PCI bus driver and the NVMe driver leave them, device
// paths given by their PCI nodes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/firmware/Firmware.h"

namespace sim {

// The bytes of a device path PciRoot(RootUid)/Pci(D,F)/.../End, one PCI node
// per (device, function) pair, in order from the root down.
std::vector<uint8_t> PciDevicePath(const std::vector<std::pair<uint8_t, uint8_t>>& DeviceFunctions,
                                   uint32_t RootUid = 0);

struct ControllerLayout {
  PciLocation Location;
  std::vector<uint8_t> DevicePath;  // bytes, end node included
  bool WithPciIo = true;
  bool WithDevicePath = true;
};

// A controller handle and the instances installed on it (null when absent).
struct Controller {
  EFI_HANDLE Handle = nullptr;
  PciIoInstance* PciIo = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr;
  PassThruInstance* PassThru = nullptr;
};

// The PCI bus driver's part: a new handle with the device path and the PCI
// I/O protocol that Layout asks for (a controller with neither gets a handle
// with no protocol only once the pass-thru is installed).
Controller AddController(Firmware& Fw, const ControllerLayout& Layout);
// The NVMe driver's part: an NVM Express Pass Thru instance installed on the
// controller's handle (a new handle if it has none yet). The installation
// signals the registered events.
PassThruInstance& InstallPassThru(Firmware& Fw, Controller& C);

}  // namespace sim
