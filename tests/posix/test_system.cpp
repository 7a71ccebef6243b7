// The tests' pipes and child processes on POSIX systems: a FIFO, and fork
// with setrlimit.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_images.h"

namespace testing_images {

TestPipe::TestPipe(const TempDir& dir, const std::string& name) : m_path(dir / name) {
  if (mkfifo(m_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + m_path + " failed");
}

std::vector<std::uint8_t> TestPipe::Read(const std::function<void()>& write) {
  std::vector<std::uint8_t> got;
  std::thread reader([&] {
    const int fd = open(m_path.c_str(), O_RDONLY);
    std::uint8_t chunk[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0;) got.insert(got.end(), chunk, chunk + n);
    if (fd >= 0) close(fd);
  });
  write();
  reader.join();
  return got;
}

int RunWithLittleAddressSpace(std::size_t room, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t most = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    const rlimit limit{most, most};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

}  // namespace testing_images
