/*
 * Makes two self-signed certificate authorities and two server certificates by running the openssl
 * command in a fresh temporary folder. The "server" certificate is signed by "ca" and the "rogue"
 * one by "other-ca", both from one shared extension file. The destructor removes the folder and
 * everything in it.
 */
#include "support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quav::test {
namespace {

void run(const std::string& command) {
  // The command's output is thrown away, so the exception text, which names the whole command, is
  // the only trace of a failure; any nonzero exit status counts as failure.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

const std::string ec_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void make_ca(const std::filesystem::path& dir, const std::string& name) {
  // A CA certificate, valid for two days, marked critical CA:TRUE and allowed to sign
  // certificates; it writes `<name>.key` and `<name>.pem`, the file names that make_server and the
  // header's accessors expect.
  run("openssl req -x509 " + ec_key + " -days 2 -subj '/CN=" + name + "'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" +
      " -keyout " + (dir / (name + ".key")).string() + " -out " + (dir / (name + ".pem")).string());
}

void make_server(const std::filesystem::path& dir, const std::string& ca, const std::string& name) {
  const auto file = [&](const std::string& suffix) { return (dir / (name + suffix)).string(); };
  // Makes a fresh key and a request for CN=localhost, then the second command signs it with the
  // CA's key. Both server certificates get serial 1, but each comes from a different CA.
  run("openssl req " + ec_key + " -subj /CN=localhost -keyout " + file(".key") + " -out " +
      file(".csr"));
  run("openssl x509 -req -days 2 -in " + file(".csr") + " -CA " + (dir / (ca + ".pem")).string() +
      " -CAkey " + (dir / (ca + ".key")).string() + " -set_serial 1 -extfile " +
      (dir / "server.ext").string() + " -out " + file(".pem"));
}

} // namespace

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quav-certs-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's own buffer and
  // `pattern` then holds the real folder name.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a temporary folder");
  dir_ = pattern;
  // server.ext must exist before either make_server call, since both sign with `-extfile` pointing
  // at it.
  std::ofstream(dir_ / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                        "basicConstraints=CA:FALSE\n"
                                        "extendedKeyUsage=serverAuth\n";
  make_ca(dir_, "ca");
  make_ca(dir_, "other-ca");
  make_server(dir_, "ca", "server");
  make_server(dir_, "other-ca", "rogue");
}

TestCertificates::~TestCertificates() {
  // Errors are swallowed so that the destructor cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

} // namespace quav::test
