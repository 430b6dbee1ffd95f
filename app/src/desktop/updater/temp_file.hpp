#pragma once

#include "common/problem.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace quav::desktop::updater {

// A new file in a given directory, open for writing, removed when this object goes away.
class TempFile {
public:
  static Result<TempFile> create(const std::filesystem::path& directory, std::string_view prefix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  Result<> write(std::string_view bytes);
  // Flushes and closes the file for writing; it stays until this object goes away.
  Result<> close();
  // Closes the file and puts it in place of `target` in one rename; it is then no longer removed.
  Result<> replace(const std::filesystem::path& target);

private:
  TempFile(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}

  std::filesystem::path path_;
  std::FILE* file_;
};

} // namespace quav::desktop::updater
