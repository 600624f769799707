// SPDX-License-Identifier: Apache-2.0
// UEFI declarations used by the driver, written from the UEFI 2.10 and
// PI 1.8 specifications for x86-64 (LP64 host, LLP64 firmware: both have
// 64-bit pointers, and every integer below is of a fixed width so the
// layouts agree). Only what the driver and its simulated firmware need is
// given a type; every other table slot is kept as an opaque function pointer
// so that the offsets of the members we call match a real firmware's tables.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The UEFI calling convention on x86-64 is the Microsoft x64 one, on the
// host too, so that the simulated firmware is called exactly as a real one.
#define EFIAPI __attribute__((ms_abi))

using BOOLEAN = uint8_t;
using INT8 = int8_t;
using UINT8 = uint8_t;
using INT16 = int16_t;
using UINT16 = uint16_t;
using INT32 = int32_t;
using UINT32 = uint32_t;
using INT64 = int64_t;
using UINT64 = uint64_t;
using INTN = int64_t;
using UINTN = uint64_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = VOID*;
using EFI_EVENT = VOID*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;

// String arguments such as VariableName are passed to the firmware as they are, so the code unit
// has to be two bytes wide.
static_assert(sizeof(CHAR16) == 2, "CHAR16 is one UTF-16 code unit");
// Every offset asserted below counts a pointer or function slot as 8 bytes, so a 32-bit build has
// to stop here.
static_assert(sizeof(VOID*) == 8, "x86-64 only");

// ---- Status codes (UEFI 2.10 appendix D) ------------------------------------

inline constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
// Code is the plain number from the specification; the top bit is added here, so EfiErrorCode(7)
// is 0x8000000000000007. Pass the number without that bit.
constexpr EFI_STATUS EfiErrorCode(UINTN Code) { return EFI_ERROR_BIT | Code; }
// Only the top bit decides, so the warnings 1 to 5 are not errors by this test. Code that must
// tell a warning from full success has to compare with EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
// The numbers are fixed by the specification and have gaps in this list, so a new code needs its
// own number and not the next free one.
inline constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
// Code 18 is decimal; in the full value it shows up as 0x12, as the assertion below spells out.
inline constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
inline constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);

static_assert(EFI_INVALID_PARAMETER == 0x8000000000000002ULL);
static_assert(EFI_UNSUPPORTED == 0x8000000000000003ULL);
static_assert(EFI_DEVICE_ERROR == 0x8000000000000007ULL);
static_assert(EFI_NOT_FOUND == 0x800000000000000EULL);
static_assert(EFI_NO_RESPONSE == 0x8000000000000010ULL);
static_assert(EFI_TIMEOUT == 0x8000000000000012ULL);

// ---- GUID ------------------------------------------------------------------

struct EFI_GUID {
  // The first three fields are integers and so lie in memory in little-endian order, while Data4
  // is a plain byte array in text order. A GUID text starting 52C78312 is therefore stored as the
  // bytes 12 83 C7 52.
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
// The parts before Data4 take 4 + 2 + 2 bytes, so there is no padding and a GUID can be compared
// or copied as 16 contiguous bytes.
static_assert(offsetof(EFI_GUID, Data4) == 8);

namespace guid_detail {
// A character that is no hex digit gives 0xFFFFFFFF, which lies above every digit value, so Hex
// needs just one comparison with 15 to reject it.
constexpr UINT32 HexValue(char c) {
  return (c >= '0' && c <= '9')   ? UINT32(c - '0')
         : (c >= 'a' && c <= 'f') ? UINT32(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? UINT32(c - 'A' + 10)
                                  : 0xFFFFFFFFu;
}
// Reads Count hex digits at Text[Pos]; a bad digit makes the constant
// expression ill-formed (throwing is not allowed in a constant evaluation).
constexpr UINT32 Hex(const char* Text, int Pos, int Count) {
  // Each digit moves the earlier ones up by four bits: "8EDC" grows through 0x8, 0x8E and 0x8ED to
  // 0x8EDC. Eight digits fill the 32 bits, so Count must not exceed 8 or the leading digits are
  // shifted out.
  UINT32 Value = 0;
  for (int i = 0; i < Count; ++i) {
    UINT32 Digit = HexValue(Text[Pos + i]);
    if (Digit > 15) __builtin_unreachable();
    Value = (Value << 4) | Digit;
  }
  return Value;
}
}  // namespace guid_detail

// A GUID in its registry text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx",
// turned into the UEFI layout at compile time.
consteval EFI_GUID GuidFromText(const char (&Text)[37]) {
  using guid_detail::Hex;
  // The parameter type admits only arrays of 37 characters, that is 36 of text and the terminator,
  // so the fixed positions here and below are within bounds. A missing dash stops the compilation
  // in the same way as a bad digit.
  if (Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') __builtin_unreachable();
  EFI_GUID G{};
  G.Data1 = Hex(Text, 0, 8);
  G.Data2 = UINT16(Hex(Text, 9, 4));
  G.Data3 = UINT16(Hex(Text, 14, 4));
  // The fourth group fills the first two bytes of Data4, one byte per digit pair, so its text
  // order is kept and it is not treated as a 16-bit integer.
  G.Data4[0] = UINT8(Hex(Text, 19, 2));
  G.Data4[1] = UINT8(Hex(Text, 21, 2));
  // The last group starts at position 24: i = 0 reads characters 24 and 25 into Data4[2], and i =
  // 5 reads 34 and 35 into Data4[7].
  for (int i = 0; i < 6; ++i) G.Data4[2 + i] = UINT8(Hex(Text, 24 + 2 * i, 2));
  return G;
}

// Comparing member by member keeps the function usable in constant expressions, where the object's
// raw bytes could not be read through a cast pointer.
constexpr bool GuidEquals(const EFI_GUID& A, const EFI_GUID& B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (A.Data4[i] != B.Data4[i]) return false;
  return true;
}

// GuidFromText is consteval, so these constants are finished data in the image and a malformed
// text fails the build instead of a later protocol lookup.
inline constexpr EFI_GUID EfiNvmExpressPassThruProtocolGuid = GuidFromText("52C78312-8EDC-4233-98F2-1A1AA5E388A5");
inline constexpr EFI_GUID EfiPciIoProtocolGuid = GuidFromText("4CF5B200-68B8-4CA5-9EEC-B23E3F50029A");
inline constexpr EFI_GUID EfiDevicePathProtocolGuid = GuidFromText("09576E91-6D3F-11D2-8E39-00A0C969723B");
inline constexpr EFI_GUID ConfigDatabaseProtocolGuid = GuidFromText("11B34006-D85B-4D0A-A290-D5A571310EF7");
inline constexpr EFI_GUID SetupVariableGuid = GuidFromText("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");

static_assert(EfiNvmExpressPassThruProtocolGuid.Data1 == 0x52C78312u);
static_assert(EfiNvmExpressPassThruProtocolGuid.Data2 == 0x8EDC);
// The first and last byte of Data4 come from different groups of the text, so this checks both the
// direct assignments and the end of the loop in GuidFromText.
static_assert(EfiNvmExpressPassThruProtocolGuid.Data4[0] == 0x98 && EfiNvmExpressPassThruProtocolGuid.Data4[7] == 0xA5);

// ---- Time ------------------------------------------------------------------

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Explicit filler: the seven bytes before it would otherwise leave a hidden gap, as Nanosecond
  // needs an offset divisible by 4 and sits at 8.
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Minute) == 5);
static_assert(offsetof(EFI_TIME, Nanosecond) == 8);

// ---- Tables ----------------------------------------------------------------

struct EFI_TABLE_HEADER {
  // The header takes 8 + 4 * 4 = 24 bytes, so the first service of a table that starts with it is
  // at offset 24. The offset assertions of both service tables count from there.
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// The text is stored with its first character in the lowest byte: the value ends in 0x49, which is
// 'I', the first character in memory on a little-endian machine.
inline constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ULL;      // "IBI SYST"
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;     // "BOOTSERV"
inline constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

// Task priority levels and event types.
inline constexpr EFI_TPL TPL_APPLICATION = 4;
// A larger number is a higher priority. Code raised to a level holds off event notifications at
// that level and below until the old level is restored.
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Event types are separate bits, so a timer with a signal notification is EVT_TIMER |
// EVT_NOTIFY_SIGNAL, or 0x80000200.
inline constexpr UINT32 EVT_TIMER = 0x80000000u;
inline constexpr UINT32 EVT_RUNTIME = 0x40000000u;
inline constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100u;
inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200u;

enum EFI_MEMORY_TYPE : UINT32 {
  // Values count up from 0 in the specification's order, so a name inserted in between would
  // change the pool type the firmware receives. The explicit 16 on the last name allows for the
  // types not listed here. The UINT32 base fixes the width of the argument.
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiMaxMemoryType = 16,
};
static_assert(EfiBootServicesData == 4);

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  // The position gives the value here too: AllHandles is 0 and ByProtocol is 2.
  AllHandles,
  ByRegisterNotify,
  ByProtocol,
};

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE,
};

using EFI_EVENT_NOTIFY = VOID(EFIAPI*)(EFI_EVENT Event, VOID* Context);

// An opaque slot of a service table that the driver never calls.
using EFI_UNUSED_SERVICE = VOID*;

// clang-format off
struct EFI_BOOT_SERVICES {
  // The driver calls through a table laid out by the firmware, so order and count of the slots
  // matter more than their names. Each slot takes 8 bytes: removing or inserting one, even an
  // opaque one, would send every later call to the wrong service. To start using an opaque slot,
  // give it its signature in place.
  EFI_TABLE_HEADER Hdr;
  // Task priority services.
  EFI_TPL(EFIAPI* RaiseTPL)(EFI_TPL NewTpl);
  // OldTpl is the value that the matching RaiseTPL returned, so raises and restores have to be
  // paired and nested.
  VOID(EFIAPI* RestoreTPL)(EFI_TPL OldTpl);
  // Memory services.
  EFI_UNUSED_SERVICE AllocatePages;
  EFI_UNUSED_SERVICE FreePages;
  EFI_UNUSED_SERVICE GetMemoryMap;
  // Five slots follow the header before this one, hence the asserted offset 24 + 5 * 8 = 64. The
  // pool helpers of the driver take all their memory from here.
  EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  // Takes the exact pointer AllocatePool handed out, not one inside the buffer.
  EFI_STATUS(EFIAPI* FreePool)(VOID* Buffer);
  // Event and timer services.
  EFI_STATUS(EFIAPI* CreateEvent)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID* NotifyContext, EFI_EVENT* Event);
  EFI_UNUSED_SERVICE SetTimer;
  EFI_UNUSED_SERVICE WaitForEvent;
  EFI_STATUS(EFIAPI* SignalEvent)(EFI_EVENT Event);
  EFI_STATUS(EFIAPI* CloseEvent)(EFI_EVENT Event);
  EFI_UNUSED_SERVICE CheckEvent;
  // Protocol handler services.
  EFI_STATUS(EFIAPI* InstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID* Interface);
  EFI_STATUS(EFIAPI* ReinstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                 VOID* OldInterface, VOID* NewInterface);
  EFI_STATUS(EFIAPI* UninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                 VOID* Interface);
  EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, VOID** Interface);
  // An unused slot of the specification. It takes offset 160, between HandleProtocol at 152 and
  // RegisterProtocolNotify at 168, and must stay.
  VOID* Reserved;
  // The value stored through Registration is the key for later searches: it is passed as SearchKey
  // with ByRegisterNotify, or as the Registration argument of LocateProtocol, to find newly
  // installed interfaces.
  EFI_STATUS(EFIAPI* RegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_EVENT Event,
                                             VOID** Registration);
  // BufferSize counts bytes, not handles. It holds the capacity on entry and the size found or
  // needed on return, so the number of handles is the returned size divided by 8.
  EFI_STATUS(EFIAPI* LocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                   VOID* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  EFI_UNUSED_SERVICE LocateDevicePath;
  EFI_UNUSED_SERVICE InstallConfigurationTable;
  // Image services.
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  EFI_UNUSED_SERVICE ExitBootServices;
  // Miscellaneous services.
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_UNUSED_SERVICE Stall;
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  // Driver support services.
  EFI_UNUSED_SERVICE ConnectController;
  EFI_UNUSED_SERVICE DisconnectController;
  // Open and close protocol services.
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  // Library services.
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  // A null Registration asks for the first match in the whole handle database, which is how
  // GetConfigDatabase calls it. Thirty-seven slots come before it, hence offset 24 + 37 * 8 = 320.
  EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* Protocol, VOID* Registration, VOID** Interface);
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  // 32-bit CRC services.
  EFI_UNUSED_SERVICE CalculateCrc32;
  // Miscellaneous services.
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE SetMem;
  EFI_UNUSED_SERVICE CreateEventEx;
};
// clang-format on
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
// The asserted members are spread along the table, so the first failing line narrows down where a
// slot was added or lost.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80);
static_assert(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 368);
// The header and 44 slots: 24 + 44 * 8 = 376. This also catches a slot lost after the last
// asserted member.
static_assert(sizeof(EFI_BOOT_SERVICES) == 376);

// clang-format off
struct EFI_RUNTIME_SERVICES {
  // The same rule as for the boot services applies: opaque slots hold the place of services that
  // are not called. GetVariable comes after six of them, at 24 + 6 * 8 = 72.
  EFI_TABLE_HEADER Hdr;
  // Time services.
  EFI_UNUSED_SERVICE GetTime;
  EFI_UNUSED_SERVICE SetTime;
  EFI_UNUSED_SERVICE GetWakeupTime;
  EFI_UNUSED_SERVICE SetWakeupTime;
  // Virtual memory services.
  EFI_UNUSED_SERVICE SetVirtualAddressMap;
  EFI_UNUSED_SERVICE ConvertPointer;
  // Variable services.
  EFI_STATUS(EFIAPI* GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                  UINT32* Attributes, UINTN* DataSize, VOID* Data);
  EFI_UNUSED_SERVICE GetNextVariableName;
  EFI_UNUSED_SERVICE SetVariable;
  // Miscellaneous services.
  EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
  EFI_UNUSED_SERVICE ResetSystem;
  // Capsule services.
  EFI_UNUSED_SERVICE UpdateCapsule;
  EFI_UNUSED_SERVICE QueryCapsuleCapabilities;
  // Variable information.
  EFI_UNUSED_SERVICE QueryVariableInfo;
};
// clang-format on
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
// The header and 14 slots: 24 + 14 * 8 = 136.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  // The 4-byte revision before this ends at offset 36, and the pointer's alignment moves the
  // handle to 40. Packing the structure would shift everything from here on, including both
  // service table pointers.
  EFI_HANDLE ConsoleInHandle;
  VOID* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID* ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // The length of the array at ConfigurationTable, counted in entries of 24 bytes and not in
  // bytes.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 32);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 40);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);

// ---- Device path (UEFI 2.10 section 10.2) ------------------------------------

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Kept as two bytes so that the header has an alignment of 1: nodes follow each other without
  // padding and may start at odd addresses, where a UINT16 member would be misaligned.
  UINT8 Length[2];  // little-endian, header included
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
// A path ends at a node of this type with subtype 0xFF. With subtype 0x01 the node ends just one
// instance and another one follows, so a walk has to look at both fields.
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
// Subtypes have a meaning only together with their type: 0x01 is a PCI node under
// HARDWARE_DEVICE_PATH but an instance end under END_DEVICE_PATH_TYPE.
inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;

// Length bytes 06 00 give 6, and 34 12 give 0x1234. The value is returned as stored, so a caller
// that steps from node to node by it has to make sure it covers at least the 4 header bytes, or
// the walk may not advance.
inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return UINT16(Node->Length[0] | (UINT16(Node->Length[1]) << 8));
}

// ---- PCI I/O protocol (UEFI 2.10 section 14.4) -------------------------------

struct EFI_PCI_IO_PROTOCOL;

// Two slots embedded by value, not through a pointer, so each member of this type takes 16 bytes
// of the protocol structure.
struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_UNUSED_SERVICE Read;
  EFI_UNUSED_SERVICE Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_UNUSED_SERVICE Read;
  EFI_UNUSED_SERVICE Write;
};

// clang-format off
struct EFI_PCI_IO_PROTOCOL {
  EFI_UNUSED_SERVICE PollMem;
  EFI_UNUSED_SERVICE PollIo;
  // Mem starts at 16, after the two poll slots, and Io at 32, which puts Pci at the asserted 48.
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE Map;
  EFI_UNUSED_SERVICE Unmap;
  EFI_UNUSED_SERVICE AllocateBuffer;
  EFI_UNUSED_SERVICE FreeBuffer;
  EFI_UNUSED_SERVICE Flush;
  // The location comes back through four separate 64-bit outputs, so the caller's variables have
  // to be UINTN even though a device number needs only five bits.
  EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                                  UINTN* DeviceNumber, UINTN* FunctionNumber);
  EFI_UNUSED_SERVICE Attributes;
  EFI_UNUSED_SERVICE GetBarAttributes;
  EFI_UNUSED_SERVICE SetBarAttributes;
  UINT64 RomSize;
  VOID* RomImage;
};
// clang-format on
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);

// ---- NVM Express Pass Thru protocol (UEFI 2.10 section 13.15) ----------------

struct EFI_NVM_EXPRESS_PASS_THRU_MODE {
  UINT32 Attributes;
  UINT32 IoAlign;
  UINT32 NvmeVersion;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_MODE) == 12);

struct NVME_CDW0 {
  // Bit fields are allocated from the lowest bit up on this target: the opcode is in bits 7..0,
  // the fused operation in 9..8 and the reserved part in 31..10.
  UINT32 Opcode : 8;
  UINT32 FusedOperation : 2;
  UINT32 Reserved : 22;
};
static_assert(sizeof(NVME_CDW0) == 4);

// Flags of EFI_NVM_EXPRESS_COMMAND: which command dwords are valid.
inline constexpr UINT8 CDW2_VALID = 0x01;
inline constexpr UINT8 CDW3_VALID = 0x02;
// The flags jump from dword 3 to dword 10 just as the command structure does. A command that uses
// Cdw10 and Cdw11 sets 0x04 | 0x08 = 0x0C; a dword without its flag is not marked as valid.
inline constexpr UINT8 CDW10_VALID = 0x04;
inline constexpr UINT8 CDW11_VALID = 0x08;
inline constexpr UINT8 CDW12_VALID = 0x10;
inline constexpr UINT8 CDW13_VALID = 0x20;
inline constexpr UINT8 CDW14_VALID = 0x40;
inline constexpr UINT8 CDW15_VALID = 0x80;

// Queue types of the command packet.
inline constexpr UINT8 NVME_ADMIN_QUEUE = 0x00;
inline constexpr UINT8 NVME_IO_QUEUE = 0x01;

struct EFI_NVM_EXPRESS_COMMAND {
  NVME_CDW0 Cdw0;
  // One byte followed by three bytes of padding, which puts Nsid at 8. Because of this field the
  // structure is the protocol's own form of a command and not the 64-byte queue entry of the NVMe
  // standard.
  UINT8 Flags;
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};
static_assert(offsetof(EFI_NVM_EXPRESS_COMMAND, Flags) == 4);
static_assert(offsetof(EFI_NVM_EXPRESS_COMMAND, Nsid) == 8);
static_assert(offsetof(EFI_NVM_EXPRESS_COMMAND, Cdw10) == 20);
static_assert(offsetof(EFI_NVM_EXPRESS_COMMAND, Cdw15) == 40);
static_assert(sizeof(EFI_NVM_EXPRESS_COMMAND) == 44);

struct EFI_NVM_EXPRESS_COMPLETION {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  UINT32 DW3;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMPLETION) == 16);

struct EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET {
  // One second is 10,000,000 units, so a timeout of 5 seconds is written as 50,000,000.
  UINT64 CommandTimeout;  // units of 100 ns; 0 waits for ever
  VOID* TransferBuffer;
  // Four bytes of padding follow, so that MetadataBuffer is aligned at 24. QueueType likewise
  // leaves three bytes before NvmeCmd at 40.
  UINT32 TransferLength;
  VOID* MetadataBuffer;
  UINT32 MetadataLength;
  UINT8 QueueType;
  // The packet refers to the command and the completion by pointer, so both structures have to
  // stay alive until the command has finished.
  EFI_NVM_EXPRESS_COMMAND* NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION* NvmeCompletion;
};
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, TransferLength) == 16);
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, MetadataLength) == 32);
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, QueueType) == 36);
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCmd) == 40);
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCompletion) == 48);
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56);

// clang-format off
struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE* Mode;
  // With a null Event the call returns after the command has completed; an event makes an I/O
  // queue command asynchronous and is signaled at its completion.
  EFI_STATUS(EFIAPI* PassThru)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event);
  EFI_UNUSED_SERVICE GetNextNamespace;
  EFI_UNUSED_SERVICE BuildDevicePath;
  EFI_UNUSED_SERVICE GetNamespace;
};
// clang-format on
static_assert(offsetof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL, PassThru) == 8);
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL) == 40);

// ---- Platform configuration database (PI 1.8 volume 3, PCD protocol) --------
//
// A table of functions; the driver calls only the second (8-bit read) and the
// fourth (32-bit read) slot, each with the token number as its only argument.

struct ConfigDatabaseProtocol {
  // Never called, but it keeps ReadToken8 at the asserted offset 8.
  EFI_UNUSED_SERVICE SetSku;
  // The value is the return value itself, with no status beside it. The wrapper of the same name
  // returns 0 when there is no database, so a caller cannot tell that case from a token that holds
  // 0.
  UINT8(EFIAPI* ReadToken8)(UINTN TokenNumber);
  UINT16(EFIAPI* ReadToken16)(UINTN TokenNumber);
  UINT32(EFIAPI* ReadToken32)(UINTN TokenNumber);
  // The firmware's table continues after this slot, so the structure describes only its beginning:
  // use it through the located pointer and do not copy it or rely on its size.
  UINT64(EFIAPI* ReadToken64)(UINTN TokenNumber);
};
static_assert(offsetof(ConfigDatabaseProtocol, ReadToken8) == 8);
static_assert(offsetof(ConfigDatabaseProtocol, ReadToken32) == 24);
