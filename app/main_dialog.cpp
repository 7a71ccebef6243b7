#include "main_dialog.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTextLayout>
#include <QUrl>

#include "about_dialog.h"
#include "wait_cursor.h"

// Resources compiled into a static library are registered only when something
// refers to them; this must stand outside any namespace.
static void InitResources() { Q_INIT_RESOURCE(vorlane); }

namespace {

const char* const kIconSizes[] = {"16", "32", "48", "64", "128", "256"};

constexpr int kStatusRow = 2;  // of the dialog's grid

// Paths go to the logic in the file system's encoding, and its texts, which
// quote them, come back the same way.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocal(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

// Average width of a character of the font: the mean advance of the 52 Latin
// letters, which varies less between fonts than QFontMetrics::averageCharWidth().
qreal AverageCharWidth(const QFont& font) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
}

// The text broken into lines no wider than `width`: at spaces and after
// slashes where it can be, anywhere inside a name too long for one line, so
// that no part of a long path is cut off. QLabel's own word wrap breaks only
// between words and lets a longer name run past the label's edge.
QString WrapToWidth(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    QString piece = text.mid(line.textStart(), line.textLength());
    while (piece.endsWith(' ')) piece.chop(1);
    lines.append(piece);
  }
  layout.endLayout();
  return lines.join('\n');
}

}  // namespace

CMainDialog::CMainDialog(QWidget* parent)
    : QDialog(parent), m_hIcon(LoadIcon()), m_chooseFile([](QFileDialog& dialog) {
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().constFirst()
                   : QString();
      }),
      m_ask([](QMessageBox& box) { return box.exec(); }) {
  CreateControls();
  OnInitDialog();
}

QIcon CMainDialog::LoadIcon() {
  InitResources();
  QIcon icon;
  for (const char* size : kIconSizes) icon.addFile(QStringLiteral(":/icons/vorlane-%1.png").arg(QLatin1String(size)));
  return icon;
}

void CMainDialog::SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
void CMainDialog::SetQuestionAsker(QuestionAsker asker) { m_ask = std::move(asker); }

QString CMainDialog::Path() const { return FromLocal(m_logic.Path()); }
QString CMainDialog::Title() const { return FromLocal(m_logic.Title()); }

bool CMainDialog::AskYesNo(const std::string& question) {
  QMessageBox box(QMessageBox::Question, windowTitle(), FromLocal(question), QMessageBox::Yes | QMessageBox::No,
                  this);
  box.setDefaultButton(QMessageBox::No);
  box.setTextFormat(Qt::PlainText);  // paths may hold anything, markup too
  return m_ask(box) == QMessageBox::Yes;
}

QPushButton* CMainDialog::CreateButton(const QString& text, const char* objectName, void (CMainDialog::*slot)()) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QLatin1String(objectName));
  connect(button, &QPushButton::clicked, this, slot);
  return button;
}

void CMainDialog::CreateControls() {
  setObjectName(QStringLiteral("IDD_MAIN"));
  setWindowTitle(tr("Vorlane Project"));
  // A normal top-level window, so that it has its own taskbar button even
  // without a parent; a caption, a window menu and a close box, but neither
  // minimise nor maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  m_pathLabel = new QLabel(tr("Image path:"), this);
  m_pathEdit = new QLineEdit(this);
  m_pathEdit->setObjectName(QStringLiteral("IDC_IMAGE_PATH"));
  m_pathLabel->setBuddy(m_pathEdit);
  m_browse = CreateButton(tr("&Browse..."), "IDC_BROWSE", &CMainDialog::OnBrowse);
  m_compress = CreateButton(tr("&Compress..."), "IDC_COMPRESS", &CMainDialog::OnCompress);
  m_uncompress = CreateButton(tr("&Uncompress..."), "IDC_UNCOMPRESS", &CMainDialog::OnUncompress);
  m_exit = CreateButton(tr("&Exit"), "IDOK", &CMainDialog::accept);
  m_exit->setDefault(true);

  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("IDC_STATUS"));
  m_status->setTextFormat(Qt::PlainText);  // paths may hold anything, markup too
  m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);  // an error can be copied
  m_status->setAccessibleName(tr("Status"));

  auto* commandsLayout = new QHBoxLayout;
  commandsLayout->addWidget(m_compress);
  commandsLayout->addWidget(m_uncompress);
  commandsLayout->addStretch();

  // Compress shares the edit box's column and Exit Browse's, so that their
  // edges line up; spare height goes between the status line and Exit.
  m_layout = new QGridLayout(this);
  m_layout->addWidget(m_pathLabel, 0, 0);
  m_layout->addWidget(m_pathEdit, 0, 1);
  m_layout->addWidget(m_browse, 0, 2);
  m_layout->addLayout(commandsLayout, 1, 1);
  m_layout->addWidget(m_status, kStatusRow, 0, 1, 3);
  m_layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0, 1, 3);
  m_layout->addWidget(m_exit, 4, 2);

  setAcceptDrops(true);
  m_pathEdit->installEventFilter(this);

  QWidget::setTabOrder(m_exit, m_pathEdit);
  QWidget::setTabOrder(m_pathEdit, m_browse);
  QWidget::setTabOrder(m_browse, m_compress);
  QWidget::setTabOrder(m_compress, m_uncompress);

  m_about = new QAction(tr("&About Vorlane Project..."), this);
  m_about->setObjectName(QStringLiteral("IDM_ABOUTBOX"));
}

void CMainDialog::OnInitDialog() {
  UpdateData(false);

  // Linux gives a program no window menu of its own to extend; the About item
  // goes into the dialog's context menu and onto the help key instead.
  m_about->setShortcut(QKeySequence::HelpContents);
  m_about->setShortcutContext(Qt::WindowShortcut);
  connect(m_about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
  addAction(m_about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  setWindowIcon(m_hIcon);
  FitToText();
  m_exit->setFocus();
}

void CMainDialog::DoDataExchange(bool saveAndValidate) {
  if (saveAndValidate)
    m_logic.SetPath(LocalPath(m_pathEdit->text()));
  else
    m_pathEdit->setText(Path());
}

void CMainDialog::accept() {
  UpdateData(true);
  QDialog::accept();
}

void CMainDialog::OnSysCommand(unsigned id) {
  if (id == IDM_ABOUTBOX) {
    CAboutDialog about(m_hIcon, this);
    about.exec();
  }
}

void CMainDialog::OnBrowse() {
  const QString path = ChooseImage();
  if (path.isEmpty()) return;  // cancelled: path, title and edit box stay
  TakePath(path);
}

void CMainDialog::TakePath(const QString& path) {
  m_logic.TakePath(LocalPath(path));
  UpdateData(false);
}

QString CMainDialog::DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
  return {};
}

bool CMainDialog::AcceptFileDrag(QDropEvent* event) {
  if (DroppedFile(event->mimeData()).isEmpty()) {
    event->ignore();
    return false;
  }
  const Qt::DropAction proposed = event->proposedAction();
  if (proposed == Qt::CopyAction || proposed == Qt::LinkAction) {
    event->acceptProposedAction();
    return true;
  }
  for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
    if (event->possibleActions() & action) {
      event->setDropAction(action);
      event->accept();
      return true;
    }
  }
  event->ignore();
  return false;
}

void CMainDialog::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }
void CMainDialog::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }

void CMainDialog::dropEvent(QDropEvent* event) {
  if (AcceptFileDrag(event)) TakePath(DroppedFile(event->mimeData()));
}

bool CMainDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_pathEdit) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Text is the edit box's own; a list of URLs is the dialog's, taken
        // only when it names a local file.
        if (!drop->mimeData() || !drop->mimeData()->hasUrls()) break;
        if (event->type() == QEvent::Drop)
          dropEvent(drop);
        else
          AcceptFileDrag(drop);
        return true;
      }
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The open-file dialog for a bitmap or an IIF file; empty when cancelled.
QString CMainDialog::ChooseImage() {
  const QString folder = FromLocal(CDialogLogic::BrowseFolder(LocalPath(m_pathEdit->text())));
  QFileDialog dialog(this, tr("Open Image"), folder);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  const QStringList filters = {tr("Bitmap image (*.bmp)"), tr("IIF image (*.iif)")};
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.constFirst());
  return m_chooseFile(dialog);
}

void CMainDialog::OnCompress() { RunConversion(true); }
void CMainDialog::OnUncompress() { RunConversion(false); }

// The path converted is the one in the edit box, typed or browsed.
void CMainDialog::RunConversion(bool compress) {
  UpdateData(true);
  if (compress)
    m_logic.OnCompress();
  else
    m_logic.OnUncompress();
}

void CMainDialog::ShowStatus(const std::string& text) { SetStatus(FromLocal(text)); }

void CMainDialog::RunBusy(const std::string& text, const std::function<void()>& work) {
  const CWaitCursor busy;
  SetStatus(FromLocal(text));
  m_status->repaint();  // the conversion holds the event loop until it ends
  work();
}

void CMainDialog::SetStatus(const QString& text) {
  m_strStatus = text;
  FitToText();
}

void CMainDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (m_layout && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) FitToText();
}

// The dialog keeps the size it was drawn at in its font, 80 average characters
// by 13 1/8 lines, unless its controls need more; three of those lines are the
// status line's, and a longer status makes the dialog taller by the lines it
// adds.
void CMainDialog::FitToText() {
  const QFontMetrics metrics(font());
  const int band = 3 * metrics.height();
  m_layout->setRowMinimumHeight(kStatusRow, band);
  setFixedWidth(qRound(80 * AverageCharWidth(font())));
  // Laid out now, also while hidden, when a child's change does not reach the
  // layout by itself: the status line's width follows from the dialog's, and
  // the dialog's height from the status line's.
  m_layout->invalidate();
  m_layout->activate();
  m_status->setText(WrapToWidth(m_strStatus, m_status->font(), m_status->width()));
  m_layout->invalidate();
  const int longer = qMax(0, m_status->sizeHint().height() - band);
  setFixedHeight(qMax(qRound(13.125 * metrics.height()) + longer, sizeHint().height()));
  m_layout->activate();
}
