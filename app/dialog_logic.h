// CDialogLogic: what the main dialog does, apart from any window system. It
// keeps the path in the edit box and its title, names the outputs, runs the
// conversions through CBlockCodec, words the status line under the buttons
// and decides when to ask whether to replace an output or to drop a bitmap's
// transparency. The Qt dialog (app/main_dialog.*, Linux) and the Win32 dialog
// (app/win32/, Windows) are front-ends over it: they pass on what the user
// typed, browsed or dropped, and show what it says through CDialogFront.
//
// Paths and texts are in the codec's encoding of paths: UTF-8 on Windows, the
// file system's bytes on Linux (UTF-8 too, as a rule).
#pragma once

#include <functional>
#include <string>

// What the logic needs from the window it runs in.
class CDialogFront {
 public:
  virtual ~CDialogFront() = default;
  // A Yes-or-No question about the command at hand, No being the default,
  // since both questions ask whether to give something up. True for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
  // Shows `text` on the status line.
  virtual void ShowStatus(const std::string& text) = 0;
  // Shows `text` on the status line at once, painted, and runs `work` under
  // the busy cursor; the window does not answer until `work` returns.
  virtual void RunBusy(const std::string& text, const std::function<void()>& work) = 0;
};

class CDialogLogic {
 public:
  explicit CDialogLogic(CDialogFront& front) : m_front(front) {}
  CDialogLogic(const CDialogLogic&) = delete;
  CDialogLogic& operator=(const CDialogLogic&) = delete;

  // The path in the edit box, the one the commands convert.
  const std::string& Path() const { return m_strPath; }
  // The title of the path last browsed, dropped or converted: its file name
  // without the last extension (iif::FileTitle).
  const std::string& Title() const { return m_strTitle; }
  // What the last command did, as the status line shows it.
  const std::string& StatusText() const { return m_strStatus; }

  // The edit box's text, typed or pasted: the path from now on; the title
  // follows at the next conversion.
  void SetPath(const std::string& path) { m_strPath = path; }
  // A file chosen with Browse or dropped onto the window: its path and title.
  void TakePath(const std::string& path);

  // The folder the open-file dialog starts in when the edit box shows
  // `shown`: that path's folder, where it exists, as the file was chosen from
  // there; the working folder otherwise.
  static std::string BrowseFolder(const std::string& shown);

  // Compress converts the path to "TITLE_Compressed.iif", Uncompress to
  // "TITLE_Decompressed.bmp", beside it. A file of that name is replaced, and
  // a bitmap's transparency dropped, only when the user says Yes. The status
  // line tells what was written or why nothing was.
  void OnCompress() { RunConversion(true); }
  void OnUncompress() { RunConversion(false); }

 private:
  void RunConversion(bool compress);
  void SetStatus(std::string text);

  CDialogFront& m_front;
  std::string m_strTitle;
  std::string m_strPath;
  std::string m_strStatus;
};
