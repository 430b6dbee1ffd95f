#pragma once

#include "desktop/error.hpp"

#include <future>

namespace quav::desktop::detail {

template <class T>
boost::system::result<T> call_on_gtk(AppState& state,
                                     std::function<boost::system::result<T>()> work) {
  if (on_gtk_thread(state)) return work();
  auto promise = std::make_shared<std::promise<boost::system::result<T>>>();
  auto future = promise->get_future();
  if (!post_to_gtk(state, [promise, work = std::move(work)] { promise->set_value(work()); }))
    return {boost::system::in_place_error, make_error_code(Error::event_loop_ended)};
  return future.get();
}

} // namespace quav::desktop::detail
