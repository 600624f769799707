// SPDX-License-Identifier: Apache-2.0
// What the driver and the platform agree on, as the simulated platform
// provides it: the configuration database tokens and the "Setup" variable
// with the bytes the driver reads. Scenarios, the simulated firmware and the
// tests name these instead of writing the numbers out.
#pragma once

#include <cstddef>

#include "platform/Uefi.h"

namespace sim::contract {

// Configuration database tokens.
inline constexpr UINTN TokenRootPort1 = 440;  // 8 bits: PCH root-port number counted from 1, 0 = none
inline constexpr UINTN TokenRootPort2 = 441;  // 8 bits: the same for a second port
inline constexpr UINTN TokenClearPad = 442;   // 32 bits: pad driven high when FeatureSetting is 0; 0 = none
inline constexpr UINTN TokenSetPad = 443;     // 32 bits: pad driven to PadLevelSetting otherwise; 0 = none
inline constexpr UINTN Tokens[] = {TokenRootPort1, TokenRootPort2, TokenClearPad, TokenSetPad};

// The "Setup" variable: boot-service and runtime access, non-volatile.
inline constexpr char16_t SetupName[] = u"Setup";
inline constexpr char SetupGuidText[] = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
inline constexpr EFI_GUID SetupGuid = GuidFromText(SetupGuidText);
inline constexpr UINT32 SetupAttributes = 0x7;
inline constexpr size_t SetupSize = 2642;           // bytes; the driver reads this many at most
inline constexpr size_t SetupPadLevelOffset = 57;   // PadLevelSetting
inline constexpr size_t SetupFeatureOffset = 2439;  // FeatureSetting

}  // namespace sim::contract
