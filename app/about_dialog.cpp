#include "about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "dialog_units.h"

#ifndef VORLANE_VERSION
#error "VORLANE_VERSION must be defined by the build"
#endif

CAboutDialog::CAboutDialog(const QIcon& icon, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("IDD_ABOUTBOX"));
  setWindowTitle(tr("About Vorlane Project"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("IDR_MAINFRAME"));
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  picture->setPixmap(icon.pixmap(QSize(iconSize, iconSize)));

  // Plain text, so that an ampersand would be shown as it is.
  auto* name = new QLabel(tr("Vorlane Project Version %1").arg(QLatin1String(VORLANE_VERSION)), this);
  name->setObjectName(QStringLiteral("IDC_ABOUT_NAME"));
  name->setTextFormat(Qt::PlainText);
  auto* line = new QLabel(tr("Lossless block compression for 24-bit bitmaps"), this);
  line->setObjectName(QStringLiteral("IDC_ABOUT_LINE"));
  line->setTextFormat(Qt::PlainText);

  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  // The template is 235 x 55 dialog units; the texts keep their natural width
  // and push the OK button to the right when they need more than it gives.
  const CDialogUnits du(font());
  QRect pictureRect = du.Rect(11, 17, 20, 20);
  pictureRect.setSize(pictureRect.size().expandedTo(QSize(iconSize, iconSize)));
  QRect nameRect = du.Rect(40, 10, 119, 8);
  nameRect.setSize(nameRect.size().expandedTo(name->sizeHint()));
  QRect lineRect = du.Rect(40, 25, 119, 8);
  lineRect.setSize(lineRect.size().expandedTo(line->sizeHint()));
  lineRect.moveTop(qMax(lineRect.top(), nameRect.bottom() + 1 + du.Y(4)));
  QRect okRect = du.Rect(178, 7, 50, 14);
  okRect.setSize(okRect.size().expandedTo(ok->sizeHint()));
  okRect.moveLeft(qMax(okRect.left(), qMax(nameRect.right(), lineRect.right()) + 1 + du.X(8)));

  picture->setGeometry(pictureRect);
  name->setGeometry(nameRect);
  line->setGeometry(lineRect);
  ok->setGeometry(okRect);
  setFixedSize(qMax(du.X(235), okRect.right() + 1 + du.X(7)),
               qMax(du.Y(55), qMax(pictureRect.bottom(), lineRect.bottom()) + 1 + du.Y(10)));
  ok->setFocus();
}
