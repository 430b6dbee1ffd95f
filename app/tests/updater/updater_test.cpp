/*
 * Tests check_for_update end to end. Each test builds an installed tree reached through
 * base/current, a local HTTPS release server trusted through the test CA, and a minisign-signed
 * package. It then runs one update check to completion on the fixture's io_context. Settings start
 * from built_in_updater_settings and point host, version, time-out, install link, restart and
 * report at the fixture; restart only records the program it was given and the base directory's
 * entries at that moment. Parameterized suites vary the signature, the release answer, the proxy
 * route and the install place, and expect_unchanged is the shared check that a declined or failed
 * update left the install as it was.
 */
#include "desktop/updater/updater.hpp"

#include "scratch_dir.hpp"
#include "signing.hpp"
#include "tls_server.hpp"
#include "tunnel_proxy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

namespace quav::desktop::updater {
namespace {
namespace net = boost::asio;
namespace fs = std::filesystem;
using namespace test;
using namespace std::chrono_literals;

// Answers every question with `answer` and records each title and text, every progress fraction,
// and whether progress was closed.
class FakeDialogs final : public UpdateDialogs {
public:
  net::awaitable<bool> ask(std::string title, std::string text) override {
    asked.emplace_back(std::move(title), std::move(text));
    co_return answer;
  }
  void progress(double fraction) override { fractions.push_back(fraction); }
  void progress_done() override { done = true; }

  bool answer = true;
  std::vector<std::pair<std::string, std::string>> asked;
  std::vector<double> fractions;
  bool done = false;
};

// Tests that stop at the release answer expect this to be the only target the server saw, so it is
// the path requested for version 0.3.9 on this platform.
const std::string release_target = "/api/releases/linux/x86_64/0.3.9.do";
// Differs from the package's default configuration, so a test can see whether the user's file was
// carried into the new tree.
const std::string user_config = R"({"port": 18555, "key": "user-key"})";

// An installed program (base/current -> quav-proxy-0.3.9) and an HTTPS release server.
class UpdaterTest : public testing::Test {
protected:
  // Clears the proxy variables so the updater connects directly unless a test sets them. TestPki
  // also sets SSL_CERT_FILE for the whole process. The second minisign key pair, made with -W so
  // it has no password, signs the other-key cases.
  static void SetUpTestSuite() {
    clear_proxy_environment();
    pki_ = new TestPki;
    keys_ = new ScratchDir;
    run("minisign -G -W -p " + (keys_->path() / "other.pub").string() + " -s " +
        other_key().string());
  }
  // Deletes the shared directories in reverse order of creation.
  static void TearDownTestSuite() {
    delete keys_;
    delete pki_;
  }
  static fs::path other_key() { return keys_->path() / "other.key"; }
  static void clear_proxy_environment() {
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }

  // server_tls_ is declared before server_ and so is built first, which matters because the server
  // holds only a reference to that context.
  UpdaterTest() : server_tls_(pki_->server_context("127.0.0.1")), server_(io_, server_tls_) {
    write_file(old_tree() / "quav-proxy", "#!/bin/sh\necho old\n");
    fs::permissions(old_tree() / "quav-proxy", fs::perms::owner_exec, fs::perm_options::add);
    write_file(old_tree() / "conf" / "config.json", user_config);
    fs::permissions(old_tree() / "conf" / "config.json",
                    fs::perms::owner_read | fs::perms::owner_write);
    // The link target is relative, so fs::canonical(link()) resolves to the old tree inside base.
    fs::create_directory_symlink("quav-proxy-0.3.9", link());
    // The package is rebuilt for every test because some tests overwrite or alter it.
    make_package(package(), "quav-proxy", "new");
  }

  fs::path link() const { return base_.path() / "current"; }
  fs::path old_tree() const { return base_.path() / "quav-proxy-0.3.9"; }
  fs::path package() const { return files_.path() / "package.tar.gz"; }
  std::string address(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + target;
  }

  // The restart hook records the program it was asked to start and snapshots the base directory's
  // entries at that moment. Returning an empty Result reports success. report collects every line
  // the updater would show.
  UpdaterSettings settings(unsigned short port) {
    auto s = built_in_updater_settings();
    s.host = "127.0.0.1:" + std::to_string(port);
    s.current_version = "0.3.9";
    s.timeout = 5s;
    s.install_link = link();
    s.restart = [this](const fs::path& program) -> Result<> {
      restarts_.push_back(program);
      entries_at_restart_ = base_entries();
      return {};
    };
    s.report = [this](std::string_view line) { lines_.emplace_back(line); };
    return s;
  }

  // Serves a release whose platforms hold a Windows entry and a linux-x86_64 entry. The Linux url
  // answers with a 302 to /package.tar.gz, so the download has to follow a redirect. The signature
  // file travels base64-encoded in the JSON.
  void offer(const std::string& version, const std::string& signature,
             const std::string& notes = "Notes") {
    boost::json::object release{
        {"version", version}, {"notes", notes}, {"pub_date", "2026-12-01T09:00:00Z"}};
    release["platforms"] = boost::json::object{
        {"windows-x86_64",
         boost::json::object{{"url", address("/windows.msi")}, {"signature", "W"}}},
        {"linux-x86_64",
         boost::json::object{{"url", address("/moved")}, {"signature", base64(signature)}}}};
    server_.reply(release_target, {200, boost::json::serialize(release)});
    server_.reply("/moved", {302, "", "/package.tar.gz"});
    // The package bytes are read here, when offer runs, so only changes made to the file before
    // this call are served.
    server_.reply("/package.tar.gz", {200, read_file(package())});
  }

  // Runs the io_context until the completion handler stops it. restart() lets a later check in the
  // same test run again. If the handler never runs, run() returns once work is exhausted and the
  // outcome defaults to failed.
  UpdateOutcome check(UpdaterSettings s) {
    std::optional<UpdateOutcome> outcome;
    net::co_spawn(io_, check_for_update(std::move(s), dialogs_),
                  [&](std::exception_ptr error, UpdateOutcome o) {
                    EXPECT_FALSE(error);
                    outcome = o;
                    io_.stop();
                  });
    io_.run();
    io_.restart();
    return outcome.value_or(UpdateOutcome::failed);
  }

  // Makes the base directory one this user may not write: by its permissions, or for root, whom
  // they do not stop, by a read-only mount in a mount namespace of this process.
  void read_only_base() {
    // Without root, dropping the write bit is enough.
    if (::geteuid() != 0) {
      fs::permissions(base_.path(), fs::perms::owner_read | fs::perms::owner_exec);
      return;
    }
    // As root, the process enters its own mount namespace and makes all mounts private, so the
    // bind and read-only remount below do not propagate outside it. GTEST_SKIP only ends this
    // helper; callers still run.
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "running as root without a mount namespace: " << std::strerror(errno);
    auto base = base_.path().c_str();
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount(base, base, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    // Set right after the bind succeeds, so the destructor unmounts it even if the read-only
    // remount assertion fails.
    mounted_ = true;
    ASSERT_EQ(::mount(nullptr, base, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
  }
  // Restores write access so that ScratchDir can remove the base directory, and detaches any bind
  // mount first.
  ~UpdaterTest() override {
    if (mounted_)
      ::umount2(base_.path().c_str(), MNT_DETACH);
    fs::permissions(base_.path(), fs::perms::owner_all);
  }

  // Names only, so results compare directly with sets of expected entry names.
  std::set<std::string> base_entries() const {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(base_.path()))
      names.insert(item.path().filename().string());
    return names;
  }

  // The link must still resolve to the old tree, the program and user configuration must be
  // intact, base must hold only its two original entries, and no restart may have been requested.
  void expect_unchanged() const {
    EXPECT_EQ(fs::canonical(link()), old_tree());
    EXPECT_EQ(read_file(old_tree() / "quav-proxy"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(read_file(old_tree() / "conf" / "config.json"), user_config);
    EXPECT_EQ(base_entries(), (std::set<std::string>{"current", "quav-proxy-0.3.9"}));
    EXPECT_TRUE(restarts_.empty());
  }

  // Suite-wide objects are created in SetUpTestSuite and deleted in TearDownTestSuite.
  static TestPki* pki_;
  static ScratchDir* keys_;

  net::io_context io_;
  net::ssl::context server_tls_;
  TlsServer server_;
  ScratchDir base_, files_;
  std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
  std::vector<std::string> lines_;
  std::vector<fs::path> restarts_;
  std::set<std::string> entries_at_restart_;
  // Tells the destructor whether read_only_base left a bind mount to undo.
  bool mounted_ = false;
};

TestPki* UpdaterTest::pki_ = nullptr;
ScratchDir* UpdaterTest::keys_ = nullptr;

// A "v" prefix on the offered version still counts as newer and is shown without it. The title's
// trailing space is part of the expected text.
TEST_F(UpdaterTest, NewerVersionAsksWithTitleAndTextAndDeclineChangesNothing) {
  offer("v1.0.0", minisign_sign(built_in_secret_key(), package(), "ok"), "Line one\nLine two");
  dialogs_->answer = false;

  EXPECT_EQ(check(settings(server_.port())), UpdateOutcome::declined);
  ASSERT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_EQ(dialogs_->asked[0].first, "A new version of quav-proxy is available! ");
  EXPECT_EQ(dialogs_->asked[0].second,
            "quav-proxy 1.0.0 is now available -- you have 0.3.9.\n\n"
            "Would you like to install it now?\n\nRelease Notes:\nLine one\nLine two");
  // Declining stops before the download: only the release answer was requested.
  EXPECT_EQ(server_.targets(), std::vector<std::string>{release_target});
  EXPECT_TRUE(lines_.empty());
  expect_unchanged();
}

// After the swap the link resolves to a new directory in base named quav-proxy-1.0.0- plus a
// suffix, holding the new program and the user's configuration with its permissions.
TEST_F(UpdaterTest, AcceptedUpdateIsDownloadedVerifiedSwappedAndRestarted) {
  offer("1.0.0", minisign_sign(built_in_secret_key(), package(), "quav-proxy 1.0.0"));

  EXPECT_EQ(check(settings(server_.port())), UpdateOutcome::installed);
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  auto tree = fs::canonical(link());
  EXPECT_EQ(tree.parent_path(), base_.path());
  EXPECT_TRUE(tree.filename().string().starts_with("quav-proxy-1.0.0-")) << tree;
  EXPECT_EQ(read_file(tree / "quav-proxy"), "#!/bin/sh\necho new\n");
  // The user's configuration, not the package's default, with its permissions.
  EXPECT_EQ(read_file(tree / "conf" / "config.json"), user_config);
  EXPECT_EQ(fs::status(tree / "conf" / "config.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // Only the new tree is left, already when the restart begins (it never returns): no old
  // tree, no download, no half-made link.
  EXPECT_EQ(restarts_, std::vector<fs::path>{link() / "quav-proxy"});
  // The restart-time snapshot shows that the old tree and the download were already gone before
  // restart was called.
  EXPECT_EQ(entries_at_restart_, (std::set<std::string>{"current", tree.filename().string()}));
  EXPECT_EQ(base_entries(), entries_at_restart_);
  ASSERT_FALSE(dialogs_->fractions.empty());
  // The last reported progress fraction must be exactly 1.0.
  EXPECT_EQ(dialogs_->fractions.back(), 1.0);
  EXPECT_TRUE(dialogs_->done);
}

// Names each way a signature can be made or damaged; signature_for builds them.
enum class Signing {
  legacy,
  tampered_package,
  other_key,
  other_key_our_id,
  wrong_key_id,
  broken_trusted_comment,
  not_minisign
};

struct SigningCase {
  const char* name;
  Signing signing;
  UpdateOutcome outcome;
  const char* line; // part of the reported line
  friend void PrintTo(const SigningCase& c, std::ostream* os) { *os << c.name; }
};

class UpdaterSigning : public UpdaterTest, public testing::WithParamInterface<SigningCase> {
protected:
  // Rewrites the key id inside a signature file's signature line.
  static std::string with_key_id(const std::string& signature_file, const std::string& key_id) {
    auto first_end = signature_file.find('\n');
    auto second_end = signature_file.find('\n', first_end + 1);
    auto raw = unbase64(signature_file.substr(first_end + 1, second_end - first_end - 1));
    raw.replace(2, 8, key_id);
    return signature_file.substr(0, first_end + 1) + base64(raw) +
           signature_file.substr(second_end);
  }
  static std::string key_id_of(const std::string& signature_file) {
    auto first_end = signature_file.find('\n');
    auto second_end = signature_file.find('\n', first_end + 1);
    return unbase64(signature_file.substr(first_end + 1, second_end - first_end - 1)).substr(2, 8);
  }

  // Every case except tampered_package signs the package as served; not_minisign is just text in
  // the signature file's shape.
  std::string signature_for(Signing signing) {
    auto ours = [this] {
      return minisign_sign(built_in_secret_key(), package(), "quav-proxy 1.0.0");
    };
    switch (signing) {
    case Signing::legacy:
      return minisign_sign(built_in_secret_key(), package(), "quav-proxy 1.0.0", true);
    // Signs first, then flips the lowest bit of the middle byte of the package. The signature is
    // built while evaluating offer's argument, before offer reads the file, so the server serves
    // altered bytes under a signature for the original.
    case Signing::tampered_package: {
      auto signature = ours();
      auto bytes = read_file(package());
      bytes[bytes.size() / 2] ^= 0x01;
      write_file(package(), bytes);
      return signature;
    }
    case Signing::other_key:
      return minisign_sign(other_key(), package(), "quav-proxy 1.0.0");
    // Signed with the other key but labelled with our key id, so an id check alone cannot reject
    // it. The expected line is "signature does not match".
    case Signing::other_key_our_id: {
      auto our_id = key_id_of(ours());
      return with_key_id(minisign_sign(other_key(), package(), "quav-proxy 1.0.0"), our_id);
    }
    case Signing::wrong_key_id:
      return with_key_id(ours(), "\x01\x02\x03\x04\x05\x06\x07\x08");
    case Signing::broken_trusted_comment: {
      auto signature = ours();
      // The replacement is the same 16 characters long and changes only the version inside the
      // trusted comment, leaving the signature over that comment stale.
      auto at = signature.find("quav-proxy 1.0.0");
      return signature.replace(at, 16, "quav-proxy 9.9.9");
    }
    case Signing::not_minisign:
      return "untrusted comment: nothing\nplain text\n";
    }
    // Reached only for a value outside the enumeration.
    return {};
  }
};

TEST_P(UpdaterSigning, InstallsOnlyWhatVerifies) {
  offer("1.0.0", signature_for(GetParam().signing));
  EXPECT_EQ(check(settings(server_.port())), GetParam().outcome);
  // A verified package must be installed and restarted exactly once. Every refused one must leave
  // exactly one reported line and the install untouched.
  if (GetParam().outcome == UpdateOutcome::installed) {
    EXPECT_EQ(read_file(link() / "quav-proxy"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(restarts_.size(), 1u);
    return;
  }
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find(GetParam().line), std::string::npos) << lines_[0];
  expect_unchanged();
}

// The legacy signature, made with minisign's legacy flag, is expected to install; the other cases
// fail with the listed line fragments.
INSTANTIATE_TEST_SUITE_P(
    Signatures, UpdaterSigning,
    testing::Values(SigningCase{"legacy_unhashed", Signing::legacy, UpdateOutcome::installed, ""},
                    SigningCase{"tampered_package", Signing::tampered_package,
                                UpdateOutcome::failed, "signature does not match"},
                    SigningCase{"other_key", Signing::other_key, UpdateOutcome::failed,
                                "signed with another key"},
                    SigningCase{"other_key_our_id", Signing::other_key_our_id,
                                UpdateOutcome::failed, "signature does not match"},
                    SigningCase{"wrong_key_id", Signing::wrong_key_id, UpdateOutcome::failed,
                                "signed with another key"},
                    SigningCase{"broken_trusted_comment", Signing::broken_trusted_comment,
                                UpdateOutcome::failed, "trusted comment does not match"},
                    SigningCase{"not_minisign", Signing::not_minisign, UpdateOutcome::failed,
                                "not a minisign signature"}),
    [](const auto& info) { return info.param.name; });

struct AnswerCase {
  const char* name;
  Reply reply;
  UpdateOutcome outcome;
  // A reported line is expected only for the failing cases; the up-to-date ones must report
  // nothing.
  const char* line; // part of the reported line; empty when nothing is reported
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class UpdaterAnswer : public UpdaterTest, public testing::WithParamInterface<AnswerCase> {};

// No answer here may lead to a dialog, whatever the outcome.
TEST_P(UpdaterAnswer, NoUpdateWithoutANewerWellFormedRelease) {
  server_.reply(release_target, GetParam().reply);
  EXPECT_EQ(check(settings(server_.port())), GetParam().outcome);
  EXPECT_TRUE(dialogs_->asked.empty());
  if (*GetParam().line == '\0') {
    EXPECT_TRUE(lines_.empty());
  } else {
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find(GetParam().line), std::string::npos) << lines_[0];
  }
  expect_unchanged();
}

// Puts url and signature at the top level rather than under platforms.
std::string release_of(const char* version) {
  return std::string(R"({"version":")") + version +
         R"(","notes":"N","url":"https://127.0.0.1:1/p","signature":"S"})";
}

// 204 and any version not above 0.3.9 mean up to date. 0.3.9-rc.1 ranks below 0.3.9 under semantic
// versioning, so it is up to date as well.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdaterAnswer,
    testing::Values(
        AnswerCase{"no_content", {204, ""}, UpdateOutcome::up_to_date, ""},
        AnswerCase{"same_version", {200, release_of("0.3.9")}, UpdateOutcome::up_to_date, ""},
        AnswerCase{
            "same_version_with_v", {200, release_of("v0.3.9")}, UpdateOutcome::up_to_date, ""},
        AnswerCase{"older_version", {200, release_of("0.3.8")}, UpdateOutcome::up_to_date, ""},
        AnswerCase{"pre_release_of_running",
                   {200, release_of("0.3.9-rc.1")},
                   UpdateOutcome::up_to_date,
                   ""},
        AnswerCase{
            "malformed_json", {200, "{\"version\":"}, UpdateOutcome::failed, "not a JSON object"},
        AnswerCase{
            "bad_version", {200, release_of("latest")}, UpdateOutcome::failed, "semantic version"},
        AnswerCase{"no_package",
                   {200, R"({"version":"1.0.0","notes":"N"})"},
                   UpdateOutcome::failed,
                   "no url or no signature"},
        AnswerCase{"server_error", {500, "oops"}, UpdateOutcome::failed, "answered 500"}),
    [](const auto& info) { return info.param.name; });

// tunnelled is whether the proxy must have recorded a CONNECT to the release server.
struct ProxyRouteCase {
  const char* name;
  unsigned proxy_status;
  const char* no_proxy;
  UpdateOutcome outcome;
  bool tunnelled;
  friend void PrintTo(const ProxyRouteCase& c, std::ostream* os) { *os << c.name; }
};

class UpdaterThroughProxy : public UpdaterTest, public testing::WithParamInterface<ProxyRouteCase> {
protected:
  // Clears the variables each case sets so that proxy settings cannot leak into later tests.
  ~UpdaterThroughProxy() override { clear_proxy_environment(); }
};

TEST_P(UpdaterThroughProxy, UsesTheEnvironmentsProxyUnlessBypassed) {
  // The proxy runs on the same io_context, so check() drives the proxy, the server and the updater
  // together.
  TunnelProxy proxy(io_, GetParam().proxy_status);
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::setenv("no_proxy", GetParam().no_proxy, 1);
  // A 204 answer means up to date, so a successful route ends right after the release request.
  server_.reply(release_target, {204, ""});

  EXPECT_EQ(check(settings(server_.port())), GetParam().outcome);
  // With a 407 answer the proxy still records the CONNECT target, but the release server sees
  // nothing.
  if (GetParam().tunnelled)
    EXPECT_EQ(proxy.targets(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server_.port())});
  else
    EXPECT_TRUE(proxy.targets().empty());
  if (GetParam().outcome == UpdateOutcome::up_to_date)
    EXPECT_EQ(server_.targets(), std::vector<std::string>{release_target});
  else
    EXPECT_TRUE(server_.targets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Routes, UpdaterThroughProxy,
    testing::Values(ProxyRouteCase{"tunnel", 200, "", UpdateOutcome::up_to_date, true},
                    ProxyRouteCase{"bypassed", 200, "example.org,127.0.0.1",
                                   UpdateOutcome::up_to_date, false},
                    ProxyRouteCase{"refused", 407, "", UpdateOutcome::failed, true}),
    [](const auto& info) { return info.param.name; });

// The silent server accepts the connection and never answers, so only the 100 ms time-out can end
// the check.
TEST_F(UpdaterTest, ServerThatNeverAnswersEndsAtTheTimeOut) {
  SilentServer silent(io_);
  auto s = settings(silent.port());
  s.timeout = 100ms;
  EXPECT_EQ(check(s), UpdateOutcome::failed);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("did not answer in time"), std::string::npos) << lines_[0];
  EXPECT_TRUE(dialogs_->asked.empty());
  expect_unchanged();
}

TEST_F(UpdaterTest, CertificateForAnotherAddressIsRefused) {
  auto wrong_tls = pki_->server_context("127.0.0.2");
  TlsServer impostor(io_, wrong_tls);
  impostor.reply(release_target, {200, release_of("1.0.0")});
  EXPECT_EQ(check(settings(impostor.port())), UpdateOutcome::failed);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("TLS handshake"), std::string::npos) << lines_[0];
  EXPECT_TRUE(impostor.targets().empty());
  expect_unchanged();
}

// An empty public key must fail before any request is sent.
TEST_F(UpdaterTest, WithoutAPublicKeyNothingIsAsked) {
  auto s = settings(server_.port());
  s.public_key.clear();
  EXPECT_EQ(check(s), UpdateOutcome::failed);
  EXPECT_TRUE(server_.targets().empty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("public key"), std::string::npos) << lines_[0];
}

// At the program's name the package must hold the program itself: a package without it, or
// with a link there to another executable, is not installed.
TEST_F(UpdaterTest, PackageWithoutTheProgramIsNotInstalled) {
  // Both variants run in one test, with a fresh tree and cleared lines per round. The system tar
  // is used here because a symlink at the program's name cannot come from make_package.
  for (const bool program_is_link : {false, true}) {
    SCOPED_TRACE(program_is_link ? "a link to another executable" : "no program");
    lines_.clear();
    ScratchDir tree;
    write_file(tree.path() / "conf" / "config.json", "{}");
    if (program_is_link) {
      write_file(tree.path() / "other", "#!/bin/sh\necho other\n");
      fs::permissions(tree.path() / "other", fs::perms::owner_all);
      fs::create_symlink("other", tree.path() / "quav-proxy");
    }
    run("tar -czf " + package().string() + " -C " + tree.path().string() + " .");
    offer("1.0.0", minisign_sign(built_in_secret_key(), package(), "quav-proxy 1.0.0"));
    EXPECT_EQ(check(settings(server_.port())), UpdateOutcome::failed);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("does not hold the program"), std::string::npos) << lines_[0];
    expect_unchanged();
  }
}

// With no user configuration in the old tree, the package's own default must end up in the new
// one.
TEST_F(UpdaterTest, WithoutAUserConfigurationThePackagesDefaultIsKept) {
  fs::remove(old_tree() / "conf" / "config.json");
  offer("1.0.0", minisign_sign(built_in_secret_key(), package(), "quav-proxy 1.0.0"));
  EXPECT_EQ(check(settings(server_.port())), UpdateOutcome::installed);
  EXPECT_EQ(read_file(link() / "conf" / "config.json"), R"({"port": 1})");
}

// A tree the updater cannot complete is removed whole, whatever the package made read-only.
TEST_F(UpdaterTest, ConfigurationThatCannotBeCarriedLeavesTheInstallAsItWas) {
  // Here conf/config.json is a non-empty directory inside a read-only conf, and the archive
  // records those permissions. Write access is restored afterwards so the scratch directory can be
  // removed.
  ScratchDir tree;
  write_file(tree.path() / "quav-proxy", "#!/bin/sh\necho new\n");
  fs::permissions(tree.path() / "quav-proxy", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_directories(tree.path() / "conf" / "config.json" / "inside");
  write_file(tree.path() / "conf" / "config.json" / "inside" / "file", "x");
  fs::permissions(tree.path() / "conf", fs::perms::owner_read | fs::perms::owner_exec);
  run("tar -czf " + package().string() + " -C " + tree.path().string() + " .");
  fs::permissions(tree.path() / "conf", fs::perms::owner_all);
  offer("1.0.0", minisign_sign(built_in_secret_key(), package(), "quav-proxy 1.0.0"));

  EXPECT_EQ(check(settings(server_.port())), UpdateOutcome::failed);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("the update was not installed"), std::string::npos) << lines_[0];
  expect_unchanged();
}

// The two ways an install can be unable to take an update.
enum class Place { loose_program, read_only_base };

// Serves both as the test-name suffix and as the printed parameter.
std::string place_name(Place place) {
  return place == Place::loose_program ? "loose_program" : "read_only_base";
}

void PrintTo(Place place, std::ostream* os) { *os << place_name(place); }

class UpdaterPlace : public UpdaterTest, public testing::WithParamInterface<Place> {};

// Where an update could not be installed it is not offered: one line, no dialog.
TEST_P(UpdaterPlace, NoOfferWhereTheUpdateCannotBeInstalled) {
  // Offers a valid, correctly signed update so that the install place is the only reason to fail.
  offer("1.0.0", minisign_sign(built_in_secret_key(), package(), "quav-proxy 1.0.0"));
  auto s = settings(server_.port());
  std::string line;
  if (GetParam() == Place::loose_program) {
    s.install_link.clear(); // this test program, which no install's link leads to
    line = "updates need the program reached through the link";
  } else {
    // As root without a mount namespace this skips the test.
    read_only_base();
    line = "updates need write access to " + base_.path().string();
  }
  // Failing here must come before any dialog, leaving exactly one line naming the reason.
  EXPECT_EQ(check(s), UpdateOutcome::failed);
  EXPECT_TRUE(dialogs_->asked.empty());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find(line), std::string::npos) << lines_[0];
  expect_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Places, UpdaterPlace,
                         testing::Values(Place::loose_program, Place::read_only_base),
                         [](const auto& info) { return place_name(info.param); });

} // namespace
} // namespace quav::desktop::updater
