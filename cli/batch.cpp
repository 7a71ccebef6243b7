// iif compress and decompress: the files to convert (folders walked with -r),
// converted several at once, with a progress line on a terminal and a
// summary at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/block_codec.h"
#include "files/output_names.h"
#include "files/system.h"
#include "options.h"

namespace iif_cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Task {
  std::string input;
  std::string output;
  bool compress = true;
  std::uint64_t size = 0;  // of the input, for the progress line
  std::string refusal;     // set when the task cannot run: the reason, in iif's words
};

bool IsPicture(const std::string& name) { return HasExtension(name, ".bmp") || HasExtension(name, ".png"); }

// Adds the files under `folder` that the command converts, in name order,
// entering no folder that is a symbolic link; a folder that cannot be read
// becomes a task that fails with the reason.
void Walk(const std::string& folder, bool compress, std::vector<Task>& tasks) {
  std::vector<iif::FolderEntry> entries;
  std::string reason;
  if (!iif::ListFolder(folder, entries, reason)) {
    tasks.push_back({folder, {}, compress, 0, folder + ": cannot read the folder: " + reason});
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const iif::FolderEntry& entry : entries) {
    const std::string path = iif::JoinPath(folder, entry.name);
    if (entry.kind == iif::FolderEntry::kFolder) {
      Walk(path, compress, tasks);
      continue;
    }
    if (entry.kind != iif::FolderEntry::kFile) continue;
    if (compress ? IsPicture(entry.name) : HasExtension(entry.name, ".iif")) tasks.push_back({path, {}, compress, 0, {}});
  }
}

// The tasks of the command line, each with its output and size.
std::vector<Task> Plan(const Options& options) {
  std::vector<Task> tasks;
  for (const std::string& input : options.inputs) {
    const bool compress = options.command == Command::kByName ? !HasExtension(input, ".iif")
                                                              : options.command == Command::kCompress;
    if (input != kStandardStream && iif::IsFolder(input)) {
      if (options.recursive)
        Walk(input, compress, tasks);
      else
        tasks.push_back({input, {}, compress, 0, input + ": is a folder; use -r to convert the files in it"});
      continue;
    }
    tasks.push_back({input, {}, compress, 0, {}});
  }
  std::map<std::string, std::string> outputs;  // output -> the input it is made of
  for (Task& task : tasks) {
    if (!task.refusal.empty()) continue;
    task.output = !options.output.empty() ? options.output
                  : task.compress        ? iif::CompressedName(task.input)
                                         : iif::DecompressedName(task.input);
    if (task.input != kStandardStream) task.size = iif::FileSize(task.input);
    if (task.output == kStandardStream) continue;
    const auto [first, added] = outputs.emplace(task.output, task.input);
    if (!added)
      task.refusal = task.input + ": its output " + task.output + " is also the output of " + first->second;
  }
  return tasks;
}

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Duration(double seconds) {
  const auto s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

std::string Percent(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

// What the conversions tell the user, from any thread: messages whole, and
// on a terminal a progress line that they pass over, rewritten in place and
// cleared at the end.
class Reporter {
 public:
  Reporter(std::size_t files, std::uint64_t bytes, bool progress)
      : m_files(files), m_bytes(bytes), m_progress(progress), m_start(Clock::now()) {
    if (!m_progress) return;
    Draw();
    m_ticker = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_mutex);
      while (!m_finished) {
        m_wake.wait_for(lock, std::chrono::milliseconds(250));
        if (!m_finished) Draw();
      }
    });
  }
  ~Reporter() { Finish(); }

  // A line on stderr, or on stdout.
  void Say(const std::string& line, bool toStdout = false) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    Clear();
    std::FILE* to = toStdout ? stdout : stderr;
    std::fputs(line.c_str(), to);
    std::fputc('\n', to);
    std::fflush(to);
    if (m_progress && !m_finished) Draw();
  }

  void Done(std::uint64_t inputBytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_doneFiles;
    m_doneBytes += inputBytes;
    if (m_progress && !m_finished) Draw();
  }

  void Finish() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (m_finished) return;
      m_finished = true;
      Clear();
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
  }

 private:
  // Under the mutex.
  void Draw() {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(m_doneBytes) / seconds : 0;
    std::string line = "iif: " + std::to_string(m_doneFiles) + "/" + std::to_string(m_files) + " files, " +
                       Megabytes(m_doneBytes) + " of " + Megabytes(m_bytes) + " MB";
    if (m_doneBytes > 0 && rate > 0) {
      char speed[32];
      std::snprintf(speed, sizeof speed, "%.1f", rate / 1e6);
      line += std::string(", ") + speed + " MB/s, " +
              Duration(static_cast<double>(m_bytes > m_doneBytes ? m_bytes - m_doneBytes : 0) / rate) + " left";
    }
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    m_shown = true;
  }
  void Clear() {
    if (!m_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
  }

  const std::size_t m_files;
  const std::uint64_t m_bytes;
  const bool m_progress;
  const Clock::time_point m_start;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_ticker;
  std::size_t m_doneFiles = 0;
  std::uint64_t m_doneBytes = 0;
  bool m_shown = false;
  bool m_finished = false;
};

// The codec's message, with the option that gets past the refusal where one does.
std::string FailureLine(const CBlockCodec& codec, const Task& task) {
  const std::string& message = codec.LastMessage();
  switch (codec.LastError()) {
    case vorlane::Error::kOutputExists: return "iif: " + task.output + " exists; use -f to replace it";
    case vorlane::Error::kTerminal: return "iif: " + message + "; use -o FILE or redirect";
    case vorlane::Error::kTransparency: return "iif: " + message + "; use --drop-alpha to convert without it";
    case vorlane::Error::kUnsupportedBitmap:
      if (codec.SourceChannelBits() == 16)
        return "iif: " + message + "; use --eight-bit to keep the high byte of each value";
      break;
    default: break;
  }
  return "iif: " + message;
}

struct Outcome {
  bool ok = false;
  std::uint64_t in = 0, out = 0;
};

Outcome Convert(CBlockCodec& codec, const Options& options, const Task& task, Reporter& reporter) {
  if (!task.refusal.empty()) {
    reporter.Say("iif: " + task.refusal);
    return {};
  }
  const int ok = task.compress ? codec.CompressFile(task.input.c_str(), task.output.c_str())
                               : codec.DecompressFile(task.input.c_str(), task.output.c_str());
  if (!ok) {
    reporter.Say(FailureLine(codec, task));
    return {};
  }
  if (task.compress && codec.FourthChannel() == iif::FourthChannel::kNonZero && !options.dropAlpha && !options.quiet)
    reporter.Say("iif: " + task.input + ": warning: 32-bit bitmap; its fourth channel is not kept");
  const Outcome outcome{true, codec.InputSize(), codec.OutputSize()};
  if (options.verbose) {
    // Beside the data, when the data goes to standard output.
    const bool toStdout = task.output == kStandardStream;
    reporter.Say((task.input == kStandardStream ? std::string("standard input") : task.input) + " -> " +
                     (toStdout ? std::string("standard output") : task.output) + ": " + std::to_string(outcome.in) +
                     " -> " + std::to_string(outcome.out) + " bytes (" + Percent(outcome.out, outcome.in) + ")",
                 !toStdout);
  }
  return outcome;
}

void Configure(CBlockCodec& codec, const Options& options, int threads) {
  codec.SetThreadCount(threads);
  codec.SetReplaceExisting(options.force);
  codec.SetDropAlpha(options.dropAlpha);
  codec.SetReduceSixteenBits(options.eightBit);
  codec.SetVerify(options.verify);
  codec.SetStandardStreams(true);
}

}  // namespace

int RunConversions(const Options& options) {
  const std::vector<Task> tasks = Plan(options);
  if (tasks.empty()) {
    std::fprintf(stderr, "iif: no %s files found\n",
                 options.command == Command::kDecompress ? ".iif" : ".bmp or .png");
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const Task& task : tasks) bytes += task.size;
  const bool several = tasks.size() > 1;
  Reporter reporter(tasks.size(), bytes, several && !options.quiet && iif::StandardErrorIsTerminal());

  // The threads are shared between files and blocks: as many files at once as
  // there are threads (or files), each file's blocks on the threads left over.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = options.threads > 0 ? options.threads : cores;
  const int workers = static_cast<int>(std::min<std::size_t>(tasks.size(), static_cast<std::size_t>(threads)));
  const int blockThreads = several ? std::max(1, threads / workers) : options.threads;

  std::vector<Outcome> outcomes(tasks.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // One codec per worker, so that its threads and buffers are made once.
    CBlockCodec codec;
    Configure(codec, options, blockThreads);
    for (std::size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) {
      outcomes[i] = Convert(codec, options, tasks[i], reporter);
      reporter.Done(tasks[i].size);
    }
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  reporter.Finish();

  std::size_t failed = 0;
  std::uint64_t in = 0, out = 0;
  for (const Outcome& o : outcomes) {
    failed += o.ok ? 0 : 1;
    in += o.in;
    out += o.out;
  }
  if (options.verbose || (several && !options.quiet)) {
    const std::string line = "iif: " + std::to_string(tasks.size()) + (tasks.size() == 1 ? " file, " : " files, ") +
                             std::to_string(tasks.size() - failed) + " converted, " + std::to_string(failed) +
                             " failed; " + std::to_string(in) + " -> " + std::to_string(out) + " bytes (" +
                             Percent(out, in) + ")";
    std::FILE* to = options.output == kStandardStream ? stderr : stdout;
    std::fprintf(to, "%s\n", line.c_str());
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace iif_cli
