#include "signing.hpp"

#include "scratch_dir.hpp"

#include <openssl/evp.h>

namespace quav::desktop::updater::test {
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  // EVP writes a terminating zero after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(std::size_t(length));
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  // EVP counts the padding as decoded zero bytes.
  const auto padding = text.size() - text.find_last_not_of('=') - 1;
  out.resize(length < 0 ? 0 : std::size_t(length) - padding);
  return out;
}

std::string minisign_sign(const fs::path& secret_key, const fs::path& file,
                          std::string_view trusted_comment, bool legacy) {
  auto signature = file.string() + ".minisig";
  fs::remove(signature);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + secret_key.string() + " -m " +
      file.string() + " -x " + signature + " -t '" + std::string(trusted_comment) + "'");
  return read_file(signature);
}

void make_package(const fs::path& archive, const std::string& program, const std::string& marker) {
  ScratchDir tree;
  write_file(tree.path() / program, "#!/bin/sh\necho " + marker + "\n");
  fs::permissions(tree.path() / program, fs::perms::owner_exec, fs::perm_options::add);
  write_file(tree.path() / "conf" / "config.json", R"({"port": 1})");
  run("tar -czf " + archive.string() + " -C " + tree.path().string() + " .");
}

fs::path built_in_secret_key() { return fs::path(QUAV_UPDATER_TEST_KEY_DIR) / "minisign.key"; }

} // namespace quav::desktop::updater::test
