// A file dropped onto the main dialog, as a file manager drops it (a
// text/uri-list with the text beside it): its local path goes into the path
// box as if browsed, and the drop is taken as a copy or a link, never a move.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

#include "bitmap_files.h"
#include "dialog_driver.h"

using apptest::DialogFixture;

namespace {

QLineEdit* PathBox(CMainDialog& dialog) { return dialog.findChild<QLineEdit*>(QStringLiteral("IDC_IMAGE_PATH")); }

struct DropResult {
  bool enterAccepted = false;
  bool dropAccepted = false;
  Qt::DropAction action = Qt::IgnoreAction;
};

// Drags the data over `target` and drops it there, as Qt delivers a drop from
// another program: an enter, a move, the drop.
DropResult DragAndDrop(QWidget* target, const QMimeData& data, Qt::DropActions actions,
                       Qt::KeyboardModifiers modifiers) {
  DropResult result;
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
  QCoreApplication::sendEvent(target, &enter);
  result.enterAccepted = enter.isAccepted();
  if (!result.enterAccepted) return result;
  QDragMoveEvent move(at, actions, &data, Qt::LeftButton, modifiers);
  QCoreApplication::sendEvent(target, &move);
  QDropEvent drop(at, actions, &data, Qt::LeftButton, modifiers);
  QCoreApplication::sendEvent(target, &drop);
  result.dropAccepted = drop.isAccepted();
  result.action = drop.dropAction();
  return result;
}

}  // namespace

class MainDialogDropTest : public QObject {
  Q_OBJECT

 private slots:
  void droppedFileGoesIntoThePathBox_data();
  void droppedFileGoesIntoThePathBox();
  void droppedFileIsTheOneConverted();
  void droppedTextStaysText();
};

void MainDialogDropTest::droppedFileGoesIntoThePathBox_data() {
  QTest::addColumn<QString>("target");          // the dialog, or the path box
  QTest::addColumn<QStringList>("urls");        // "@" stands for the scratch folder
  QTest::addColumn<int>("actions");             // what the source offers
  QTest::addColumn<int>("modifiers");           // held keys, which pick the proposed action
  QTest::addColumn<QString>("taken");           // the path expected in the box, empty if the drop is refused
  QTest::addColumn<int>("action");              // the action the drop is taken as

  const int all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  QTest::newRow("a bitmap onto the dialog") << "dialog" << QStringList{"file://@/photo.bmp"} << all << 0
                                            << "@/photo.bmp" << int(Qt::CopyAction);
  QTest::newRow("an IIF file onto the path box") << "box" << QStringList{"file://@/photo.iif"} << all << 0
                                                 << "@/photo.iif" << int(Qt::CopyAction);
  QTest::newRow("spaces and non-ASCII") << "dialog" << QStringList{QString::fromUtf8("file://@/Bilder für Oma/Öl bild.bmp")}
                                        << all << 0 << QString::fromUtf8("@/Bilder für Oma/Öl bild.bmp")
                                        << int(Qt::CopyAction);
  QTest::newRow("Shift proposes a move: taken as a copy")
      << "dialog" << QStringList{"file://@/photo.bmp"} << all << int(Qt::ShiftModifier) << "@/photo.bmp"
      << int(Qt::CopyAction);
  QTest::newRow("a link proposed") << "box" << QStringList{"file://@/photo.bmp"} << all
                                   << int(Qt::ControlModifier | Qt::ShiftModifier) << "@/photo.bmp"
                                   << int(Qt::LinkAction);
  QTest::newRow("only a link offered") << "dialog" << QStringList{"file://@/photo.bmp"} << int(Qt::LinkAction) << 0
                                       << "@/photo.bmp" << int(Qt::LinkAction);
  QTest::newRow("only a move offered") << "dialog" << QStringList{"file://@/photo.bmp"} << int(Qt::MoveAction) << 0
                                       << "" << int(Qt::IgnoreAction);
  QTest::newRow("several: the first local file")
      << "dialog" << QStringList{"https://example.org/a.bmp", "file://@/b.iif", "file://@/c.bmp"} << all << 0
      << "@/b.iif" << int(Qt::CopyAction);
  QTest::newRow("no local file") << "box" << QStringList{"https://example.org/a.bmp"} << all << 0 << ""
                                 << int(Qt::IgnoreAction);
}

void MainDialogDropTest::droppedFileGoesIntoThePathBox() {
  QFETCH(QString, target);
  QFETCH(QStringList, urls);
  QFETCH(int, actions);
  QFETCH(int, modifiers);
  QFETCH(QString, taken);
  QFETCH(int, action);
  DialogFixture fixture;
  CMainDialog& dialog = fixture.Dialog();
  const QString scratch = QFileInfo(fixture.PathOf(QStringLiteral("x"))).absolutePath();
  fixture.TypePath(QStringLiteral("typed.bmp"));
  dialog.findChild<QPushButton*>(QStringLiteral("IDC_COMPRESS"))->click();  // a status line to keep
  const QString status = dialog.StatusText();

  QMimeData data;
  QList<QUrl> list;
  for (QString url : urls) list.append(QUrl(url.replace(QLatin1Char('@'), scratch)));
  data.setUrls(list);
  data.setText(list.constFirst().toString());  // file managers offer the text beside the list
  QWidget* widget = target == QLatin1String("box") ? static_cast<QWidget*>(PathBox(dialog)) : &dialog;
  QVERIFY(widget->acceptDrops());
  const DropResult result =
      DragAndDrop(widget, data, Qt::DropActions(actions), Qt::KeyboardModifiers(modifiers));

  taken.replace(QLatin1Char('@'), scratch);
  QCOMPARE(result.enterAccepted, !taken.isEmpty());
  QCOMPARE(result.dropAccepted, !taken.isEmpty());
  if (!taken.isEmpty()) QCOMPARE(int(result.action), action);
  const QString expected = taken.isEmpty() ? QStringLiteral("typed.bmp") : taken;
  QCOMPARE(PathBox(dialog)->text(), expected);
  if (!taken.isEmpty()) {
    QCOMPARE(dialog.Path(), taken);
    QCOMPARE(dialog.Title(), QFileInfo(taken).completeBaseName());
  }
  QCOMPARE(dialog.StatusText(), status);
}

// The path taken from a drop is the one the next command converts.
void MainDialogDropTest::droppedFileIsTheOneConverted() {
  DialogFixture fixture;
  const QString path = fixture.PathOf(QStringLiteral("dropped/photo.bmp"));
  QVERIFY(apptest::WriteBitmap(path, apptest::MixedPicture(19, 7, 3)));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  QVERIFY(DragAndDrop(&fixture.Dialog(), data, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier).dropAccepted);
  fixture.Click("IDC_COMPRESS");
  const QString written = QFileInfo(path).dir().filePath(QStringLiteral("photo_Compressed.iif"));
  QVERIFY2(QFileInfo::exists(written), qPrintable(fixture.Dialog().StatusText()));
  QCOMPARE(fixture.StartFolderEntries(), QStringList());
}

// Text without a file is the path box's to take as typing, at the drop's
// place; the dialog itself refuses it.
void MainDialogDropTest::droppedTextStaysText() {
  DialogFixture fixture;
  QMimeData data;
  data.setText(QStringLiteral("/some/where.bmp"));
  QVERIFY(!DragAndDrop(&fixture.Dialog(), data, Qt::CopyAction, Qt::NoModifier).enterAccepted);
  QLineEdit* box = PathBox(fixture.Dialog());
  const DropResult result = DragAndDrop(box, data, Qt::CopyAction, Qt::NoModifier);
  QVERIFY(result.dropAccepted);
  QCOMPARE(box->text(), QStringLiteral("/some/where.bmp"));
  QCOMPARE(fixture.Dialog().Path(), QString());
}

QTEST_MAIN(MainDialogDropTest)
#include "main_dialog_drop_test.moc"
