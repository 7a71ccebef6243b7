// The tests' pipes on Windows: a named pipe of their own, which the codec
// opens by its path (\\.\pipe\...) as it opens a device.
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "test_images.h"

namespace testing_images {

TestPipe::TestPipe(const TempDir&, const std::string& name) {
  static std::atomic<int> made{0};
  m_path = "\\\\.\\pipe\\iif-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made++) + "-" + name;
}

std::vector<std::uint8_t> TestPipe::Read(const std::function<void()>& write) {
  const HANDLE pipe = CreateNamedPipeA(m_path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1 << 16,
                                       0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipe " + m_path + " failed");
  std::vector<std::uint8_t> got;
  std::thread reader([&] {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    std::uint8_t chunk[65536];
    for (DWORD n = 0; ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0;) got.insert(got.end(), chunk, chunk + n);
  });
  write();
  // Should the writer not have opened the pipe, the reader is let go.
  const HANDLE self = CreateFileA(m_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
  reader.join();
  CloseHandle(pipe);
  return got;
}

int RunWithLittleAddressSpace(std::size_t, const std::function<int()>&) { return -1; }

}  // namespace testing_images
