/*
 * Runs one update check as an Asio coroutine. update parses the built-in key, fetch_release asks
 * the release server and keeps only a newer version, and the user is asked. download then streams
 * the package into a TempFile in the install's base, install_download verifies its signature and
 * installs it, and the new program is restarted. Every expected failure travels as a Problem up to
 * check_for_update, which reports it as one line and yields failed. start_update_check only spawns
 * that coroutine and prints escaped exceptions.
 */
#include "desktop/updater/updater.hpp"

#include "common/http_get.hpp"
#include "common/print_line.hpp"
#include "desktop/updater/install.hpp"
#include "desktop/updater/minisign.hpp"
#include "desktop/updater/release.hpp"
#include "desktop/updater/restart.hpp"
#include "desktop/updater/temp_file.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace quav::desktop::updater {
namespace net = boost::asio;
namespace {

// 1 MiB; the release answer's sink refuses any chunk that would take the body beyond it.
constexpr std::size_t release_answer_limit = 1 << 20;

// Updates come over https alone, also after a redirect.
GetLimits download_limits(const UpdaterSettings& settings) {
  // Each step is bounded by the settings' timeout, with no overall deadline and at most five
  // redirects.
  return {
      .step = settings.timeout, .deadline = std::nullopt, .max_redirects = 5, .https_only = true};
}

std::string dialog_title(const UpdaterSettings& settings) {
  return "A new version of " + settings.package_name + " is available! ";
}

std::string dialog_text(const UpdaterSettings& settings, const Release& release) {
  return settings.package_name + " " + release.version.text() + " is now available -- you have " +
         settings.current_version + ".\n\nWould you like to install it now?\n\nRelease Notes:\n" +
         release.notes;
}

// The release on offer, or nothing when there is no newer one.
net::awaitable<Result<std::optional<Release>>> fetch_release(const UpdaterSettings& settings,
                                                             net::ssl::context& tls) {
  // Parsed before any request, so a bad build version fails without network traffic.
  auto running = Version::parse(settings.current_version);
  if (!running)
    co_return Problem{"the running version is not a semantic version: " + settings.current_version};
  auto url = release_url(settings.host, settings.path_template,
                         {settings.target, settings.arch, settings.current_version});
  std::string body;
  BodySink sink{
      [](std::optional<std::uint64_t>) -> Result<> { return {}; },
      [&body](std::string_view chunk) -> Result<> {
        if (body.size() + chunk.size() > release_answer_limit)
          return Problem{"the release answer is too large"};
        body += chunk;
        return {};
      },
  };
  auto status = co_await http_get(tls, url, download_limits(settings), std::move(sink));
  if (!status)
    co_return status.error();
  // 204 means the server has nothing to offer; any status other than 200 is a failure.
  if (*status == 204)
    co_return std::nullopt;
  if (*status != 200)
    co_return Problem{"the release server answered " + std::to_string(*status)};
  auto release = parse_release(body, settings.target + "-" + settings.arch);
  if (!release)
    co_return release.error();
  // An equal version counts as not newer, so the running release is never offered again.
  if (!(release->version > *running))
    co_return std::nullopt;
  co_return std::optional<Release>(std::move(*release));
}

net::awaitable<Result<TempFile>> download(const Release& release,
                                          const std::filesystem::path& directory,
                                          const UpdaterSettings& settings, net::ssl::context& tls,
                                          UpdateDialogs& dialogs) {
  auto file = TempFile::create(directory, "." + settings.package_name + "-update-");
  if (!file)
    co_return file.error();
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  // Starting at -1 makes the first computed percentage always differ from it, so it is always
  // shown.
  int shown_percent = -1;
  BodySink sink{
      [&](std::optional<std::uint64_t> length) -> Result<> {
        total = length;
        // Passes -1.0 when the length is unknown and 0.0 when it is known.
        dialogs.progress(total ? 0.0 : -1.0);
        return {};
      },
      [&](std::string_view chunk) -> Result<> {
        received += chunk.size();
        if (total && *total > 0) {
          // With a total of 2000 and 500 bytes received, percent is 25 and progress(0.25) is sent.
          // A chunk that leaves the percent unchanged sends nothing, and a body longer than
          // announced stays at 100.
          int percent = static_cast<int>(std::min<std::uint64_t>(100, received * 100 / *total));
          if (percent != shown_percent)
            dialogs.progress(percent / 100.0);
          shown_percent = percent;
        }
        return file->write(chunk);
      },
  };
  auto status = co_await http_get(tls, release.url, download_limits(settings), std::move(sink));
  if (!status)
    co_return status.error();
  if (*status != 200)
    co_return Problem{"the package download answered " + std::to_string(*status)};
  // close fsyncs, so the package is fully on disk before its signature is checked; on any earlier
  // return the TempFile deletes the partial download.
  if (auto closed = file->close(); !closed)
    co_return closed.error();
  co_return std::move(*file);
}

// Takes the package so that it is gone before the restart, which never returns.
Result<std::filesystem::path> install_download(TempFile package, const PublicKey& key,
                                               const Signature& signature,
                                               const InstallLayout& layout,
                                               std::string_view tree_prefix) {
  if (auto verified = verify_file(key, signature, package.path()); !verified)
    return verified.error();
  return install_package(layout, package.path(), tree_prefix);
}

// Calls progress_done on every exit from the scope it is declared in, including failures.
struct ProgressDone {
  UpdateDialogs& dialogs;
  ~ProgressDone() { dialogs.progress_done(); }
};

// GCC 12 misreads Asio's coroutine frame allocator here (aligned_alloc paired with its own
// free) and warns falsely.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
net::awaitable<Result<UpdateOutcome>> update(const UpdaterSettings& settings,
                                             UpdateDialogs& dialogs) {
  // Checked first, so a build without a key makes no network request.
  if (settings.public_key.empty())
    co_return Problem{"no public key is built in, so updates are off"};
  auto key = parse_public_key(settings.public_key);
  if (!key)
    co_return Problem{"the built-in public key is unusable: " + key.error().what};
  auto tls = make_tls_context();
  auto release = co_await fetch_release(settings, tls);
  if (!release)
    co_return release.error();
  if (!*release)
    co_return UpdateOutcome::up_to_date;
  const Release& offer = **release;
  // The signature and the install layout are checked before the question, so the user is only
  // asked about an update that can get that far.
  auto signature = parse_signature(offer.signature);
  if (!signature)
    co_return signature.error();
  auto layout = settings.install_link.empty()
                    ? running_install_layout()
                    : install_layout(settings.install_link, settings.package_name);
  if (!layout)
    co_return layout.error();

  if (!co_await dialogs.ask(dialog_title(settings), dialog_text(settings, offer)))
    co_return UpdateOutcome::declined;

  ProgressDone progress_done{dialogs};
  auto package = co_await download(offer, layout->base(), settings, tls, dialogs);
  if (!package)
    co_return package.error();
  auto program = install_download(std::move(*package), *key, *signature, *layout,
                                  settings.package_name + "-" + offer.version.text() + "-");
  if (!program)
    co_return Problem{"the update was not installed: " + program.error().what};
  // exec_restart returns only when execv fails, so installed is reached only through a
  // settings.restart that succeeds.
  auto restarted = settings.restart ? settings.restart(*program) : exec_restart(*program);
  if (!restarted)
    co_return Problem{"the update was installed but the restart failed: " + restarted.error().what};
  co_return UpdateOutcome::installed;
}
#pragma GCC diagnostic pop

} // namespace

// settings is taken by value and dialogs by shared_ptr, so both stay alive across the coroutine's
// suspensions.
net::awaitable<UpdateOutcome> check_for_update(UpdaterSettings settings,
                                               std::shared_ptr<UpdateDialogs> dialogs) {
  auto outcome = co_await update(settings, *dialogs);
  if (outcome)
    co_return *outcome;
  (settings.report ? settings.report : print_line)("updater: " + outcome.error().what);
  co_return UpdateOutcome::failed;
}

void start_update_check(net::any_io_executor executor, UpdaterSettings settings,
                        std::shared_ptr<UpdateDialogs> dialogs) {
  net::co_spawn(executor, check_for_update(std::move(settings), std::move(dialogs)),
                [](std::exception_ptr error, UpdateOutcome) {
                  if (!error)
                    return;
                  try {
                    std::rethrow_exception(error);
                  } catch (const std::exception& e) {
                    print_line(std::string("updater: ") + e.what());
                  }
                });
}

} // namespace quav::desktop::updater
