// The main dialog as a window: its frame and icon, the arrangement of its
// controls in any font, the keys that end it and the way to the About box.
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "about_dialog.h"
#include "dialog_driver.h"

using apptest::DialogFixture;
using apptest::ModalWatcher;

namespace {

template <typename Widget>
Widget* Child(QWidget& parent, const char* name) {
  return parent.findChild<Widget*>(QLatin1String(name));
}

// Average width of a character of the font: the Latin letters' mean advance.
double AverageCharWidth(const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
         52.0;
}

int CentreY(const QRect& rect) { return rect.top() + rect.height() / 2; }

// Every control lies inside the window, overlaps no other, and is at least
// as large as its text needs.
void VerifyControlsFit(QWidget& window, const QList<QWidget*>& controls) {
  for (QWidget* control : controls) {
    const QByteArray name = control->objectName().toLatin1() + " " + control->metaObject()->className();
    QVERIFY2(window.rect().contains(control->geometry()), name);
    if (!qobject_cast<QLineEdit*>(control) && control->objectName() != "IDC_STATUS")
      QVERIFY2(control->width() >= control->sizeHint().width(), name);
    if (!qobject_cast<QLabel*>(control)) QVERIFY2(control->height() >= control->sizeHint().height(), name);
    for (QWidget* other : controls)
      if (other != control) QVERIFY2(!control->geometry().intersects(other->geometry()), name);
  }
}

}  // namespace

class MainDialogWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void frameCaptionAndIcon();
  void tabOrderStartsAtExit();
  void controlsKeepTheirArrangementInAnyFont_data();
  void controlsKeepTheirArrangementInAnyFont();
  void longStatusIsShownWhole_data();
  void longStatusIsShownWhole();
  void keysAndButtonsEndTheDialog_data();
  void keysAndButtonsEndTheDialog();
  void enterOnAFocusedButtonClicksIt_data();
  void enterOnAFocusedButtonClicksIt();
  void aboutBoxOpensFromTheMenuAndF1_data();
  void aboutBoxOpensFromTheMenuAndF1();
};

void MainDialogWindowTest::frameCaptionAndIcon() {
  CMainDialog dialog;
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Vorlane Project"));
  // A window of its own kind, so that it gets a taskbar button without a
  // parent, with a close box but neither minimise nor maximise.
  const Qt::WindowFlags flags = dialog.windowFlags();
  QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

  // The pictures come from resources linked in from a static library.
  const QIcon icon = dialog.windowIcon();
  for (int size : {16, 32, 48, 256}) {
    QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.pixelColor(size / 2, size / 2).alpha() == 255);  // drawn, not blank
  }
}

void MainDialogWindowTest::tabOrderStartsAtExit() {
  DialogFixture fixture;
  CMainDialog& dialog = fixture.Dialog();
  dialog.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));

  auto* exit = Child<QPushButton>(dialog, "IDOK");
  QVERIFY(exit->isDefault());
  QCOMPARE(QApplication::focusWidget(), exit);
  QStringList order;
  for (int i = 0; i < 6; ++i) {
    order.append(QApplication::focusWidget()->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(order,
           QStringList({"IDOK", "IDC_IMAGE_PATH", "IDC_BROWSE", "IDC_COMPRESS", "IDC_UNCOMPRESS", "IDOK"}));
}

void MainDialogWindowTest::controlsKeepTheirArrangementInAnyFont_data() {
  QTest::addColumn<QString>("family");  // empty: the application's font
  QTest::addColumn<int>("points");
  QTest::newRow("default font") << QString() << 0;
  QTest::newRow("small") << "DejaVu Sans" << 6;
  QTest::newRow("large") << "DejaVu Sans" << 16;
  QTest::newRow("serif") << "DejaVu Serif" << 11;
  QTest::newRow("wide monospace") << "DejaVu Sans Mono" << 12;
}

// The template's arrangement and its proportions of 320 x 105 dialog units,
// measured in the font's character size, whatever the font; controls whose
// text needs more room grow instead of cutting it.
void MainDialogWindowTest::controlsKeepTheirArrangementInAnyFont() {
  QFETCH(QString, family);
  QFETCH(int, points);
  CMainDialog dialog;
  if (!family.isEmpty()) dialog.setFont(QFont(family, points));
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));

  auto* edit = Child<QLineEdit>(dialog, "IDC_IMAGE_PATH");
  QLabel* label = nullptr;
  for (auto* candidate : dialog.findChildren<QLabel*>())
    if (candidate->buddy() == edit) label = candidate;
  QVERIFY(label);
  QCOMPARE(label->text(), QStringLiteral("Image path:"));
  auto* browse = Child<QPushButton>(dialog, "IDC_BROWSE");
  auto* compress = Child<QPushButton>(dialog, "IDC_COMPRESS");
  auto* uncompress = Child<QPushButton>(dialog, "IDC_UNCOMPRESS");
  auto* exit = Child<QPushButton>(dialog, "IDOK");
  auto* status = Child<QLabel>(dialog, "IDC_STATUS");
  VerifyControlsFit(dialog, {label, edit, browse, compress, uncompress, exit, status});

  // First row: label, edit box, Browse, on one centre line.
  QVERIFY(label->geometry().right() < edit->geometry().left());
  QVERIFY(edit->geometry().right() < browse->geometry().left());
  QVERIFY(qAbs(CentreY(label->geometry()) - CentreY(edit->geometry())) <= 1);
  QVERIFY(qAbs(CentreY(browse->geometry()) - CentreY(edit->geometry())) <= 1);
  QVERIFY(edit->width() > dialog.width() / 2);
  // Second row: Compress under the edit box's left edge, Uncompress beside it.
  QCOMPARE(compress->x(), edit->x());
  QCOMPARE(uncompress->y(), compress->y());
  QVERIFY(compress->y() > browse->geometry().bottom());
  // Exit alone in the bottom right corner, below the status line.
  QVERIFY(exit->y() > status->geometry().bottom());
  QVERIFY(status->y() > compress->geometry().bottom());
  QVERIFY(exit->x() > uncompress->geometry().right());
  QVERIFY(exit->geometry().right() >= browse->geometry().right());

  // 320 x 105 dialog units are 80 average characters by 13 1/8 lines.
  const QFont font = dialog.font();
  const double columns = dialog.width() / AverageCharWidth(font);
  const double lines = dialog.height() / static_cast<double>(QFontMetrics(font).height());
  QVERIFY2(columns >= 78 && columns <= 88, qPrintable(QString::number(columns)));
  QVERIFY2(lines >= 12.8 && lines <= 16, qPrintable(QString::number(lines)));
}

void MainDialogWindowTest::longStatusIsShownWhole_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("deep folders") << QString("a folder with a long name/").repeated(8) + "photo.bmp";
  QTest::newRow("folders without spaces") << QString("folder_with_a_long_name/").repeated(8) + "photo.bmp";
  QTest::newRow("one name longer than a line") << QString("x").repeated(200) + ".bmp";
}

// An error naming a long path is broken into lines, inside a name too if
// need be, and the dialog grows downward to show all of it.
void MainDialogWindowTest::longStatusIsShownWhole() {
  QFETCH(QString, name);
  DialogFixture fixture;
  CMainDialog& dialog = fixture.Dialog();
  const QSize before = dialog.size();
  fixture.TypePath(fixture.PathOf(name));
  fixture.Click("IDC_COMPRESS");
  QVERIFY(dialog.StatusText().startsWith("Could not compress"));

  auto* status = Child<QLabel>(dialog, "IDC_STATUS");
  const QString shown = status->text();
  QVERIFY2(shown.count('\n') >= 2, qPrintable(shown));
  // Nothing of the message is lost to the line breaks.
  QCOMPARE(QString(shown).remove('\n').remove(' '), QString(dialog.StatusText()).remove(' '));
  const QRect needed = status->fontMetrics().boundingRect(QRect(), 0, shown);
  QVERIFY2(needed.width() <= status->width(), qPrintable(QString::number(needed.width())));
  QVERIFY(needed.height() <= status->height());
  QCOMPARE(dialog.width(), before.width());
  QVERIFY(dialog.height() > before.height());
  VerifyControlsFit(dialog, dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void MainDialogWindowTest::keysAndButtonsEndTheDialog_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("Enter in the edit box") << "enter-edit" << int(QDialog::Accepted);
  QTest::newRow("Enter on Exit") << "enter-exit" << int(QDialog::Accepted);
  QTest::newRow("Exit clicked") << "click-exit" << int(QDialog::Accepted);
  QTest::newRow("Esc") << "escape" << int(QDialog::Rejected);
  QTest::newRow("close box") << "close" << int(QDialog::Rejected);
}

// Run modally, as the program does: each of these makes exec() return. Ending
// through Exit takes over the typed path.
void MainDialogWindowTest::keysAndButtonsEndTheDialog() {
  QFETCH(QString, how);
  QFETCH(int, result);
  CMainDialog dialog;
  apptest::ScriptedChooser chooser;
  dialog.SetFileChooser(chooser.Chooser());
  auto* edit = Child<QLineEdit>(dialog, "IDC_IMAGE_PATH");
  auto* exit = Child<QPushButton>(dialog, "IDOK");

  bool stuck = false;
  ModalWatcher watcher(nullptr, [&](QWidget*) {
    QTimer::singleShot(3000, &dialog, [&] {
      stuck = true;
      dialog.done(-1);
    });
    edit->setText(QStringLiteral("/typed/photo.bmp"));
    if (how == "enter-edit") {
      edit->setFocus();
      QTest::keyClick(edit, Qt::Key_Return);
    } else if (how == "enter-exit") {
      exit->setFocus();
      QTest::keyClick(exit, Qt::Key_Return);
    } else if (how == "click-exit") {
      QTest::mouseClick(exit, Qt::LeftButton);
    } else if (how == "escape") {
      QTest::keyClick(edit, Qt::Key_Escape);
    } else {
      dialog.close();
    }
  });
  const int code = dialog.exec();
  QVERIFY(watcher.Succeeded());
  QVERIFY2(!stuck, "the dialog did not end");
  QCOMPARE(code, result);
  QCOMPARE(chooser.requests, 0);
  if (result == QDialog::Accepted) QCOMPARE(dialog.Path(), QStringLiteral("/typed/photo.bmp"));
}

void MainDialogWindowTest::enterOnAFocusedButtonClicksIt_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("requests");  // of the file chooser
  QTest::addColumn<QString>("status");
  QTest::newRow("Browse") << "IDC_BROWSE" << 1 << QString();
  QTest::newRow("Compress") << "IDC_COMPRESS" << 0 << "No image chosen";
  QTest::newRow("Uncompress") << "IDC_UNCOMPRESS" << 0 << "No image chosen";
}

// Exit is the default only while no other button has the focus.
void MainDialogWindowTest::enterOnAFocusedButtonClicksIt() {
  QFETCH(QString, button);
  QFETCH(int, requests);
  QFETCH(QString, status);
  DialogFixture fixture;
  auto* target = Child<QPushButton>(fixture.Dialog(), qPrintable(button));
  target->setFocus();
  QTest::keyClick(target, Qt::Key_Return);
  QVERIFY(fixture.Dialog().isVisible());
  QCOMPARE(fixture.Chooser().requests, requests);
  QVERIFY2(fixture.Dialog().StatusText().startsWith(status), qPrintable(fixture.Dialog().StatusText()));
}

void MainDialogWindowTest::aboutBoxOpensFromTheMenuAndF1_data() {
  QTest::addColumn<bool>("fromMenu");
  QTest::newRow("context menu") << true;
  QTest::newRow("F1") << false;
}

void MainDialogWindowTest::aboutBoxOpensFromTheMenuAndF1() {
  QFETCH(bool, fromMenu);
  DialogFixture fixture;
  CMainDialog& dialog = fixture.Dialog();
  dialog.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));

  QString caption, name, secondLine, okText;
  bool okIsDefault = false, iconDrawn = false, textsFit = true;
  QStringList menuItems;
  const auto readAboutBox = [&](QWidget* modal) {
    auto* about = qobject_cast<CAboutDialog*>(modal);
    if (!about) {
      modal->close();
      return;
    }
    caption = about->windowTitle();
    name = Child<QLabel>(*about, "IDC_ABOUT_NAME")->text();
    secondLine = Child<QLabel>(*about, "IDC_ABOUT_LINE")->text();
    iconDrawn = !Child<QLabel>(*about, "IDR_MAINFRAME")->pixmap().isNull();
    for (auto* label : about->findChildren<QLabel*>())
      textsFit = textsFit && label->width() >= label->sizeHint().width() && about->rect().contains(label->geometry());
    auto* ok = Child<QPushButton>(*about, "IDOK");
    okText = ok->text();
    okIsDefault = ok->isDefault();
    QTest::mouseClick(ok, Qt::LeftButton);
  };

  std::unique_ptr<ModalWatcher> aboutWatcher;
  std::unique_ptr<ModalWatcher> menuWatcher;
  if (fromMenu) {
    menuWatcher = std::make_unique<ModalWatcher>(&dialog, [&](QWidget* popup) {
      auto* menu = qobject_cast<QMenu*>(popup);
      QAction* about = nullptr;
      for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
        menuItems.append(action->text());
        if (action->objectName() == "IDM_ABOUTBOX") about = action;
      }
      if (!about) {
        popup->close();
        return;
      }
      aboutWatcher = std::make_unique<ModalWatcher>(&dialog, readAboutBox);
      menu->setActiveAction(about);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    // What a right click on the dialog's background delivers.
    const QPoint where(5, 5);
    QVERIFY(dialog.childAt(where) == nullptr);
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, dialog.mapToGlobal(where));
    QApplication::sendEvent(&dialog, &event);
  } else {
    aboutWatcher = std::make_unique<ModalWatcher>(&dialog, readAboutBox);
    QTest::keyClick(&dialog, Qt::Key_F1);
  }
  QTRY_VERIFY(aboutWatcher && aboutWatcher->Succeeded());
  if (fromMenu) QCOMPARE(menuItems, QStringList({"&About Vorlane Project..."}));
  QCOMPARE(caption, QStringLiteral("About Vorlane Project"));
  QCOMPARE(name, QStringLiteral("Vorlane Project Version 1.0"));
  QVERIFY(!secondLine.isEmpty());
  QVERIFY(iconDrawn);
  QVERIFY(textsFit);
  QCOMPARE(okText, QStringLiteral("OK"));
  QVERIFY(okIsDefault);
  QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
  QVERIFY(dialog.isVisible());
}

QTEST_MAIN(MainDialogWindowTest)
#include "main_dialog_window_test.moc"
