/*
 * Installs the process's default spdlog logger once. It builds the filter from QUAV_LOG and wraps
 * a coloured standard-output sink in FilteringSink, which drops records the filter refuses. The
 * global level is set to the filter's most verbose level, so loggers made later by named_logger
 * inherit it along with this sink.
 */
#include "common/logging.hpp"

#include "common/log_filter.hpp"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quav {
namespace {

// Passes on the records whose logger name (the target) and level the filter admits.
class FilteringSink final : public spdlog::sinks::sink {
public:
  FilteringSink(LogFilter filter, std::shared_ptr<spdlog::sinks::sink> out)
      : filter_(std::move(filter)), out_(std::move(out)) {}

  // The logger name is used as the target, so loggers named by named_logger are judged by their
  // own names.
  void log(const spdlog::details::log_msg& msg) override {
    if (filter_.admits(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level))
      out_->log(msg);
  }
  void flush() override { out_->flush(); }
  void set_pattern(const std::string& pattern) override { out_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    out_->set_formatter(std::move(formatter));
  }

private:
  LogFilter filter_;
  std::shared_ptr<spdlog::sinks::sink> out_;
};

} // namespace

boost::system::result<void, std::string> init_logging() {
  static std::atomic<bool> installed{false};
  // exchange makes the check and the marking one atomic step, so only the first call, from any
  // thread, installs.
  if (installed.exchange(true))
    return std::string("a global default logger has already been set");

  auto filter = log_filter_from(std::getenv(std::string(log_filter_variable).c_str()));
  // Colour is forced on or off by NO_COLOR alone, not by whether the output is a terminal.
  const auto mode = colours_wanted(std::getenv("NO_COLOR")) ? spdlog::color_mode::always
                                                            : spdlog::color_mode::never;
  auto out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  const auto level = filter.most_verbose();
  auto sink = std::make_shared<FilteringSink>(std::move(filter), std::move(out));

  auto logger = std::make_shared<spdlog::logger>("", sink);
  spdlog::set_default_logger(logger);
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5!l%$ %n: %v", spdlog::pattern_time_type::utc);
  // Loggers made later take this level, so records the filter refuses cost no formatting.
  spdlog::set_level(level);
  // Every record is flushed at once, because trace is the lowest level.
  spdlog::flush_on(spdlog::level::trace);
  return {};
}

} // namespace quav
