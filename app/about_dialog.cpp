#include "about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

CAboutDialog::CAboutDialog(const QIcon& icon, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowTitle(tr("About Vorlane Project"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("IDR_MAINFRAME"));
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  picture->setPixmap(icon.pixmap(QSize(iconSize, iconSize)));

  // Plain text, so that an ampersand would be shown as it is. The name line is
  // the dialog's own fixed text, not the build's version, which the program
  // gives as QApplication::applicationVersion() and the manual page tells.
  auto* name = new QLabel(tr("Vorlane Project Version 1.0"), this);
  name->setObjectName(QStringLiteral("IDC_ABOUT_NAME"));
  name->setTextFormat(Qt::PlainText);
  auto* line = new QLabel(tr("Lossless block compression for 24-bit bitmaps"), this);
  line->setObjectName(QStringLiteral("IDC_ABOUT_LINE"));
  line->setTextFormat(Qt::PlainText);

  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(name);
  texts->addWidget(line);
  texts->addStretch();

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok);
  buttons->addStretch();

  // The icon, the two lines beside it and OK at the top right; the box is as
  // large as they need and cannot be resized.
  auto* mainLayout = new QHBoxLayout(this);
  mainLayout->addWidget(picture, 0, Qt::AlignTop);
  mainLayout->addLayout(texts, 1);
  mainLayout->addLayout(buttons);
  mainLayout->setSizeConstraint(QLayout::SetFixedSize);
  ok->setFocus();
}
