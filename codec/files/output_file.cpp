// OutputFile's buffering, the same on every system; the system's half
// (OutputSystem) decides what the path is and writes the bytes.
#include "files/output_file.h"

#include <algorithm>

namespace iif {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Bytes handed over in runs at least this long are written from where they
// are rather than copied into the buffer first.
constexpr std::size_t kDirectWrite = std::size_t{64} << 10;

}  // namespace

OutputFile::OutputFile() : m_system(NewOutputSystem()) {}
OutputFile::~OutputFile() = default;

bool OutputFile::Open(const std::string& path, const OutputRules& rules, std::string& error) {
  m_buffer.clear();
  m_size = 0;
  return m_system->Open(path, rules, error);
}

bool OutputFile::OpenStandardOutput(const OutputRules& rules, std::string& error) {
  m_buffer.clear();
  m_size = 0;
  return m_system->OpenStandardOutput(rules, error);
}

void OutputFile::Flush() {
  if (!m_buffer.empty()) m_system->Write(m_buffer.data(), m_buffer.size());
  m_buffer.clear();
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (Failed() || !m_system->IsOpen() || bytes.empty()) return;
  m_size += bytes.size();
  if (m_buffer.size() + bytes.size() > kBufferSize || bytes.size() >= kDirectWrite) Flush();
  if (bytes.size() >= kDirectWrite) {
    m_system->Write(bytes.data(), bytes.size());
    return;
  }
  if (m_buffer.capacity() < kBufferSize) m_buffer.reserve(kBufferSize);
  const std::size_t used = m_buffer.size();
  m_buffer.resize(used + bytes.size());
  std::copy(bytes.begin(), bytes.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

void OutputFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (Failed() || !Seekable()) return;
  Flush();
  m_system->WriteAt(offset, bytes.data(), bytes.size());
  m_size = std::max<std::uint64_t>(m_size, offset + bytes.size());
}

bool OutputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  if (Failed() || !Seekable()) return false;
  Flush();
  return m_system->ReadAt(offset, bytes.data(), bytes.size());
}

bool OutputFile::Commit(std::string& error) {
  if (m_system->IsOpen()) Flush();
  m_buffer.clear();
  return m_system->Commit(error);
}

}  // namespace iif
