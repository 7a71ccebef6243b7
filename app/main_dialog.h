// CMainDialog: the program's one window on Qt. It shows the path of the
// chosen image and offers Browse, Compress and Uncompress; a status line under
// the buttons tells what the last command did. What the commands do is
// CDialogLogic's (dialog_logic.h); this class shows it.
#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <QIcon>
#include <QString>

#include "dialog_logic.h"

class QAction;
class QDropEvent;
class QFileDialog;
class QMimeData;
class QGridLayout;
class QMessageBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The About item's command, as OnSysCommand receives it.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class CMainDialog : public QDialog, private CDialogFront {
  Q_OBJECT

 public:
  // Shows the open-file dialog it is given, already set up, and returns the
  // full path the user chose, or an empty string when the user cancelled.
  using FileChooser = std::function<QString(QFileDialog& dialog)>;

  // Shows the question box it is given, already set up with its text and
  // its Yes and No buttons, and returns the button the user pressed.
  using QuestionAsker = std::function<int(QMessageBox& box)>;

  explicit CMainDialog(QWidget* parent = nullptr);

  // Replace the modal file dialog and question box, so that the commands can
  // be driven without them.
  void SetFileChooser(FileChooser chooser);
  void SetQuestionAsker(QuestionAsker asker);

  // The path in the edit box as last taken over, its title, and the status
  // line's text (CDialogLogic's).
  QString Path() const;
  QString Title() const;
  const QString& StatusText() const { return m_strStatus; }

  // The window's icon at every size it is drawn in, 16 x 16 up to 256 x 256.
  static QIcon LoadIcon();

  // Takes `path` as browsed: the path box, the title (a file given on the
  // command line, dropped onto the dialog or chosen with Browse).
  void TakePath(const QString& path);

 public slots:
  void OnBrowse();
  void OnCompress();
  void OnUncompress();
  // A command of the dialog's own menu (its context menu and F1); only the
  // About item exists.
  void OnSysCommand(unsigned id);
  // The Exit button and Enter: takes over the typed path, then ends the dialog.
  void accept() override;

 protected:
  // Fills the edit box from the logic's path (saveAndValidate false) or that
  // path from the edit box (true).
  void DoDataExchange(bool saveAndValidate);
  void UpdateData(bool saveAndValidate) { DoDataExchange(saveAndValidate); }
  void changeEvent(QEvent* event) override;
  // A file dropped onto the dialog, as from a file manager, is taken as
  // browsed: its path goes into the edit box.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The edit box takes dropped files the same way (and refuses other URLs),
  // and dropped text as its own.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* CreateButton(const QString& text, const char* objectName, void (CMainDialog::*slot)());
  void CreateControls();
  void OnInitDialog();
  // Wraps the status line to its width and sizes the dialog for its font and
  // the lines of the status.
  void FitToText();
  QString ChooseImage();
  // The path of the first local file among the dropped URLs; empty if none.
  static QString DroppedFile(const QMimeData* data);
  // Accepts a drag that carries a local file, as a copy or a link: the
  // dialog only reads the file, and must not let the source move it away.
  static bool AcceptFileDrag(QDropEvent* event);
  void RunConversion(bool compress);
  void SetStatus(const QString& text);

  // CDialogFront: the questions in a message box, the status line under the
  // buttons.
  bool AskYesNo(const std::string& question) override;
  void ShowStatus(const std::string& text) override;
  void RunBusy(const std::string& text, const std::function<void()>& work) override;

  CDialogLogic m_logic{*this};
  QIcon m_hIcon;
  QString m_strStatus;  // the logic's status text, as shown
  FileChooser m_chooseFile;
  QuestionAsker m_ask;

  QGridLayout* m_layout = nullptr;
  QLabel* m_pathLabel = nullptr;
  QLineEdit* m_pathEdit = nullptr;  // IDC_IMAGE_PATH
  QPushButton* m_exit = nullptr;    // IDOK
  QPushButton* m_browse = nullptr;
  QPushButton* m_compress = nullptr;
  QPushButton* m_uncompress = nullptr;
  QLabel* m_status = nullptr;
  QAction* m_about = nullptr;
};
