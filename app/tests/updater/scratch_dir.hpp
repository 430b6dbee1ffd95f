#pragma once

#include <filesystem>
#include <string>

namespace quav::desktop::updater::test {

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDir {
public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Runs a shell command line; fails the calling test when it exits non-zero.
void run(const std::string& command);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);

} // namespace quav::desktop::updater::test
