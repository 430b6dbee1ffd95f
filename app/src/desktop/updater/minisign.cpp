/*
 * Parses minisign public keys and signatures and checks a file against them with OpenSSL. Both
 * inputs are Base64 of their text files: decode_base64 undoes that layer and lines splits the
 * text. Each data line is then decoded again into fixed fields: two algorithm bytes, an 8-byte key
 * id, then a 32-byte key or a 64-byte signature. verify_file compares the key ids and verifies the
 * Ed25519 signature over the file's bytes or their BLAKE2b-512 hash. It then verifies the global
 * signature over the signature followed by the trusted comment, so an altered comment also fails.
 */
#include "desktop/updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace quav::desktop::updater {
namespace {

using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Only the standard alphabet; the URL-safe characters and '=' are not included.
bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Padded Base64 and nothing else: EVP's block decoder itself lets spaces and misplaced "="
// through.
std::optional<std::string> decode_base64(std::string_view text) {
  // data is the text without its trailing '='. A text of only '=' has padding equal to its size,
  // and the length and padding checks refuse it.
  const auto data = text.substr(0, text.find_last_not_of('=') + 1);
  const std::size_t padding = text.size() - data.size();
  if (text.size() % 4 != 0 || padding > 2 || !std::all_of(data.begin(), data.end(), is_base64_char))
    return std::nullopt;
  // EVP_DecodeBlock writes 3 bytes for every 4 characters and counts padding as zero bytes, so its
  // length must equal size/4*3. The padding is trimmed after: 8 characters ending in one '=' give
  // 6 bytes, trimmed to 5.
  std::string out(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (length < 0 || std::size_t(length) != out.size())
    return std::nullopt;
  out.resize(out.size() - padding);
  return out;
}

// Ed25519 signs in one shot, so there is no digest type and a single EVP_DigestVerify. Any
// failure, a malformed key included, gives false.
bool ed25519_verify(const std::array<unsigned char, 64>& signature, const unsigned char* message,
                    std::size_t size, const std::array<unsigned char, 32>& public_key) {
  Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
      EVP_PKEY_free);
  MdContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return key && context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message, size) == 1;
}

// Splits on '\n' and strips one trailing '\r'. A final newline adds no empty line: "a\nb\n" gives
// two lines, the count that parse_public_key expects.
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

// Copies exactly N bytes, with no bounds check; callers check the decoded size first.
template <std::size_t N> void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::copy_n(reinterpret_cast<const unsigned char*>(from.data()), N, to.begin());
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view encoded) {
  auto text = decode_base64(encoded);
  if (!text)
    return Problem{"the public key is not Base64"};
  auto rows = lines(*text);
  // Extra lines, even one blank line at the end, change the count and are refused.
  if (rows.size() != 2 || !rows[0].starts_with("untrusted comment:"))
    return Problem{"the public key is not a minisign key"};
  auto raw = decode_base64(rows[1]);
  // 42 bytes: "Ed", the 8-byte key id from offset 2, then the 32-byte key from offset 10.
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
  // 74 bytes: the algorithm, the 8-byte key id, then the 64-byte signature. "Ed" signs the file
  // itself and "ED" signs its hash.
  if (!raw || raw->size() != 74 || !(raw->starts_with("Ed") || raw->starts_with("ED")) || !global ||
      global->size() != 64)
    return Problem{"the signature is not an Ed25519 minisign signature"};
  Signature signature;
  signature.prehashed = raw->starts_with("ED");
  copy_bytes(signature.key_id, std::string_view(*raw).substr(2));
  copy_bytes(signature.signature, std::string_view(*raw).substr(10));
  // The comment is kept byte for byte after the prefix, because the global signature covers
  // exactly those bytes.
  signature.trusted_comment = rows[2].substr(trusted_prefix.size());
  copy_bytes(signature.global_signature, *global);
  return signature;
}

Result<> verify_file(const PublicKey& key, const Signature& signature,
                     const std::filesystem::path& file) {
  // Checked first, so a signature made with another key fails with its own message.
  if (signature.key_id != key.key_id)
    return Problem{"the package was signed with another key"};

  std::ifstream in(file, std::ios::binary);
  if (!in)
    return Problem{"the package could not be read"};
  // Prehashed signatures let the file stream through; legacy ones sign the whole file.
  std::vector<unsigned char> message;
  if (signature.prehashed) {
    MdContext hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_blake2b512(), nullptr) != 1)
      return Problem{"the package could not be hashed"};
    std::vector<char> chunk(1 << 16);
    // The last partial chunk fails the read, but gcount is still above zero and those bytes are
    // hashed; the loop stops when a read yields nothing.
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
      EVP_DigestUpdate(hash.get(), chunk.data(), std::size_t(in.gcount()));
    message.resize(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), message.data(), &length) != 1)
      return Problem{"the package could not be hashed"};
    message.resize(length);
  } else {
    message.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // End of file sets eof and fail as expected; only bad marks a read error.
  if (in.bad())
    return Problem{"the package could not be read"};
  if (!ed25519_verify(signature.signature, message.data(), message.size(), key.key))
    return Problem{"the package's signature does not match"};

  // The message is the 64 signature bytes followed at once by the trusted comment's bytes, with no
  // separator.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(signature.global_signature, global.data(), global.size(), key.key))
    return Problem{"the signature's trusted comment does not match"};
  return {};
}

} // namespace quav::desktop::updater
