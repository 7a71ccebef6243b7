// Paths, folders and the terminal on POSIX systems.
#include "files/system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace iif {

namespace fs = std::filesystem;

// Asks the system about paths through stat, isatty and std::filesystem, turning failures into
// false, 0 or a message. The functions share no state; ListFolder builds each entry's path with
// JoinPath before looking up its type.
bool IsPathSeparator(char c) { return c == '/'; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder gets no separator, since "/a" would name the root's entry: "" and "a" give
  // "a".
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsFolder(const std::string& path) {
  struct stat facts {};
  return stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

std::uint64_t FileSize(const std::string& path) {
  struct stat facts {};
  return stat(path.c_str(), &facts) == 0 ? static_cast<std::uint64_t>(facts.st_size) : 0;
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& error) {
  entries.clear();
  std::error_code ec;
  // Passing ec makes a failed open or step end the loop instead of throwing; entries read before
  // it stay in the list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string path = JoinPath(folder, name);
    // An entry that vanishes meanwhile becomes kOther and does not fail the listing.
    std::error_code ignored;
    const fs::file_status own = fs::symlink_status(path, ignored);
    FolderEntry::Kind kind = FolderEntry::kOther;
    if (fs::is_directory(own)) {
      kind = FolderEntry::kFolder;
    } else {
      // A link is followed to a file, never to a folder.
      const fs::file_status target = fs::is_symlink(own) ? fs::status(path, ignored) : own;
      if (fs::is_regular_file(target)) kind = FolderEntry::kFile;
    }
    entries.push_back({name, kind});
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace iif
