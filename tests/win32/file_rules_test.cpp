// The file rules on Windows: what each kind of output path gets (a new file,
// an existing one, a read-only one, the input under another name, a folder, a
// device, a long or Unicode path), what the input side reads, and that no
// temporary file is left or seen.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/block_codec.h"
#include "files/input_file.h"
#include "files/output_file.h"
#include "files/output_names.h"
#include "files/system.h"
#include "files/win32/text.h"
#include "test_images.h"

namespace {

using namespace testing_images;
using iif::win32::Wide;
using Bytes = std::vector<std::uint8_t>;
using E = vorlane::Error;

const Bytes kKeep = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

// 2001-02-03 04:05:06 UTC, in 100 ns steps since 1601.
constexpr ULONGLONG kInputTime = 126254715060000000ull;

struct Folder : TempDir {
  std::string input = *this / "in.bmp";
  Bytes bitmap = BitmapOf(NoisePicture(40, 30, 17));
  Folder() {
    WriteFileBytes(input, bitmap);
    SetWriteTime(input, kInputTime);
  }
  static void SetWriteTime(const std::string& path, ULONGLONG time) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME at{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &at));
    CloseHandle(file);
  }
};

ULONGLONG WriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(iif::win32::SystemPath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(iif::win32::SystemPath(path).c_str()); }

// The bytes of a file by its path, through the files layer (long and UTF-8 paths).
Bytes Contents(const std::string& path) {
  iif::InputFile input;
  std::string error;
  if (!iif::ReadInputFile(path, input, error)) return {};
  return Bytes(input.bytes.begin(), input.bytes.end());
}

// What each output path gets from `iif compress in.bmp -o PATH [-f]`. A row
// prepares the folder and names the output; then the codec's result, its
// error and the reason after "PATH: " are checked, the input is unchanged,
// the folder holds what it held and the new file, and the row's own checks
// run.
struct Row {
  const char* what;
  std::function<std::string(Folder&)> setup;  // the output path; empty: the row is skipped here
  bool replace;
  E error;             // kNone: converted
  std::string reason;  // the message after "PATH: ", or its start when it ends in ": "
  std::function<void(Folder&, const std::string& output)> after;
};

TEST(FileRulesWindows, EachKindOfOutputPathGetsItsRule) {
  const Bytes expected = Compress(Folder().bitmap);
  const auto kept = [](Folder&, const std::string& out) { EXPECT_EQ(Contents(out), kKeep) << "not kept"; };
  const auto converted = [&](Folder& dir, const std::string& out) {
    EXPECT_EQ(Contents(out), expected);
    EXPECT_EQ(WriteTime(out), kInputTime) << "the input's modification time";
    EXPECT_FALSE(Attributes(out) & FILE_ATTRIBUTE_HIDDEN);
    (void)dir;
  };
  const auto nothing = [](Folder&, const std::string&) {};
  const Row rows[] = {
      {"a new file", [](Folder& d) { return d / "out.iif"; }, false, E::kNone, "", converted},
      {"an existing file without -f",
       [](Folder& d) {
         WriteFileBytes(d / "out.iif", kKeep);
         return d / "out.iif";
       },
       false, E::kOutputExists, "already exists", kept},
      {"an existing file with -f, longer than what replaces it",
       [](Folder& d) {
         WriteFileBytes(d / "out.iif", Bytes(100000, 'x'));
         return d / "out.iif";
       },
       true, E::kNone, "", converted},
      {"a read-only file",
       [](Folder& d) {
         WriteFileBytes(d / "out.iif", kKeep);
         SetFileAttributesW(Wide(d / "out.iif").c_str(), FILE_ATTRIBUTE_READONLY);
         return d / "out.iif";
       },
       true, E::kCannotWrite, "cannot write: the file is read-only",
       [&](Folder& d, const std::string& out) {
         kept(d, out);
         EXPECT_TRUE(Attributes(out) & FILE_ATTRIBUTE_READONLY);
         SetFileAttributesW(Wide(out).c_str(), FILE_ATTRIBUTE_NORMAL);
       }},
      {"the input by its name", [](Folder& d) { return d.input; }, true, E::kSameFile,
       "input and output are the same file", nothing},
      {"the input in another letter case", [](Folder& d) { return d / "IN.BMP"; }, true, E::kSameFile,
       "input and output are the same file", nothing},
      {"the input with / for \\",
       [](Folder& d) {
         std::string path = d.input;
         for (char& c : path)
           if (c == '\\') c = '/';
         return path;
       },
       true, E::kSameFile, "input and output are the same file", nothing},
      {"the input through a hard link",
       [](Folder& d) {
         EXPECT_TRUE(CreateHardLinkW(Wide(d / "hard.bmp").c_str(), Wide(d.input).c_str(), nullptr));
         return d / "hard.bmp";
       },
       true, E::kSameFile, "input and output are the same file",
       [](Folder& d, const std::string& out) { EXPECT_EQ(Contents(out), d.bitmap); }},
      {"the input by its short (8.3) name",
       [](Folder& d) {
         const std::string longer = d / "a long input name.bmp";
         MoveFileW(Wide(d.input).c_str(), Wide(longer).c_str());
         d.input = longer;
         wchar_t shortName[MAX_PATH];
         const DWORD length = GetShortPathNameW(Wide(longer).c_str(), shortName, MAX_PATH);
         const std::string name = iif::win32::Utf8(shortName, length);
         // A file system without short names (Wine's) gives the long name back.
         return length == 0 || name == longer ? std::string() : name;
       },
       true, E::kSameFile, "input and output are the same file", nothing},
      {"a folder",
       [](Folder& d) {
         CreateDirectoryW(Wide(d / "out.iif").c_str(), nullptr);
         return d / "out.iif";
       },
       true, E::kCannotWrite, "cannot write: it is a folder", nothing},
      {"in a folder that is not there", [](Folder& d) { return d / "missing\\x.iif"; }, true, E::kCannotWrite,
       "cannot write: ", nothing},
      {"the device NUL", [](Folder&) { return std::string("NUL"); }, false, E::kNone, "", nothing},
      {"the device \\\\.\\NUL", [](Folder&) { return std::string("\\\\.\\NUL"); }, false, E::kNone, "", nothing},
      {"a path longer than MAX_PATH",
       [](Folder& d) {
         std::string deep = d.path();
         for (int i = 0; i < 6; ++i) {
           deep += "\\folder-with-a-name-of-fifty-characters-" + std::to_string(1000000000 + i);
           EXPECT_TRUE(CreateDirectoryW(iif::win32::SystemPath(deep).c_str(), nullptr)) << deep;
         }
         return deep + "\\out.iif";
       },
       false, E::kNone, "", converted},
      {"a name in Unicode", [](Folder& d) { return d / "\xC3\xBCnic\xC3\xB6" "de \xE6\x97\xA5\xE6\x9C\xAC.iif"; },
       false, E::kNone, "",
       [&](Folder& d, const std::string& out) {
         converted(d, out);
         WIN32_FIND_DATAW found{};
         const HANDLE search = FindFirstFileW((Wide(d.path()) + L"\\*.iif").c_str(), &found);
         ASSERT_NE(search, INVALID_HANDLE_VALUE);
         EXPECT_EQ(std::wstring(found.cFileName), L"\u00fcnic\u00f6de \u65e5\u672c.iif");
         FindClose(search);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Folder dir;
    const std::string output = row.setup(dir);
    if (output.empty()) {
      std::printf("skipped: %s (not on this file system)\n", row.what);
      continue;
    }
    const std::vector<std::string> before = dir.Files();
    CBlockCodec codec;
    codec.SetReplaceExisting(row.replace);
    const int result = codec.CompressFile(dir.input.c_str(), output.c_str());
    EXPECT_EQ(codec.LastError(), row.error) << codec.LastMessage();
    EXPECT_EQ(result, row.error == E::kNone ? 1 : 0);
    if (row.error != E::kNone) {
      const std::string prefix = output + ": " + row.reason;
      if (row.reason.ends_with(": "))
        EXPECT_TRUE(codec.LastMessage().starts_with(prefix) && codec.LastMessage().size() > prefix.size())
            << codec.LastMessage();
      else
        EXPECT_EQ(codec.LastMessage(), prefix);
    }
    EXPECT_EQ(Contents(dir.input), dir.bitmap) << "the input changed";
    // Nothing but the new file; no temporary file left.
    std::vector<std::string> after = dir.Files();
    std::erase_if(after, [&](const std::string& name) {
      return row.error == E::kNone && (dir / name) == output &&
             std::find(before.begin(), before.end(), name) == before.end();
    });
    EXPECT_EQ(after, before);
    row.after(dir, output);
  }
}

TEST(FileRulesWindows, InputsThatCannotBeReadAreNamedWithTheSystemsReason) {
  Folder dir;
  CreateDirectoryW(Wide(dir / "sub.bmp").c_str(), nullptr);
  struct Case {
    std::string input;
    std::string reason;  // its start when it ends in ": "
  } cases[] = {
      {dir / "none.bmp", "cannot open: "},
      {dir / "sub.bmp", "cannot read: it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    CBlockCodec codec;
    EXPECT_EQ(codec.CompressFile(c.input.c_str(), (dir / "out.iif").c_str()), 0);
    EXPECT_EQ(codec.LastError(), E::kCannotRead);
    const std::string prefix = c.input + ": " + c.reason;
    if (c.reason.ends_with(": "))
      EXPECT_TRUE(codec.LastMessage().starts_with(prefix) && codec.LastMessage().size() > prefix.size())
          << codec.LastMessage();
    else
      EXPECT_EQ(codec.LastMessage(), prefix);
  }
  // A UTF-8 name reads as any other.
  const std::string named = dir / "\xC3\xA9t\xC3\xA9.bmp";
  WriteFileBytes(dir / "copy.bmp", dir.bitmap);
  ASSERT_TRUE(MoveFileW(Wide(dir / "copy.bmp").c_str(), Wide(named).c_str()));
  CBlockCodec codec;
  EXPECT_EQ(codec.CompressFile(named.c_str(), (dir / "out.iif").c_str()), 1) << codec.LastMessage();
  EXPECT_EQ(Contents(dir / "out.iif"), Compress(dir.bitmap));
}

// Inputs are mapped: the bytes are the file's at every size, and Windows
// refuses to cut a mapped file short, so that what was read stays true.
TEST(FileRulesWindows, MappedInputsReadWholeAndCannotBeCutShort) {
  TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{300001}}) {
    SCOPED_TRACE(size);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    WriteFileBytes(dir / "f", bytes);
    iif::InputFile input;
    std::string error;
    ASSERT_TRUE(iif::ReadInputFile(dir / "f", input, error)) << error;
    EXPECT_EQ(Bytes(input.bytes.begin(), input.bytes.end()), bytes);
    if (size < 4096) continue;
    const HANDLE file = CreateFileW(Wide(dir / "f").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at{};
    at.QuadPart = 10;
    EXPECT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    EXPECT_FALSE(SetEndOfFile(file)) << "a mapped file was cut short";
    CloseHandle(file);
    EXPECT_EQ(Bytes(input.bytes.begin(), input.bytes.end()), bytes);
    EXPECT_FALSE(input.bytes.Changed());
  }
}

// While it is written, the output is a hidden file beside its target, which
// a file appearing at the target meanwhile is not replaced by unless
// replacing was asked for; nothing of it is left either way.
TEST(FileRulesWindows, TheTemporaryFileIsHiddenAndAFileThatAppearsMeanwhileIsKept) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "not replacing");
    Folder dir;
    const std::string out = dir / "out.iif";
    iif::OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Open(out, {.replaceExisting = replace}, error)) << error;
    file.Write(Bytes(5000, 7));
    std::vector<std::string> temporaries;
    for (const std::string& name : dir.Files())
      if (name.starts_with(".out.iif.") && name.ends_with(".tmp")) temporaries.push_back(name);
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_TRUE(Attributes(dir / temporaries[0]) & FILE_ATTRIBUTE_HIDDEN);
    WriteFileBytes(out, kKeep);
    EXPECT_EQ(file.Commit(error), replace) << error;
    EXPECT_EQ(Contents(out), replace ? Bytes(5000, 7) : kKeep);
    if (!replace) {
      EXPECT_EQ(file.Error(), E::kOutputExists);
      EXPECT_EQ(error, "already exists");
    }
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"in.bmp", "out.iif"}));
  }
}

// Windows' separators, "\\", "/" and a drive's ":", end folder names in
// the outputs' names and in the folders -r walks; dots in folders never count.
TEST(FileRulesWindows, NamesTakeBackslashesAndDrivesAsSeparators) {
  struct Case {
    std::string input, compressed, decompressed, title;
  } cases[] = {
      {"C:\\pics.v2\\photo.bmp", "C:\\pics.v2\\photo_Compressed.iif", "C:\\pics.v2\\photo_Decompressed.bmp", "photo"},
      {"C:\\pics.v2\\noext", "C:\\pics.v2\\noext_Compressed.iif", "C:\\pics.v2\\noext_Decompressed.bmp", "noext"},
      {"C:photo.v1.bmp", "C:photo.v1_Compressed.iif", "C:photo.v1_Decompressed.bmp", "photo.v1"},
      {"a.b/c\\d.iif", "a.b/c\\d_Compressed.iif", "a.b/c\\d_Decompressed.bmp", "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(iif::CompressedName(c.input), c.compressed);
    EXPECT_EQ(iif::DecompressedName(c.input), c.decompressed);
    EXPECT_EQ(iif::FileTitle(c.input), c.title);
  }
  EXPECT_EQ(iif::JoinPath("C:\\pics", "a.bmp"), "C:\\pics\\a.bmp");
  EXPECT_EQ(iif::JoinPath("C:\\pics\\", "a.bmp"), "C:\\pics\\a.bmp");
  EXPECT_EQ(iif::JoinPath("pics/", "a.bmp"), "pics/a.bmp");
  EXPECT_EQ(iif::JoinPath("C:", "a.bmp"), "C:a.bmp");
}

}  // namespace
