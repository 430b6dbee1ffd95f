#pragma once
// A throw-away certificate authority and server certificates for 127.0.0.1 and localhost,
// made with the openssl command in a temporary folder that is removed afterwards.

#include <filesystem>
#include <string>

namespace quav::test {

class TestCertificates {
public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string ca_file() const { return path("ca.pem"); }
  // Signed by the test CA; names IP:127.0.0.1 and DNS:localhost.
  std::string server_cert_file() const { return path("server.pem"); }
  std::string server_key_file() const { return path("server.key"); }
  // The same names, signed by another CA that nobody trusts.
  std::string rogue_cert_file() const { return path("rogue.pem"); }
  std::string rogue_key_file() const { return path("rogue.key"); }

private:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

} // namespace quav::test
