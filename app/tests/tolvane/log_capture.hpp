/*
 * While a LogCapture exists, spdlog's registry holds a "tolvane::error" logger at the given level
 * that writes to a ring buffer of the last 64 messages; the destructor drops it again. Creating a
 * second LogCapture replaces the logger of the first.
 */
#pragma once
// Captures the records of the "tolvane::error" logger while a test runs.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

namespace tolvane::test {

struct LogRecord {
  std::string logger;
  spdlog::level::level_enum level;
  std::string message;
};

class LogCapture {
public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace) {
    // The old logger is dropped first because spdlog's register_logger throws if a logger of that
    // name is already registered.
    spdlog::drop("tolvane::error");
    auto logger = std::make_shared<spdlog::logger>("tolvane::error", sink_);
    logger->set_level(level);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop("tolvane::error"); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::vector<LogRecord> records;
    // last_raw yields the buffered messages oldest first; past 64 messages the oldest ones are
    // lost.
    for (const auto& msg : sink_->last_raw())
      records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                         std::string(msg.payload.data(), msg.payload.size())});
    return records;
  }

private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

} // namespace tolvane::test
