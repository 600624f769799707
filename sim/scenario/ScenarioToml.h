// Scenario files in TOML, as platform engineers write them for portpolicy-sim.
//
//   name, description
//   [pch]          device_id, port_config = [6 register values]
//   [pch.sideband] present, busy_before_start, busy_after_start,
//                  completion_status, fail_messages = [numbers], fail_status
//   [tokens]       database (false: no configuration database at all),
//                  root_port_1 (440), root_port_2 (441), clear_pad (442),
//                  set_pad (443)
//   [setup]        present, size, feature_setting (byte 2439), pad_level
//                  (byte 57), bytes = { "offset" = value }
//   [[pad]]        id, dw0, ownership, host_owned, tx_lock, config_lock
//   [[controller]] name, segment, bus, device, function, ports = [[d, f], ...]
//                  or device_path = "PciRoot(0x0)/Pci(0x1D,0x1)/..." (the
//                  text form, as devpath-text prints it) or "hex bytes",
//                  pci_io, device_path_protocol,
//                  install = "before-start" | "after-start" | "batched"
//   [controller.drive] current, saved, supported, saveable, omit_value,
//                  timeout, passthru_status, status_code_type, status_code,
//                  fault_on = "every" | "get" | "set"
//   [[fail_call]]  service, call, status
//   [expect]       sideband_messages
//   [[expect.drive]] controller, commands = ["GetFeatures", ...], current, saved
//   [[expect.pad]] id, level, dw0, tx_lock, config_lock
//
// Statuses are written as their UEFI names ("EFI_DEVICE_ERROR") or numbers.
// Unknown keys are errors, so that a misspelt key never goes unnoticed, and
// so is whatever the run could not honour: a file without any key; a pad the
// PCH series' group table lacks, or the same pad (group and pad number) in
// two [[pad]] tables; a Setup byte whose key is not a plain decimal or 0x
// hexadecimal offset, or that lies at or past the variable's size; a
// device_path that is not well formed within its bytes (every node at least
// its 4-byte header and inside the bytes, ending with the end node 7F FF 04
// 00 and nothing after it); a [[fail_call]] service the simulated firmware
// lacks or that returns no status (Firmware::KindOfService), or the same
// call of a service failed twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/scenario/Scenario.h"

namespace sim {

struct ScenarioError {
  std::string File;
  uint32_t Line = 0;  // 0 when the error has no place in the file
  uint32_t Column = 0;
  std::string Key;  // dotted path, "controller[1].drive.timeout"
  std::string Message;
  // "file:line:column: key: message"
  std::string Text() const;
};

// Text to a scenario, or nothing with the first error in *Error. Never
// throws: every problem of the text, however hostile, is an error.
std::optional<Scenario> ParseScenario(std::string_view Text, const std::string& File, ScenarioError* Error);
// A scenario file of at most MaxScenarioFileBytes; a directory, an
// unreadable or empty file, or a larger one is an error (Line 0).
inline constexpr uint64_t MaxScenarioFileBytes = 8u << 20;
std::optional<Scenario> LoadScenarioFile(const std::string& Path, ScenarioError* Error);

// EFI_STATUS by its UEFI name ("EFI_TIMEOUT", "EFI_WARN_STALE_DATA"), or null.
std::optional<EFI_STATUS> StatusByName(std::string_view Name);

}  // namespace sim
