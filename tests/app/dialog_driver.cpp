/*
 * Puts a real CMainDialog under a test's control by replacing its modal file chooser and question
 * box with scripted callbacks, then sending mouse and key events to its named widgets. The
 * callbacks record what they were offered before they answer. ModalWatcher covers windows opened
 * with exec() by polling from a timer, so it must be created before the command that blocks.
 */
#include "dialog_driver.h"

#include <QApplication>
#include <QFileDialog>
#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace apptest {

CMainDialog::FileChooser ScriptedChooser::Chooser() {
  // The callback holds a plain pointer to this object, which must outlive the dialog that uses it.
  return [this](QFileDialog& dialog) {
    nameFilters = dialog.nameFilters();
    selectedFilter = dialog.selectedNameFilter();
    startFolder = dialog.directory().absolutePath();
    const int index = requests++;
    return index < answers.size() ? answers[index] : QString();
  };
}

CMainDialog::QuestionAsker ScriptedQuestions::Asker() {
  return [this](QMessageBox& box) {
    buttons.clear();
    // The '&' shortcut marker is removed so that tests can compare plain labels.
    for (QAbstractButton* button : box.buttons()) buttons.append(button->text().remove('&'));
    const int index = static_cast<int>(asked.size());
    asked.append(box.text());
    return index < answers.size() && answers[index] ? QMessageBox::Yes : QMessageBox::No;
  };
}

DialogFixture::DialogFixture()
    : m_savedFolder(QDir::currentPath()),
      m_chooser(std::make_shared<ScriptedChooser>()),
      m_questions(std::make_shared<ScriptedQuestions>()) {
  // The working folder must be changed before the dialog is built, so that it starts in the empty
  // folder.
  QDir(m_scratch.path()).mkpath(QStringLiteral("start"));
  QDir::setCurrent(m_scratch.filePath(QStringLiteral("start")));
  m_dialog = std::make_unique<CMainDialog>();
  m_dialog->SetFileChooser(m_chooser->Chooser());
  m_dialog->SetQuestionAsker(m_questions->Asker());
  m_dialog->show();
  if (!QTest::qWaitForWindowExposed(m_dialog.get())) qWarning("the main dialog was never exposed");
}

DialogFixture::~DialogFixture() {
  // The dialog goes first, while its callbacks' targets still exist; the working folder is
  // restored before m_scratch deletes its tree.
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
      // Stopping before act() keeps a nested event loop in act() from firing this again.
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
