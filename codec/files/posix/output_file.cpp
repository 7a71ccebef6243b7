// Writing an output by what its path is: a new file put in place whole, or bytes into a device, pipe or descriptor.
#include "files/output_file.h"
#include "files/interrupt_cleanup.h"
#include "files/posix/file_facts.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

namespace iif {
namespace {

// A file put in place is synced before it is linked; the kernel is asked to
// start writing its data out every this many bytes, so that most of it is on
// its way to the disk by then and the sync waits for the tail alone.
constexpr std::uint64_t kWriteBehind = std::uint64_t{4} << 20;
constexpr int kMostLinks = 40;  // as the kernel's own limit on a chain of links
// The permissions of a file being written, until SetMetadata gives it its own.
constexpr mode_t kPrivate = 0600;

std::string Reason(int err) { return err != 0 ? std::strerror(err) : "input/output error"; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Moves `path` one link on: to what the symbolic link at `path` holds, a
// relative target taken from the link's folder. False, with `err` set, where
// `path` is no link (EINVAL) or the link cannot be read.
bool FollowLink(std::string& path, int& err) {
  char text[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), text, sizeof text);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
    err = length < 0 ? errno : ENAMETOOLONG;
    return false;
  }
  const std::string target(text, static_cast<std::size_t>(length));
  path = target.front() == '/' ? target : (std::filesystem::path(path).parent_path() / target).string();
  return true;
}

// Follows `path` through symbolic links to the name of the file it finally
// means, which need not exist (a dangling link). Only the last component is a
// link to follow; the kernel resolves the folders on the way.
bool ResolveLinks(std::string& path, int& err) {
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return true;
      err = errno;
      return false;
    }
    if (!S_ISLNK(st.st_mode)) return true;
    if (!FollowLink(path, err)) return false;
  }
  err = ELOOP;
  return false;
}

// The descriptor of this process that `path` names through the links for
// them (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1. Such a path means the
// open file behind the descriptor, which is written into as it stands, at its
// offset and with its append mode, as the shell opened it.
int DescriptorNamedBy(std::string path) {
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      const std::size_t length = std::strlen(prefix);
      if (path.size() > length && path.size() <= length + 9 && path.compare(0, length, prefix) == 0 &&
          path.find_first_not_of("0123456789", length) == std::string::npos)
        return std::stoi(path.substr(length));
    }
    int err = 0;
    if (!FollowLink(path, err)) return -1;
  }
  return -1;
}

// The process's umask, read where reading it changes nothing (umask(2) can
// only set it); where it cannot be read, the narrowest.
mode_t ProcessUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 077;
  if (status) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
  }
  return static_cast<mode_t>(mask & 0777);
}

// An unnamed file is put into place through its /proc/self/fd link, so it
// needs /proc.
bool CanLinkUnnamedFiles() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// The signals that remove a named temporary file, held back while one is
// being made and its removal arranged, so that no moment leaves it unguarded.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &m_before);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t m_before;
};

// The POSIX half of OutputFile: a file descriptor and the folder it goes into.
class PosixOutput : public OutputSystem {
 public:
  ~PosixOutput() override { Discard(); }

  bool Open(const std::string& path, const OutputRules& rules, std::string& error) override;
  bool OpenStandardOutput(const OutputRules& rules, std::string& error) override;
  bool IsOpen() const override { return m_kind != Kind::kNone; }
  bool Seekable() const override { return m_kind == Kind::kReplace; }
  void Write(const std::uint8_t* data, std::size_t size) override { WriteOut(data, size); }
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
  bool Failed() const override { return m_failed; }
  bool Commit(std::string& error) override;
  vorlane::Error Error() const override { return m_error; }

 private:
  enum class Kind { kNone, kReplace, kDirect };

  bool Refuse(vorlane::Error kind, const std::string& message, std::string& error);
  bool IsSource(const struct stat& file) const;
  bool AdoptDirect(int fd, bool owned, std::string& error);
  bool OpenReplacement(const std::string& target, const struct stat* existing, std::string& error);
  bool CreateNamedTemporary(std::string& name, int& err);
  void WriteOut(const std::uint8_t* data, std::size_t size);
  void Written(std::size_t bytes);  // bytes have gone into the file
  void Fail(int err);
  void SetMetadata();
  bool LinkIntoPlace(std::string& error);
  void Discard();

  Kind m_kind = Kind::kNone;
  int m_fd = -1;
  bool m_ownsFd = false;   // false for standard output, which stays open
  int m_folderFd = -1;     // the folder the file goes into
  std::string m_folder;    // that folder's path
  std::string m_name;      // the file's name in it
  std::string m_temporary; // the temporary file's name there, when it has one
  bool m_unnamed = false;  // made with O_TMPFILE
  bool m_existed = false;  // a regular file was at the path when opened
  mode_t m_existingMode = 0;
  OutputRules m_rules;
  std::uint64_t m_unsubmitted = 0;  // bytes written since writing out was last started
  bool m_failed = false;
  int m_errno = 0;  // the cause of the first failure
  vorlane::Error m_error = vorlane::Error::kNone;
  std::unique_ptr<RemoveOnInterrupt> m_guard;  // while the temporary file has a name
};

}  // namespace

std::unique_ptr<OutputSystem> NewOutputSystem() { return std::make_unique<PosixOutput>(); }

bool PosixOutput::Refuse(vorlane::Error kind, const std::string& message, std::string& error) {
  Discard();
  m_error = kind;
  error = message;
  return false;
}

bool PosixOutput::IsSource(const struct stat& file) const {
  return m_rules.source && m_rules.source->facts && SameFile(file, *m_rules.source->facts);
}

bool PosixOutput::Open(const std::string& path, const OutputRules& rules, std::string& error) {
  Discard();
  m_rules = rules;
  m_error = vorlane::Error::kCannotWrite;
  if (const int fd = DescriptorNamedBy(path); fd >= 0) {
    if (fcntl(fd, F_GETFD) < 0) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(errno), error);
    return AdoptDirect(fd, false, error);
  }
  struct stat target {};
  if (stat(path.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) return Refuse(vorlane::Error::kCannotWrite, "cannot write: it is a folder", error);
    if (IsSource(target)) return Refuse(vorlane::Error::kSameFile, "input and output are the same file", error);
    if (!S_ISREG(target.st_mode)) {
      // A device, FIFO or socket, reached through any links the kernel follows.
      const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(errno), error);
      return AdoptDirect(fd, true, error);
    }
    std::string final = path;
    int err = 0;
    if (!ResolveLinks(final, err)) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(err), error);
    struct stat named {};
    if (stat(final.c_str(), &named) != 0 || !SameFile(named, target))
      return Refuse(vorlane::Error::kCannotWrite, "cannot write: the file it links to has no name to replace", error);
    if (!rules.replaceExisting) return Refuse(vorlane::Error::kOutputExists, "already exists", error);
    return OpenReplacement(final, &target, error);
  }
  if (errno != ENOENT) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(errno), error);
  // Nothing there yet, or a link to nothing: the file it names is made.
  std::string final = path;
  int err = 0;
  if (!ResolveLinks(final, err)) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(err), error);
  return OpenReplacement(final, nullptr, error);
}

bool PosixOutput::OpenStandardOutput(const OutputRules& rules, std::string& error) {
  Discard();
  m_rules = rules;
  return AdoptDirect(STDOUT_FILENO, false, error);
}

bool PosixOutput::AdoptDirect(int fd, bool owned, std::string& error) {
  m_fd = fd;
  m_ownsFd = owned;
  m_kind = Kind::kDirect;
  struct stat st {};
  if (fstat(fd, &st) != 0) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(errno), error);
  if (IsSource(st)) return Refuse(vorlane::Error::kSameFile, "input and output are the same file", error);
  if (isatty(fd)) return Refuse(vorlane::Error::kTerminal, "refusing to write binary data to a terminal", error);
  m_error = vorlane::Error::kNone;
  return true;
}

bool PosixOutput::OpenReplacement(const std::string& target, const struct stat* existing, std::string& error) {
  const std::filesystem::path path(target);
  m_name = path.filename().string();
  if (m_name.empty() || m_name == "." || m_name == "..")
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: it is a folder", error);
  m_folder = path.has_parent_path() ? path.parent_path().string() : ".";
  m_folderFd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_folderFd < 0) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(errno), error);
  m_existed = existing != nullptr;
  m_existingMode = existing ? existing->st_mode & 0777 : 0;
  int err = 0;
  if (m_rules.unnamedTemporary && CanLinkUnnamedFiles()) {
    m_fd = openat(m_folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivate);
    m_unnamed = m_fd >= 0;
  }
  // Where the file system has no unnamed files, or anything else failed,
  // a named one is tried, whose failure is the one reported.
  if (!m_unnamed && !CreateNamedTemporary(m_temporary, err))
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(err), error);
  m_kind = Kind::kReplace;
  m_error = vorlane::Error::kNone;
  return true;
}

// A new hidden file ".NAME.XXXXXXXXXXXX.tmp" beside the target, or, for an
// unnamed file (m_fd), a new name of it there; guarded against interrupts
// from its first moment.
bool PosixOutput::CreateNamedTemporary(std::string& name, int& err) {
  std::random_device entropy;
  std::mt19937_64 random(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    const std::string candidate = "." + m_name + suffix;
    const SignalsHeld held;
    int result;
    if (m_unnamed) {
      const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
      result = linkat(AT_FDCWD, self.c_str(), m_folderFd, candidate.c_str(), AT_SYMLINK_FOLLOW);
    } else {
      result = m_fd = openat(m_folderFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivate);
    }
    err = errno;
    if (result >= 0) {
      name = candidate;
      m_guard = std::make_unique<RemoveOnInterrupt>(m_folder + "/" + candidate);
      return true;
    }
    if (err != EEXIST) break;
  }
  return false;
}

void PosixOutput::Fail(int err) {
  if (!m_failed) m_errno = err;
  m_failed = true;
}

void PosixOutput::WriteOut(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !m_failed) {
    const ssize_t put = write(m_fd, data, size);
    if (put < 0) {
      if (errno != EINTR) Fail(errno);
      continue;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
    Written(static_cast<std::size_t>(put));
  }
}

void PosixOutput::Written(std::size_t bytes) {
  if (m_kind != Kind::kReplace) return;
  m_unsubmitted += bytes;
  if (m_unsubmitted < kWriteBehind) return;
  m_unsubmitted = 0;
#ifdef SYNC_FILE_RANGE_WRITE
  // The whole file (length 0: to its end); pages already on their way are
  // left as they are, and nothing is waited for. A failure here shows again
  // at the sync.
  sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void PosixOutput::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size && !m_failed) {
    const ssize_t put = pwrite(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno != EINTR) Fail(errno);
      continue;
    }
    done += static_cast<std::size_t>(put);
    Written(static_cast<std::size_t>(put));
  }
}

bool PosixOutput::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The input's permission bits (a plain create's without an input file),
// narrowed to the replaced file's, its owner and
// group where they can be given, and its modification time. A group that
// could not be given takes the group's permissions with it, since they would
// then open the file to another group.
void PosixOutput::SetMetadata() {
  if (!m_rules.source || !m_rules.source->regular) {
    // Nothing to copy: a plain create's permissions.
    mode_t mode = 0666 & ~ProcessUmask();
    if (m_existed) mode &= m_existingMode;
    (void)fchmod(m_fd, mode);
    return;
  }
  const struct stat& source = *m_rules.source->facts;
  mode_t mode = source.st_mode & 0777;
  if (m_existed) mode &= m_existingMode;
  const uid_t owner = geteuid() == 0 ? source.st_uid : static_cast<uid_t>(-1);
  if (fchown(m_fd, owner, source.st_gid) != 0 && owner != static_cast<uid_t>(-1))
    (void)!fchown(m_fd, static_cast<uid_t>(-1), source.st_gid);
  struct stat now {};
  if (fstat(m_fd, &now) != 0 || now.st_gid != source.st_gid) mode &= ~mode_t{070};
  // Failures here leave the file private (0600) or its time new, never wider.
  (void)fchmod(m_fd, mode);
  const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  (void)futimens(m_fd, times);
}

bool PosixOutput::LinkIntoPlace(std::string& error) {
  const char* name = m_name.c_str();
  if (m_unnamed && (!m_existed || !m_rules.replaceExisting)) {
    // A new file: linking it fails if another has appeared since Open.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    if (linkat(AT_FDCWD, self.c_str(), m_folderFd, name, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(errno), error);
    if (!m_rules.replaceExisting) return Refuse(vorlane::Error::kOutputExists, "already exists", error);
  }
  int err = 0;
  if (m_unnamed) {
    // One name cannot be swapped for another in one step, so the file gets a
    // temporary name of its own first, which is renamed over the old file.
    if (!CreateNamedTemporary(m_temporary, err))
      return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(err), error);
  }
  const char* temporary = m_temporary.c_str();
  int result;
  if (m_rules.replaceExisting) {
    result = renameat(m_folderFd, temporary, m_folderFd, name);
  } else {
    result = renameat2(m_folderFd, temporary, m_folderFd, name, RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // File systems without that flag: a hard link fails on an existing
      // name just as well.
      result = linkat(m_folderFd, temporary, m_folderFd, name, 0);
      if (result == 0) unlinkat(m_folderFd, temporary, 0);
    }
  }
  if (result != 0) {
    err = errno;
    return Refuse(err == EEXIST ? vorlane::Error::kOutputExists : vorlane::Error::kCannotWrite,
                  err == EEXIST ? "already exists" : "cannot write: " + Reason(err), error);
  }
  m_temporary.clear();
  m_guard.reset();
  return true;
}

bool PosixOutput::Commit(std::string& error) {
  if (m_kind == Kind::kNone) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(m_errno), error);
  if (m_kind == Kind::kDirect) {
    if (m_ownsFd && close(m_fd) != 0 && errno != EINTR) Fail(errno);
    m_fd = -1;
    if (m_failed) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(m_errno), error);
    Discard();
    return true;
  }
  SetMetadata();
  // The data on disk before the name points to it, so that a power cut leaves
  // the old file or the whole new one.
  if (!m_failed && fsync(m_fd) != 0) Fail(errno);
  if (m_failed) return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(m_errno), error);
  if (!LinkIntoPlace(error)) return false;
  if (fsync(m_folderFd) != 0 && errno != EINVAL && errno != EROFS)
    return Refuse(vorlane::Error::kCannotWrite, "cannot write: " + Reason(errno), error);
  Discard();
  return true;
}

void PosixOutput::Discard() {
  if (m_fd >= 0 && (m_kind == Kind::kReplace || m_ownsFd)) close(m_fd);
  if (!m_temporary.empty()) unlinkat(m_folderFd, m_temporary.c_str(), 0);
  m_guard.reset();
  if (m_folderFd >= 0) close(m_folderFd);
  m_kind = Kind::kNone;
  m_fd = -1;
  m_ownsFd = false;
  m_folderFd = -1;
  m_folder.clear();
  m_name.clear();
  m_temporary.clear();
  m_unnamed = false;
  m_existed = false;
  m_existingMode = 0;
  m_failed = false;
  m_errno = 0;
}

}  // namespace iif
