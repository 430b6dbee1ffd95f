/*
 * Owns a uniquely named file that mkstemp creates and a stdio stream wraps. Callers write to it,
 * then either close it, which leaves it to be deleted along with the object, or replace a target
 * with it by rename. A move transfers both the path and the stream, so only one object cleans up.
 */
#include "desktop/updater/temp_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace quav::desktop::updater {

Result<TempFile> TempFile::create(const std::filesystem::path& directory, std::string_view prefix) {
  std::string name = (directory / (std::string(prefix) + "XXXXXX")).string();
  int fd = ::mkstemp(name.data());
  if (fd < 0)
    return Problem{"cannot create a file in " + directory.string() + ": " + std::strerror(errno)};
  // On failure both the descriptor and the new file are removed, so nothing is left behind.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(name.c_str());
    return Problem{"cannot write a file in " + directory.string()};
  }
  return TempFile(name, file);
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), file_(other.file_) {
  other.path_.clear();
  other.file_ = nullptr;
}

TempFile::~TempFile() {
  if (file_ != nullptr)
    std::fclose(file_);
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

Result<> TempFile::write(std::string_view bytes) {
  if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    return Problem{"cannot write " + path_.string()};
  return {};
}

Result<> TempFile::close() {
  if (file_ == nullptr)
    return {};
  // fsync puts the bytes on disk before any rename can publish them. fclose comes first in the
  // next expression, so it runs even after a failed flush.
  bool ok = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok)
    return Problem{"cannot write " + path_.string()};
  return {};
}

Result<> TempFile::replace(const std::filesystem::path& target) {
  if (auto closed = close(); !closed)
    return closed;
  if (std::rename(path_.c_str(), target.c_str()) != 0)
    return Problem{"cannot replace " + target.string() + ": " + std::strerror(errno)};
  // Cleared so the destructor leaves the renamed target alone.
  path_.clear();
  return {};
}

} // namespace quav::desktop::updater
