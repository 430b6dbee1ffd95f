#include "desktop/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <vector>

namespace quav::desktop::updater {
namespace {

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos)
      break;
    text.remove_prefix(at + 1);
  }
  return out;
}

template <std::size_t N> void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::copy_n(reinterpret_cast<const unsigned char*>(from.data()), N, to.begin());
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view encoded) {
  auto text = decode_base64(encoded);
  if (!text)
    return Problem{"the public key is not Base64"};
  auto rows = lines(*text);
  if (rows.size() != 2 || !rows[0].starts_with("untrusted comment:"))
    return Problem{"the public key is not a minisign key"};
  auto raw = decode_base64(rows[1]);
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed"))
    return Problem{"the public key is not an Ed25519 minisign key"};
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2));
  copy_bytes(key.key, std::string_view(*raw).substr(10));
  return key;
}

Result<Signature> parse_signature(std::string_view encoded) {
  static constexpr std::string_view trusted_prefix = "trusted comment: ";
  auto text = decode_base64(encoded);
  if (!text)
    return Problem{"the signature is not Base64"};
  auto rows = lines(*text);
  if (rows.size() != 4 || !rows[0].starts_with("untrusted comment:") ||
      !rows[2].starts_with(trusted_prefix))
    return Problem{"the signature is not a minisign signature"};
  auto raw = decode_base64(rows[1]);
  auto global = decode_base64(rows[3]);
  if (!raw || raw->size() != 74 || !(raw->starts_with("Ed") || raw->starts_with("ED")) || !global ||
      global->size() != 64)
    return Problem{"the signature is not an Ed25519 minisign signature"};
  Signature signature;
  signature.prehashed = raw->starts_with("ED");
  copy_bytes(signature.key_id, std::string_view(*raw).substr(2));
  copy_bytes(signature.signature, std::string_view(*raw).substr(10));
  signature.trusted_comment = rows[2].substr(trusted_prefix.size());
  copy_bytes(signature.global_signature, *global);
  return signature;
}

Result<> verify_file(const PublicKey& key, const Signature& signature,
                     const std::filesystem::path& file) {
  if (!sodium_ready())
    return Problem{"libsodium could not be initialised"};
  if (signature.key_id != key.key_id)
    return Problem{"the package was signed with another key"};

  std::ifstream in(file, std::ios::binary);
  if (!in)
    return Problem{"the package could not be read"};
  // Prehashed signatures let the file stream through; legacy ones sign the whole file.
  std::vector<unsigned char> message;
  if (signature.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                in.gcount());
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (in.bad())
    return Problem{"the package could not be read"};
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return Problem{"the package's signature does not match"};

  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return Problem{"the signature's trusted comment does not match"};
  return {};
}

} // namespace quav::desktop::updater
