// SPDX-License-Identifier: Apache-2.0
#include "tools/Escape.h"

#include <string_view>

#include "devpath/host/DevicePathParse.h"

namespace devpathtext {

// Passes exactly Count code units to the device path parser's converter, so Text needs no
// terminating zero.
std::string Utf16ToUtf8(const char16_t* Text, size_t Count) {
  return devpathparse::Utf8FromUtf16(std::u16string_view(Text, Count));
}

}  // namespace devpathtext
