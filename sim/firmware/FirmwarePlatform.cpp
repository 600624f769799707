// SPDX-License-Identifier: Apache-2.0
#include "sim/firmware/FirmwarePlatform.h"

namespace sim {

namespace {
void AppendNode(std::vector<uint8_t>& Path, uint8_t Type, uint8_t SubType, const std::vector<uint8_t>& Body) {
  // The length counts the four header bytes too and is stored low byte first: a PCI node with its
  // two-byte body gets 6, written 06 00.
  const size_t Length = 4 + Body.size();
  Path.push_back(Type);
  Path.push_back(SubType);
  Path.push_back(uint8_t(Length & 0xFF));
  Path.push_back(uint8_t(Length >> 8));
  Path.insert(Path.end(), Body.begin(), Body.end());
}
}  // namespace

std::vector<uint8_t> PciDevicePath(const std::vector<std::pair<uint8_t, uint8_t>>& DeviceFunctions, uint32_t RootUid) {
  std::vector<uint8_t> Path;
  // ACPI device path, HID PNP0A03 in its EISA form, then the UID.
  const uint32_t Hid = 0x0A0341D0;
  std::vector<uint8_t> Acpi;
  // Shifting emits the low byte first on any host, so Hid becomes D0 41 03 0A; both values make an
  // 8-byte body.
  for (uint32_t Value : {Hid, RootUid})
    for (int i = 0; i < 4; ++i) Acpi.push_back(uint8_t(Value >> (8 * i)));
  AppendNode(Path, ACPI_DEVICE_PATH, 0x01, Acpi);
  // The PCI node holds the function number first, then the device number.
  for (auto [Device, Function] : DeviceFunctions) AppendNode(Path, HARDWARE_DEVICE_PATH, HW_PCI_DP, {Function, Device});
  AppendNode(Path, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {});
  return Path;
}

Controller AddController(Firmware& Fw, const ControllerLayout& Layout) {
  Controller C;
  if (Layout.WithDevicePath) {
    C.DevicePath = Fw.NewDevicePath(Layout.DevicePath);
    Fw.InstallProtocol(&C.Handle, EfiDevicePathProtocolGuid, C.DevicePath);
  }
  if (Layout.WithPciIo) {
    C.PciIo = &Fw.NewPciIo(Layout.Location);
    // Uses the same C.Handle as the device path install, so both protocols share one handle;
    // without a device path it is still null here and this install creates it.
    Fw.InstallProtocol(&C.Handle, EfiPciIoProtocolGuid, &C.PciIo->Protocol);
  }
  return C;
}

PassThruInstance& InstallPassThru(Firmware& Fw, Controller& C) {
  C.PassThru = &Fw.NewPassThru();
  // C.PassThru is set before this call because installing signals the registered events.
  Fw.InstallProtocol(&C.Handle, EfiNvmExpressPassThruProtocolGuid, &C.PassThru->Protocol);
  return *C.PassThru;
}

}  // namespace sim
