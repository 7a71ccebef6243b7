// CMainDialog: the program's one window. It shows the path of the chosen
// image and offers Browse, Compress and Uncompress; a status line under the
// buttons tells what the last command did.
#pragma once

#include <functional>
#include <string>

#include <QDialog>
#include <QIcon>
#include <QString>

class QAction;
class QDropEvent;
class QFileDialog;
class QMimeData;
class QGridLayout;
class QMessageBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CBlockCodec;

// The About item's command, as OnSysCommand receives it.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

class CMainDialog : public QDialog {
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

  const QString& Path() const { return m_strPath; }
  const QString& Title() const { return m_strTitle; }
  const QString& StatusText() const { return m_strStatus; }

  // The window's icon at every size it is drawn in, 16 x 16 up to 256 x 256.
  static QIcon LoadIcon();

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
  // Fills the edit box from m_strPath (saveAndValidate false) or m_strPath
  // from the edit box (true).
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
  void TakePath(const QString& path);
  void RunConversion(bool compress);
  bool Convert(CBlockCodec& codec, bool compress, const std::string& input, const std::string& output);
  bool Ask(const QString& question);
  void SetStatus(const QString& text);

  QString m_strTitle;  // title of the path last browsed or converted
  QString m_strPath;   // that path, as shown in the edit box
  QIcon m_hIcon;
  QString m_strStatus;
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
