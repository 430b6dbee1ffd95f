#pragma once
// Minisign signatures: the public key and the signature each arrive as Base64 of their text
// files; checking uses OpenSSL's Ed25519 and BLAKE2b-512.

#include "common/problem.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quav::desktop::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// `encoded`: Base64 of "untrusted comment: ...\n<key line>\n".
Result<PublicKey> parse_public_key(std::string_view encoded);

// `encoded`: Base64 of the four-line signature file.
Result<Signature> parse_signature(std::string_view encoded);

// Checks the key id, the signature over the file and the global signature over the
// signature and the trusted comment.
Result<> verify_file(const PublicKey& key, const Signature& signature,
                     const std::filesystem::path& file);

} // namespace quav::desktop::updater
