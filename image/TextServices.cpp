// SPDX-License-Identifier: Apache-2.0
// The driver's two text services, the device path converter and the format
// engine, are called by nothing on the policy's road, so the linker's
// unreferenced-code removal (/OPT:REF) would drop them. The image keeps them
// through this table, which the link roots by its unmangled name
// (/INCLUDE:PortPolicyTextServices). The simulator finds the table through
// the linker map to call the image's own converter.
#include "image/TextServices.h"

extern "C" constinit const PortPolicyTextServiceTable PortPolicyTextServices = {
    PORTPOLICY_TEXT_SERVICES_REVISION,
    &FormatDevicePath,
    &FormatCore,
};
