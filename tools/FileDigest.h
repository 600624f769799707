// SPDX-License-Identifier: Apache-2.0
// The SHA-256 of a file, for portpolicy-sim to say which driver image ran
// (the same path may hold another build tomorrow; the digest does not).
// Computed with OpenSSL's libcrypto.
#pragma once

#include <optional>
#include <string>

namespace simtool {

// The SHA-256 of the bytes of the file at Path as 64 lower-case hexadecimal
// digits; nothing, with the reason in *Why ("cannot be read: No such file
// or directory"), when the file cannot be read to its end.
std::optional<std::string> FileSha256(const std::string& Path, std::string* Why);

}  // namespace simtool
