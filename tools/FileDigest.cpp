// SPDX-License-Identifier: Apache-2.0
#include "tools/FileDigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace simtool {

// Feeds the file through an OpenSSL SHA-256 context in 64 KiB pieces, so memory use stays the same
// for a file of whatever size, and leaves every failure through Fail, which accepts a null Why.
std::optional<std::string> FileSha256(const std::string& Path, std::string* Why) {
  auto Fail = [&](std::string Reason) -> std::optional<std::string> {
    if (Why != nullptr) *Why = std::move(Reason);
    return std::nullopt;
  };
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> File(std::fopen(Path.c_str(), "rbe"), &std::fclose);
  if (!File) return Fail(std::string("cannot be read: ") + std::strerror(errno));
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> Context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1)
    return Fail("cannot compute its SHA-256");
  unsigned char Chunk[65536];
  for (;;) {
    const size_t Got = std::fread(Chunk, 1, sizeof Chunk, File.get());
    if (Got > 0 && EVP_DigestUpdate(Context.get(), Chunk, Got) != 1) return Fail("cannot compute its SHA-256");
    // A short count means either end of file or a read error, and fread does not say which; ferror
    // after the loop tells them apart, so a partly read file yields no digest.
    if (Got < sizeof Chunk) break;
  }
  if (std::ferror(File.get())) return Fail(std::string("cannot be read: ") + std::strerror(errno));
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Length = 0;
  if (EVP_DigestFinal_ex(Context.get(), Digest, &Length) != 1) return Fail("cannot compute its SHA-256");
  static constexpr char Digits[] = "0123456789abcdef";
  std::string Hex;
  Hex.reserve(size_t(2) * Length);
  // High four bits first: byte 0x3F becomes "3f", and the 32 bytes make 64 digits.
  for (unsigned int i = 0; i < Length; ++i) {
    Hex += Digits[Digest[i] >> 4];
    Hex += Digits[Digest[i] & 0xF];
  }
  return Hex;
}

}  // namespace simtool
