#include "signing.hpp"

#include "scratch_dir.hpp"

#include <sodium.h>

namespace quav::desktop::updater::test {
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                    text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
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
