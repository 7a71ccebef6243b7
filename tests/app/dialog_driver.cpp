#include "dialog_driver.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

namespace apptest {

CMainDialog::FileChooser ScriptedChooser::Chooser() {
  return [this](QFileDialog& dialog) {
    nameFilters = dialog.nameFilters();
    selectedFilter = dialog.selectedNameFilter();
    startFolder = dialog.directory().absolutePath();
    const int index = requests++;
    return index < answers.size() ? answers[index] : QString();
  };
}

DialogFixture::DialogFixture() : m_savedFolder(QDir::currentPath()), m_chooser(std::make_shared<ScriptedChooser>()) {
  QDir(m_scratch.path()).mkpath(QStringLiteral("start"));
  QDir::setCurrent(m_scratch.filePath(QStringLiteral("start")));
  m_dialog = std::make_unique<CMainDialog>();
  m_dialog->SetFileChooser(m_chooser->Chooser());
  m_dialog->show();
  if (!QTest::qWaitForWindowExposed(m_dialog.get())) qWarning("the main dialog was never exposed");
}

DialogFixture::~DialogFixture() {
  m_dialog.reset();
  QDir::setCurrent(m_savedFolder);
}

QString DialogFixture::PathOf(const QString& relative) const {
  const QString path = m_scratch.filePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  return path;
}

QStringList DialogFixture::StartFolderEntries() const {
  return QDir(m_scratch.filePath(QStringLiteral("start"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

void DialogFixture::Click(const char* objectName) {
  auto* button = m_dialog->findChild<QPushButton*>(QLatin1String(objectName));
  QVERIFY2(button, objectName);
  QTest::mouseClick(button, Qt::LeftButton);
}

void DialogFixture::Browse(const QString& answer) {
  m_chooser->answers.append(answer);
  Click("IDC_BROWSE");
}

void DialogFixture::TypePath(const QString& text) {
  auto* edit = m_dialog->findChild<QLineEdit*>(QStringLiteral("IDC_IMAGE_PATH"));
  QVERIFY(edit);
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

ModalWatcher::ModalWatcher(QWidget* except, std::function<void(QWidget*)> act)
    : m_seen(std::make_shared<bool>(false)) {
  auto* timer = new QTimer(qApp);
  auto deadline = std::make_shared<QDeadlineTimer>(5000);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, qApp, [timer, deadline, except, act, seen = m_seen] {
    QWidget* modal = QApplication::activePopupWidget();
    if (!modal) modal = QApplication::activeModalWidget();
    if (modal && modal != except) {
      timer->stop();
      timer->deleteLater();
      *seen = true;
      act(modal);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

}  // namespace apptest
