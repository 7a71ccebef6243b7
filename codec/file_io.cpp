#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

namespace iif {
namespace {

std::string Reason(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// A name beside `path` that no other file has yet, opened for writing.
std::FILE* CreateTemporaryBeside(const std::filesystem::path& path, std::filesystem::path& temporary,
                                 int& err) {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    temporary = path.parent_path() / ("." + path.filename().string() + suffix);
    errno = 0;
    // "x": fail rather than reuse a name that exists.
    if (std::FILE* f = std::fopen(temporary.c_str(), "wbx")) return f;
    if (errno != EEXIST) break;
  }
  err = errno;
  return nullptr;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot read: it is a folder";
    return false;
  }
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot open: " + Reason(errno);
    return false;
  }
  bytes.clear();
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  // Read to the end whatever the size said, so files that grow or report no
  // size still read whole.
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get())) {
    error = "cannot read: " + Reason(errno);
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
  const std::filesystem::path target(path);
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) {
    error = "cannot write: it is a folder";
    return false;
  }
  std::filesystem::path temporary;
  int err = 0;
  std::FILE* file = CreateTemporaryBeside(target, temporary, err);
  if (!file) {
    error = "cannot write: " + Reason(err);
    return false;
  }
  errno = 0;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = std::fflush(file) == 0 && ok;
  err = errno;
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
      ok = false;
      err = ec.value();
    }
  }
  if (!ok) {
    std::filesystem::remove(temporary, ec);
    error = "cannot write: " + Reason(err);
  }
  return ok;
}

}  // namespace iif
