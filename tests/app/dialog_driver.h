// Driving the main dialog from a test as a user would: a file chooser that
// answers from a list instead of showing the modal file dialog, clicks on the
// named buttons, and waiting for a modal window to come up.
#pragma once

#include <functional>
#include <memory>

#include <QDir>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "main_dialog.h"

namespace apptest {

// Answers the dialog's file requests in turn; an empty answer is a cancel.
// Once the answers are used up every further request is cancelled.
struct ScriptedChooser {
  QStringList answers;
  int requests = 0;
  QStringList nameFilters;   // as offered by the last request
  QString selectedFilter;    // likewise
  QString startFolder;       // likewise

  CMainDialog::FileChooser Chooser();
};

// Answers the dialog's questions in turn, true for Yes, and keeps their text;
// once the answers are used up every further question is answered No.
struct ScriptedQuestions {
  QList<bool> answers;
  QStringList asked;
  QStringList buttons;  // the buttons the last question offered, by their text

  CMainDialog::QuestionAsker Asker();
};

// A shown main dialog with a scripted chooser and scripted questions, in a scratch folder of its
// own. The process's working directory is moved to an empty folder beside it
// for the dialog's life, so that a file written there is caught.
class DialogFixture {
 public:
  DialogFixture();
  ~DialogFixture();

  CMainDialog& Dialog() { return *m_dialog; }
  ScriptedChooser& Chooser() { return *m_chooser; }
  ScriptedQuestions& Questions() { return *m_questions; }
  // A path inside the scratch folder, with its folders made.
  QString PathOf(const QString& relative) const;
  QStringList StartFolderEntries() const;

  void Click(const char* objectName);
  void Browse(const QString& answer);
  void TypePath(const QString& text);

 private:
  QTemporaryDir m_scratch;
  QString m_savedFolder;
  std::shared_ptr<ScriptedChooser> m_chooser;
  std::shared_ptr<ScriptedQuestions> m_questions;
  std::unique_ptr<CMainDialog> m_dialog;
};

// Calls `act` with the first modal dialog or pop-up menu other than `except`
// that comes up within a few seconds; returns false from Succeeded() if none
// came. Used to answer a window that a command opens with exec().
class ModalWatcher {
 public:
  ModalWatcher(QWidget* except, std::function<void(QWidget*)> act);
  bool Succeeded() const { return *m_seen; }

 private:
  std::shared_ptr<bool> m_seen;
};

}  // namespace apptest
