#pragma once
// The updater: asks the release server for a newer version, offers it to the user, and
// installs a package only after its signature checks out against the built-in public key.

#include "desktop/updater/dialogs.hpp"
#include "desktop/updater/settings.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

namespace quav::desktop::updater {

enum class UpdateOutcome {
  up_to_date, // no answer worth acting on: 204, not newer
  declined,   // the user said no
  failed,     // one line went to the report
  installed,  // the new tree is in place and the restart was started
};

// One check, from the question to the restart. Failures are reported, never thrown.
boost::asio::awaitable<UpdateOutcome> check_for_update(UpdaterSettings settings,
                                                       std::shared_ptr<UpdateDialogs> dialogs);

// Starts `check_for_update` as a task of its own on `executor`; nothing waits for it.
void start_update_check(boost::asio::any_io_executor executor, UpdaterSettings settings,
                        std::shared_ptr<UpdateDialogs> dialogs);

} // namespace quav::desktop::updater
