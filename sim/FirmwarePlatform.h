// Building blocks for simulated platforms on top of sim::Firmware: NVMe
// controllers as the PCI bus driver and the NVMe driver leave them, device
// paths given by their PCI nodes, and a small built-in platform that
// portpolicy-sim and tests start the driver on.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/Firmware.h"

namespace sim {

// Size in bytes of the platform's "Setup" variable.
inline constexpr UINTN SetupVariableSize = 2642;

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

// The small built-in platform: the configuration database with tokens 440 to
// 443 set to 0, a zero-filled "Setup" variable, and one NVMe controller at
// bus 1, device 0, function 0 below the root port at device 0x1C, function 0
// (PciRoot(0)/Pci(0x1C,0x0)/Pci(0x0,0x0)), without its pass-thru yet.
Controller BuildSmallPlatform(Firmware& Fw);

// Starts the driver on the small platform and lets the NVMe driver install
// the controller's pass-thru instance afterwards, as a boot would. Returns
// the entry point's status.
EFI_STATUS RunOnSmallPlatform(Firmware& Fw, ImageEntryPoint Entry);

}  // namespace sim
