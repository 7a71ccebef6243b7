#include "dialog_logic.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "files/block_codec.h"
#include "files/output_names.h"
#include "files/printable.h"

namespace fs = std::filesystem;

namespace {

// Our paths as the standard library's and back: the bytes as they are where
// paths are bytes (POSIX), UTF-8 where they are UTF-16 (Windows).
fs::path PathOf(const std::string& path) {
  if constexpr (std::is_same_v<fs::path::value_type, char>)
    return fs::path(path);
  else
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string TextOf(const fs::path& path) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return path.string();  // the native bytes
  } else {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
}

// The path as the user should read it: absolute, without "." and "..".
std::string Absolute(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(PathOf(path), error);
  return error ? path : TextOf(absolute.lexically_normal());
}

std::string FileName(const std::string& path) { return TextOf(PathOf(path).filename()); }

bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(PathOf(path), error);
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// `share` of `whole` in per cent with one decimal, in any locale.
std::string Percent(std::uint64_t share, std::uint64_t whole) {
  if (whole == 0) return "-";
  char digits[32];
  const double value = 100.0 * static_cast<double>(share) / static_cast<double>(whole);
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1).ptr;
  return std::string(digits, end) + '%';
}

}  // namespace

void CDialogLogic::TakePath(const std::string& path) {
  m_strPath = path;
  m_strTitle = iif::FileTitle(path);
}

std::string CDialogLogic::BrowseFolder(const std::string& shown) {
  std::error_code error;
  if (!shown.empty()) {
    const fs::path folder = fs::absolute(PathOf(shown), error).lexically_normal().parent_path();
    if (!error && fs::is_directory(folder, error)) return TextOf(folder);
  }
  const fs::path current = fs::current_path(error);
  return error ? std::string() : TextOf(current);
}

// A file's name may hold control characters: they are written out, in the
// status line and the questions as in the tool's messages.
void CDialogLogic::SetStatus(std::string text) {
  m_strStatus = iif::Printable(text);
  m_front.ShowStatus(m_strStatus);
}

// The output goes beside the input under the name the command-line tool
// gives it too.
void CDialogLogic::RunConversion(bool compress) {
  if (IsBlank(m_strPath)) {
    SetStatus("No image chosen: choose one with Browse... or type its path.");
    return;
  }
  const std::string input = m_strPath;
  m_strTitle = iif::FileTitle(input);
  const std::string output = compress ? iif::CompressedName(input) : iif::DecompressedName(input);
  const std::string written = Absolute(output);

  CBlockCodec codec;
  if (Exists(output)) {
    if (!m_front.AskYesNo(iif::Printable(written) + " exists. Replace it?")) {
      SetStatus("Nothing converted: " + written + " exists and was kept.");
      return;
    }
    codec.SetReplaceExisting(true);
  } else {
    codec.SetReplaceExisting(false);  // nor a file that appears meanwhile
  }
  const auto convert = [&] {
    bool ok = false;
    m_strStatus = iif::Printable((compress ? "Compressing " : "Uncompressing ") + FileName(input) + "...");
    m_front.RunBusy(m_strStatus, [&] {
      ok = compress ? codec.CompressFile(input.c_str(), output.c_str()) != 0
                    : codec.DecompressFile(input.c_str(), output.c_str()) != 0;
    });
    return ok;
  };
  bool ok = convert();
  if (!ok && codec.LastError() == vorlane::Error::kTransparency) {
    if (!m_front.AskYesNo("This bitmap has transparency, which IIF cannot keep. Compress without it?")) {
      SetStatus("Nothing converted: " + FileName(input) + " has transparency, which IIF cannot keep.");
      return;
    }
    codec.SetDropAlpha(true);
    ok = convert();
  }
  if (!ok) {
    SetStatus((compress ? "Could not compress: " : "Could not uncompress: ") + codec.LastMessage());
    return;
  }
  const std::uint64_t inSize = codec.InputSize(), outSize = codec.OutputSize();
  std::string text = "Wrote " + written + ": " + std::to_string(outSize) + " bytes, " + Percent(outSize, inSize) +
                     " of the input's " + std::to_string(inSize) + " bytes.";
  if (compress && codec.FourthChannel() == iif::FourthChannel::kNonZero)
    text += " The bitmap's fourth channel was not kept.";
  if (compress && codec.FourthChannel() == iif::FourthChannel::kTransparent) text += " Its transparency was not kept.";
  SetStatus(std::move(text));
}
