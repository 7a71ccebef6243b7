// CAboutDialog: the About box, with the program's icon, name and version.
#pragma once

#include <QDialog>
#include <QIcon>

class CAboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDialog(const QIcon& icon, QWidget* parent = nullptr);
};
