// SPDX-License-Identifier: Apache-2.0
// NVMe admin commands for the vendor-specific feature 0xD8: Get Features
// reads its current value, Set Features writes bit 0 of it with the save bit.
// Neither command moves a data buffer: the value travels in command dword 11
// and comes back in completion dword 0.
#pragma once

#include "platform/Uefi.h"

// Command fields shared by both operations (NVM Express Base 2.0, 5.21/5.27).
inline constexpr UINT8 NvmeOpcodeSetFeatures = 0x09;
inline constexpr UINT8 NvmeOpcodeGetFeatures = 0x0A;
inline constexpr UINT32 VendorFeatureId = 0xD8;
// Command dword 10 bit 31 of Set Features: the drive keeps the value across
// a power cycle.
inline constexpr UINT32 NvmeFeatureSaveBit = 0x80000000u;
// Command dword 10 bits 10..8 of Get Features select the value; 0 is the
// current one.
inline constexpr UINT32 NvmeFeatureSelectMask = 0x00000700u;
// 5 seconds in the packet's units of 100 ns.
inline constexpr UINT64 VendorFeatureTimeout = 50000000;
// Completion dword 3 (the status field of the completion queue entry).
inline constexpr UINT32 NvmeStatusCodeMask = 0x01FE0000u;      // bits 24..17
inline constexpr UINT32 NvmeStatusCodeTypeMask = 0x0E000000u;  // bits 27..25
// The namespace identifier that addresses the controller itself.
inline constexpr UINT32 NvmeControllerNamespace = 0;

static_assert(VendorFeatureTimeout == 5ull * 1000 * 1000 * 10, "5 s in 100 ns units");
static_assert((NvmeStatusCodeMask >> 17) == 0xFF, "status code is 8 bits wide at bit 17");
static_assert((NvmeStatusCodeTypeMask >> 25) == 0x7, "status code type is 3 bits wide at bit 25");
static_assert((NvmeStatusCodeMask & NvmeStatusCodeTypeMask) == 0);
static_assert((VendorFeatureId & ~0xFFu) == 0, "feature identifier lives in bits 7..0");
static_assert(((VendorFeatureId | NvmeFeatureSaveBit) & NvmeFeatureSelectMask) == 0);

// Reads the current value of feature 0xD8 of the controller behind PassThru.
//   EFI_INVALID_PARAMETER  PassThru or Value is null
//   an error of PassThru   returned unchanged; *Value is not written
//   otherwise              the PassThru status (success or a warning, passed
//                          through), all 32 bits of completion DW0 in *Value;
//                          the completion status is not examined.
// Blocks until the command completes or its 5-second timeout runs out.
EFI_STATUS GetVendorFeature(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT32* Value);

// Sets bit 0 of feature 0xD8 to bit 0 of Value and has the drive save it.
//   EFI_INVALID_PARAMETER  PassThru is null
//   an error of PassThru   returned unchanged
//   EFI_UNSUPPORTED        the completion carries a non-zero status code or
//                          status code type, or bit 0 of completion DW0 is
//                          not Value (the whole byte is compared, so a Value
//                          above 1 always ends here)
//   EFI_SUCCESS            otherwise, also when PassThru gave a warning.
// Whatever the drive did with the command stands in every case.
EFI_STATUS SetVendorFeature(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT8 Value);
