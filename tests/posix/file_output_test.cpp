// The file operations: results, messages, and that nothing is ever lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using Bytes = std::vector<std::uint8_t>;

const Bytes kKeep = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

struct Folder : TempDir {
  std::string bmp = *this / "photo.bmp";
  std::string iif = *this / "photo.iif";
  Picture picture = NoisePicture(40, 30, 17);
  Folder() { WriteFileBytes(bmp, BitmapOf(picture)); }
};

TEST(FileOutput, ConvertsBothWaysAndReplacesExistingFilesWhole) {
  Folder dir;
  const std::string back = dir / "back.bmp";
  WriteFileBytes(dir.iif, Bytes(100000, 'x'));  // longer than what replaces it
  CBlockCodec codec;
  ASSERT_EQ(codec.CompressFile(dir.bmp.c_str(), dir.iif.c_str()), 1) << codec.LastMessage();
  EXPECT_EQ(codec.LastMessage(), "");
  EXPECT_EQ(ReadFileBytes(dir.iif), Compress(ReadFileBytes(dir.bmp)));
  ASSERT_EQ(codec.DecompressFile(dir.iif.c_str(), back.c_str()), 1) << codec.LastMessage();
  EXPECT_EQ(PictureOf(ReadFileBytes(back)), dir.picture);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"back.bmp", "photo.bmp", "photo.iif"}));
}

TEST(FileOutput, FailuresNameTheFileAndLeaveEverythingAsItWas) {
  Folder dir;
  const std::string target = dir / "target.out";
  const std::string notBmp = dir / "notes.txt";
  WriteFileBytes(notBmp, {'h', 'e', 'l', 'l', 'o'});
  std::filesystem::create_directory(dir / "sub.bmp");
  using F = vorlane::Error;
  struct Case {
    const char* what;
    bool compress;
    std::string input, output;
    vorlane::Error failure;
    std::string named;  // the file the message must begin with; empty: none
  } cases[] = {
      {"missing input", true, dir / "none.bmp", target, F::kCannotRead, dir / "none.bmp"},
      {"input is a folder", true, dir / "sub.bmp", target, F::kCannotRead, dir / "sub.bmp"},
      {"input is not a bitmap", true, notBmp, target, F::kNotBitmap, notBmp},
      {"input is not an IIF file", false, notBmp, target, F::kTruncatedHeader, notBmp},
      {"bitmap handed to the decoder", false, dir.bmp, target, F::kUnsupportedBits, dir.bmp},
      {"no input", true, "", target, F::kNoFile, ""},
      {"no output", true, dir.bmp, "", F::kNoFile, ""},
      {"output folder missing", true, dir.bmp, dir / "missing/x.iif", F::kCannotWrite, dir / "missing/x.iif"},
      {"output is a folder", true, dir.bmp, dir / "sub.bmp", F::kCannotWrite, dir / "sub.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(target, kKeep);
    const auto before = dir.Files();
    CBlockCodec codec;
    const int result = c.compress ? codec.CompressFile(c.input.c_str(), c.output.c_str())
                                  : codec.DecompressFile(c.input.c_str(), c.output.c_str());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(codec.LastError(), c.failure) << codec.LastMessage();
    EXPECT_FALSE(codec.LastMessage().empty());
    if (!c.named.empty()) {
      EXPECT_EQ(codec.LastMessage().rfind(c.named + ": ", 0), 0u) << codec.LastMessage();
    }
    EXPECT_EQ(dir.Files(), before);
    EXPECT_EQ(ReadFileBytes(target), kKeep);
  }
  CBlockCodec codec;
  EXPECT_EQ(codec.CompressFile(nullptr, target.c_str()), 0);
  EXPECT_EQ(codec.DecompressFile(dir.iif.c_str(), nullptr), 0);
}

TEST(FileOutput, ShortWriteIsAFailureThatLeavesTheTargetAlone) {
  Folder dir;
  WriteFileBytes(dir.iif, kKeep);
  // In a child process, files may grow to 1000 bytes only: the write of the
  // IIF file (about 4 KB of raw blocks) falls short.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    CBlockCodec codec;
    const int result = codec.CompressFile(dir.bmp.c_str(), dir.iif.c_str());
    const bool reported = codec.LastError() == vorlane::Error::kCannotWrite &&
                          codec.LastMessage() == dir.iif + ": cannot write: File too large";
    _exit(result == 0 && reported ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported as such";
  EXPECT_EQ(ReadFileBytes(dir.iif), kKeep);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"photo.bmp", "photo.iif"})) << "a temporary file was left";
}

// The two ways a file is made: unnamed until complete (O_TMPFILE) and named
// with a hidden temporary name, the way taken where the file system lacks the
// first.
struct TemporaryKind {
  const char* name;
  bool unnamed;
};
const TemporaryKind kTemporaryKinds[] = {{"unnamed temporary", true}, {"named temporary", false}};

std::vector<std::string> HiddenTemporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.Files())
    if (name.front() == '.' && name.ends_with(".tmp")) found.push_back(name);
  return found;
}

TEST(FileOutput, OutputTakesTheInputsModeNoWiderThanTheFileItReplaces) {
  struct Case {
    mode_t input;     // 0: no input file (standard input), so the umask's 027 counts
    mode_t existing;  // 0: no file to replace
    mode_t expected;
  } cases[] = {
      {0644, 0, 0644}, {0600, 0, 0600}, {0444, 0, 0444}, {0751, 0, 0751},
      {0644, 0600, 0600}, {0600, 0644, 0600}, {0664, 0646, 0644},
      {0, 0, 0640}, {0, 0604, 0600},
  };
  for (const TemporaryKind& kind : kTemporaryKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ", input " + std::to_string(c.input) + ", existing " +
                   std::to_string(c.existing));
      Folder dir;
      if (c.input) {
        ASSERT_EQ(chmod(dir.bmp.c_str(), c.input), 0);
      }
      if (c.existing) {
        WriteFileBytes(dir.iif, kKeep);
        ASSERT_EQ(chmod(dir.iif.c_str(), c.existing), 0);
      }
      iif::InputFile input;
      std::string error;
      ASSERT_TRUE(iif::ReadInputFile(dir.bmp, input, error)) << error;
      iif::OutputFile file;
      const mode_t oldMask = umask(027);
      const bool opened =
          file.Open(dir.iif, {.source = c.input ? &input : nullptr, .unnamedTemporary = kind.unnamed}, error);
      ASSERT_TRUE(opened) << error;
      file.Write(input.bytes);
      // Until complete, nobody but the owner can open it.
      for (const std::string& name : HiddenTemporaries(dir)) {
        struct stat st {};
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << name;
      }
      EXPECT_EQ(HiddenTemporaries(dir).size(), kind.unnamed ? 0u : 1u);
      const bool committed = file.Commit(error);
      umask(oldMask);
      ASSERT_TRUE(committed) << error;
      struct stat st {};
      ASSERT_EQ(stat(dir.iif.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(ReadFileBytes(dir.iif), Bytes(input.bytes.begin(), input.bytes.end()));
      EXPECT_EQ(dir.Files(), (std::vector<std::string>{"photo.bmp", "photo.iif"}));
    }
  }
}

// A file that appears at the path while the output is being written is not
// replaced when replacing was not allowed.
TEST(FileOutput, FileThatAppearsMeanwhileIsNotReplaced) {
  for (const TemporaryKind& kind : kTemporaryKinds) {
    SCOPED_TRACE(kind.name);
    Folder dir;
    iif::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir.iif, {.replaceExisting = false, .unnamedTemporary = kind.unnamed}, error)) << error;
    file.Write(Bytes(5000, 7));
    WriteFileBytes(dir.iif, kKeep);
    EXPECT_FALSE(file.Commit(error));
    EXPECT_EQ(file.Error(), vorlane::Error::kOutputExists);
    EXPECT_EQ(error, "already exists");
    EXPECT_EQ(ReadFileBytes(dir.iif), kKeep);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"photo.bmp", "photo.iif"}));
  }
}

// A named temporary file is removed when the process is stopped by SIGINT,
// SIGTERM or SIGHUP, and the process still ends by that signal.
TEST(FileOutput, NamedTemporaryIsRemovedWhenTheProcessIsStopped) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Folder dir;
    WriteFileBytes(dir.iif, kKeep);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      iif::OutputFile file;
      std::string error;
      if (!file.Open(dir.iif, {.unnamedTemporary = false}, error)) _exit(2);
      file.Write(Bytes(3 << 20, 1));  // past the buffer, so that bytes are in the file
      if (write(ready[1], "r", 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(HiddenTemporaries(dir).size(), 1u) << "the child writes no temporary file";
    ASSERT_EQ(kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"photo.bmp", "photo.iif"}));
    EXPECT_EQ(ReadFileBytes(dir.iif), kKeep);
  }
}

void ProgramsHandler(int) {}

// While a named temporary file exists its removal stands in for the program's
// signal handlers; once the file is in place the program's are back, with
// their own restart rule.
TEST(FileOutput, TheProgramsSignalHandlersComeBackOnceTheFileIsInPlace) {
  for (const TemporaryKind& kind : kTemporaryKinds) {
    SCOPED_TRACE(kind.name);
    Folder dir;
    WriteFileBytes(dir.iif, kKeep);  // replacing takes a named step on either way
    struct sigaction program {}, before {}, during {}, after {};
    program.sa_handler = ProgramsHandler;
    sigemptyset(&program.sa_mask);
    program.sa_flags = 0;  // a blocking call is interrupted, not restarted
    ASSERT_EQ(sigaction(SIGTERM, &program, &before), 0);
    iif::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir.iif, {.unnamedTemporary = kind.unnamed}, error)) << error;
    file.Write(Bytes(100, 1));
    if (!kind.unnamed) {
      ASSERT_EQ(sigaction(SIGTERM, nullptr, &during), 0);
      EXPECT_TRUE(during.sa_flags & SA_SIGINFO) << "the temporary file is not guarded";
      EXPECT_FALSE(during.sa_flags & SA_RESTART) << "the program's restart rule is lost";
    }
    ASSERT_TRUE(file.Commit(error)) << error;
    ASSERT_EQ(sigaction(SIGTERM, &before, &after), 0);
    EXPECT_FALSE(after.sa_flags & SA_SIGINFO);
    EXPECT_EQ(after.sa_handler, &ProgramsHandler);
  }
}

TEST(FileOutput, ReadOnlyFolderIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Folder dir;
  const std::string locked = dir / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  CBlockCodec codec;
  EXPECT_EQ(codec.CompressFile(dir.bmp.c_str(), (locked + "/x.iif").c_str()), 0);
  EXPECT_EQ(codec.LastMessage(), locked + "/x.iif: cannot write: Permission denied");
  EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace
