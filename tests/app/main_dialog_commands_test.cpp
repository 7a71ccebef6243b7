// The main dialog's commands as a user meets them: Browse through a scripted
// file chooser, Compress and Uncompress through the buttons, and the files
// and status line they leave.
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "bitmap_files.h"
#include "files/block_codec.h"
#include "dialog_driver.h"

using oracle::Picture;
using apptest::DialogFixture;

namespace {

// Records, each time the status line is painted, its text and whether the
// busy cursor was up.
class StatusPaintSpy : public QObject {
 public:
  // One paint of the label, with the text and cursor state taken at the same moment, so a test can
  // tell that both held together.
  struct Paint {
    QString text;
    bool busy;
  };
  // `status` is used at once and must not be null. The spy has to be destroyed before the label or
  // simply outlive its events; Qt drops the filter when either object goes.
  explicit StatusPaintSpy(QLabel* status) : m_status(status) { status->installEventFilter(this); }
  // Text and cursor must match in the same paint; the right text without the busy cursor, or the
  // reverse, does not count.
  bool SawBusyWith(const QString& prefix) const {
    for (const Paint& paint : paints)
      if (paint.busy && paint.text.startsWith(prefix)) return true;
    return false;
  }
  QList<Paint> paints;

 protected:
  // Runs before the label handles the event, and returns false so that the label still paints
  // itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_status && event->type() == QEvent::Paint) {
      // Null when no override cursor is set, which counts as not busy.
      const QCursor* cursor = QGuiApplication::overrideCursor();
      paints.append({m_status->text(), cursor && cursor->shape() == Qt::WaitCursor});
    }
    return false;
  }

 private:
  QLabel* m_status;
};

// Reads the widget itself, so that tests can hold what the user sees against what Path() reports.
QString EditText(CMainDialog& dialog) {
  return dialog.findChild<QLineEdit*>(QStringLiteral("IDC_IMAGE_PATH"))->text();
}

// One decimal and a point whatever the locale: 1 of 8 gives "12.5%". `whole` must not be zero.
QString Percent(qint64 share, qint64 whole) {
  return QString::number(100.0 * static_cast<double>(share) / static_cast<double>(whole), 'f', 1) + '%';
}

}  // namespace

// QtTest runs the private slots in the order declared and calls a test once for each row of the
// _data slot of the same name. The tests build a new DialogFixture per run, so no chosen path,
// scripted answer or file carries over from one row to the next.
class MainDialogCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void browseSetsPathTitleAndOutputName_data();
  void browseSetsPathTitleAndOutputName();
  void browseOffersBothFileTypes();
  void roundTripThroughTheButtons_data();
  void roundTripThroughTheButtons();
  void commandBeforeAnyBrowse_data();
  void commandBeforeAnyBrowse();
  void cancelledBrowseKeepsEverything();
  void typedPathIsTheOneConverted_data();
  void typedPathIsTheOneConverted();
  void failureShowsTheCodecsMessage_data();
  void failureShowsTheCodecsMessage();
  void controlCharactersOfANameAreWrittenOut();
  void successNamesOutputSizeAndRatio_data();
  void successNamesOutputSizeAndRatio();
  void busyCursorOnlyWhileConverting_data();
  void busyCursorOnlyWhileConverting();
  void replacingAFileAsksFirst_data();
  void replacingAFileAsksFirst();
  void transparencyIsDroppedOnlyWhenTheUserSaysSo_data();
  void transparencyIsDroppedOnlyWhenTheUserSaysSo();
};

void MainDialogCommandsTest::browseSetsPathTitleAndOutputName_data() {
  QTest::addColumn<QString>("file");   // inside the scratch folder
  QTest::addColumn<QString>("title");  // the title the rule gives it
  QTest::newRow("one dot") << "photo.bmp" << "photo";
  QTest::newRow("two dots") << "photo.small.bmp" << "photo.small";
  // The file still holds a bitmap, so the row also shows that Compress does not depend on a .bmp
  // suffix.
  QTest::newRow("no dot") << "readme" << "readme";
  // The dots in the folder names of this row and the next catch a title cut from the whole path:
  // searching all of "album.2024/readme" for the last dot would cut inside the folder's name.
  QTest::newRow("dotted folder") << "album.2024/photo.bmp" << "photo";
  QTest::newRow("dotted folder, no dot in name") << "album.2024/readme" << "readme";
  QTest::newRow("spaces and non-ASCII") << QString::fromUtf8("Bilder für Oma/Öl bild.bmp")
                                        << QString::fromUtf8("Öl bild");
}

// The title is cut from the file name alone, and the output lands beside the
// chosen file, never in the folder the program started in.
void MainDialogCommandsTest::browseSetsPathTitleAndOutputName() {
  QFETCH(QString, file);
  QFETCH(QString, title);
  DialogFixture fixture;
  const QString path = fixture.PathOf(file);
  QVERIFY(apptest::WriteBitmap(path, apptest::MixedPicture(5, 3, 7)));

  fixture.Browse(path);
  QCOMPARE(fixture.Dialog().Path(), path);
  QCOMPARE(fixture.Dialog().Title(), title);
  QCOMPARE(EditText(fixture.Dialog()), path);

  fixture.Click("IDC_COMPRESS");
  // Built from the table's title and not from the dialog's, so a wrong title cannot hide behind a
  // wrong output name.
  const QString expected = QFileInfo(path).dir().filePath(title + "_Compressed.iif");
  QVERIFY2(QFileInfo::exists(expected), qPrintable(fixture.Dialog().StatusText()));
  QVERIFY(fixture.Dialog().StatusText().contains(expected));
  // The fixture makes an empty folder the working directory, so an output written by bare name
  // would turn up in this list.
  QCOMPARE(fixture.StartFolderEntries(), QStringList());
}

void MainDialogCommandsTest::browseOffersBothFileTypes() {
  DialogFixture fixture;
  const QString path = fixture.PathOf("pictures/photo.bmp");
  // An empty answer cancels the request, but the chooser still records what it was offered.
  fixture.Browse(QString());
  QCOMPARE(fixture.Chooser().nameFilters, QStringList({"Bitmap image (*.bmp)", "IIF image (*.iif)"}));
  QCOMPARE(fixture.Chooser().selectedFilter, QStringLiteral("Bitmap image (*.bmp)"));
  // With no file chosen yet, Browse starts in the working folder.
  QCOMPARE(fixture.Chooser().startFolder, QDir::currentPath());

  // Once a file is chosen the next Browse starts in its folder.
  QVERIFY(apptest::WriteBitmap(path, apptest::MixedPicture(2, 2, 1)));
  fixture.Browse(path);
  fixture.Browse(QString());
  QCOMPARE(fixture.Chooser().startFolder, QFileInfo(path).absolutePath());
  // Two cancelled requests and one answered: a cancel must not make the dialog ask again.
  QCOMPARE(fixture.Chooser().requests, 3);
}

void MainDialogCommandsTest::roundTripThroughTheButtons_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::newRow("1 x 1") << "photo.bmp" << 1 << 1;
  QTest::newRow("17 x 17, blocks cut at both edges") << "photo.bmp" << 17 << 17;
  // BMP pads rows to four bytes, so 37 pixels of 24 bits take 111 bytes and one of padding, while
  // the 64 pixels of the next row take 192 and need none.
  QTest::newRow("37 x 23, padded rows") << "scans.v2/page one.bmp" << 37 << 23;
  QTest::newRow("64 x 48, whole blocks") << QString::fromUtf8("übersicht/photo.bmp") << 64 << 48;
}

// Compress photo.bmp, then Uncompress photo_Compressed.iif into
// photo_Compressed_Decompressed.bmp: the pixels come back unchanged.
void MainDialogCommandsTest::roundTripThroughTheButtons() {
  QFETCH(QString, file);
  QFETCH(int, width);
  QFETCH(int, height);
  DialogFixture fixture;
  const QString path = fixture.PathOf(file);
  // The state is derived from the size, so each row gets its own picture and the same one on every
  // run: 17 x 17 gives 17 * 131 + 17 = 2244.
  const Picture original = apptest::MixedPicture(width, height, static_cast<unsigned>(width * 131 + height));
  QVERIFY(apptest::WriteBitmap(path, original));
  const QDir folder = QFileInfo(path).dir();
  // completeBaseName() cuts at the last dot of the file name, the same rule the dialog's title
  // follows.
  const QString title = QFileInfo(path).completeBaseName();

  fixture.Browse(path);
  fixture.Click("IDC_COMPRESS");
  const QString compressed = folder.filePath(title + "_Compressed.iif");
  QVERIFY2(QFileInfo::exists(compressed), qPrintable(fixture.Dialog().StatusText()));

  fixture.Browse(compressed);
  // The title keeps the suffix of the first step, which is why the final name below carries both
  // suffixes.
  QCOMPARE(fixture.Dialog().Title(), title + "_Compressed");
  fixture.Click("IDC_UNCOMPRESS");
  const QString decompressed = folder.filePath(title + "_Compressed_Decompressed.bmp");
  QVERIFY2(QFileInfo::exists(decompressed), qPrintable(fixture.Dialog().StatusText()));

  const std::optional<Picture> result = apptest::ReadBitmap(decompressed);
  // Must come before the dereferences below: an unreadable output gives an empty optional.
  QVERIFY(result.has_value());
  // The sizes are compared on their own first, so that a mismatch is reported with its numbers;
  // the whole-picture test after them can only say that something differs.
  QCOMPARE(result->width, width);
  QCOMPARE(result->height, height);
  QVERIFY(*result == original);
  QCOMPARE(fixture.StartFolderEntries(), QStringList());
}

void MainDialogCommandsTest::commandBeforeAnyBrowse_data() {
  QTest::addColumn<QString>("button");
  QTest::newRow("Compress") << "IDC_COMPRESS";
  QTest::newRow("Uncompress") << "IDC_UNCOMPRESS";
}

void MainDialogCommandsTest::commandBeforeAnyBrowse() {
  QFETCH(QString, button);
  DialogFixture fixture;
  // The temporary behind qPrintable lives until the call returns, which is long enough for Click.
  fixture.Click(qPrintable(button));
  QVERIFY2(fixture.Dialog().StatusText().startsWith("No image chosen"), qPrintable(fixture.Dialog().StatusText()));
  QCOMPARE(fixture.StartFolderEntries(), QStringList());
  QCOMPARE(fixture.Dialog().Path(), QString());
  // The command reports the missing choice and does not open the file chooser by itself.
  QCOMPARE(fixture.Chooser().requests, 0);
}

// Covers a cancel at two moments: right after a file was chosen, and after the edit box was
// changed by hand.
void MainDialogCommandsTest::cancelledBrowseKeepsEverything() {
  DialogFixture fixture;
  const QString path = fixture.PathOf("photo.bmp");
  QVERIFY(apptest::WriteBitmap(path, apptest::MixedPicture(4, 4, 3)));
  fixture.Browse(path);

  fixture.Browse(QString());
  QCOMPARE(fixture.Dialog().Path(), path);
  QCOMPARE(fixture.Dialog().Title(), QStringLiteral("photo"));
  QCOMPARE(EditText(fixture.Dialog()), path);

  // Half-typed text in the edit box survives a cancelled Browse too.
  fixture.TypePath("/somewhere/else");
  fixture.Browse(QString());
  QCOMPARE(EditText(fixture.Dialog()), QStringLiteral("/somewhere/else"));
  // Typing alone does not change the title; it still belongs to the browsed file until a command
  // converts the typed one.
  QCOMPARE(fixture.Dialog().Title(), QStringLiteral("photo"));
  QCOMPARE(fixture.Chooser().requests, 3);
}

void MainDialogCommandsTest::typedPathIsTheOneConverted_data() {
  QTest::addColumn<QString>("file");      // where the typed file is, in the scratch folder
  QTest::addColumn<bool>("relative");     // typed relative to the working folder
  QTest::addColumn<QString>("output");    // where its output must be, likewise
  QTest::addColumn<QString>("title");
  QTest::newRow("full path") << "typed folder/typed.v1.bmp" << false << "typed folder/typed.v1_Compressed.iif"
                             << "typed.v1";
  // Only the bare name is typed in this row, so it is found only if the fixture's working folder
  // is "start" inside the scratch folder. The output belongs there too, and so this test does not
  // ask for an empty start folder.
  QTest::newRow("relative to the working folder") << "start/typed.bmp" << true << "start/typed_Compressed.iif"
                                                  << "typed";
}

// The path shown is the path converted: after browsing one file and typing
// another, Compress converts the typed one and takes its title.
void MainDialogCommandsTest::typedPathIsTheOneConverted() {
  QFETCH(QString, file);
  QFETCH(bool, relative);
  QFETCH(QString, output);
  QFETCH(QString, title);
  DialogFixture fixture;
  const QString browsed = fixture.PathOf("browsed.bmp");
  const QString typed = fixture.PathOf(file);
  QVERIFY(apptest::WriteBitmap(browsed, apptest::MixedPicture(4, 4, 3)));
  QVERIFY(apptest::WriteBitmap(typed, apptest::MixedPicture(9, 5, 4)));
  fixture.Browse(browsed);
  const QString text = relative ? QFileInfo(typed).fileName() : typed;
  fixture.TypePath(text);
  fixture.Click("IDC_COMPRESS");

  const QString expected = fixture.PathOf(output);
  QVERIFY2(QFileInfo::exists(expected), qPrintable(fixture.Dialog().StatusText()));
  // The message gives the output's full path, even when the input was typed as a bare name.
  QVERIFY2(fixture.Dialog().StatusText().startsWith("Wrote " + expected + ": "),
           qPrintable(fixture.Dialog().StatusText()));
  // The file browsed first must stay unconverted; an output beside it would mean that the dialog
  // used its remembered path and not the text shown.
  QVERIFY(!QFileInfo::exists(fixture.PathOf("browsed_Compressed.iif")));
  // Path() gives back the text as typed, not resolved to a full path.
  QCOMPARE(fixture.Dialog().Path(), text);
  QCOMPARE(fixture.Dialog().Title(), title);
}

void MainDialogCommandsTest::failureShowsTheCodecsMessage_data() {
  QTest::addColumn<bool>("compress");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QByteArray>("content");  // empty: the file is not made
  QTest::addColumn<QString>("verb");
  QTest::newRow("compress a missing file") << true << "missing.bmp" << QByteArray() << "compress";
  QTest::newRow("compress a text file") << true << "notes.bmp" << QByteArray("not a bitmap\n") << "compress";
  // The length is given because the content holds zero bytes: without it the array would end at
  // the first one, after 3 bytes here and after 1 in the truncated IIF row below.
  QTest::newRow("compress a truncated bitmap")
      << true << "cut.bmp" << QByteArray("BM\x36\x00\x00\x00", 6) << "compress";
  QTest::newRow("uncompress a missing file") << false << "missing.iif" << QByteArray() << "uncompress";
  // IIF has no magic number, so the letters BM do not rule this file out by themselves; the
  // refusal has to come from checking the header's fields.
  QTest::newRow("uncompress a bitmap") << false << "photo.bmp" << QByteArray("BM") + QByteArray(60, '\0')
                                       << "uncompress";
  QTest::newRow("uncompress a truncated IIF file")
      << false << "cut.iif" << QByteArray("\x01\x00\x00\x00\x01\x00", 6) << "uncompress";
}

// A failed conversion says so, with the codec's own message naming the file
// and the reason, and leaves no file behind.
void MainDialogCommandsTest::failureShowsTheCodecsMessage() {
  QFETCH(bool, compress);
  QFETCH(QString, file);
  QFETCH(QByteArray, content);
  QFETCH(QString, verb);
  DialogFixture fixture;
  // PathOf makes the "in" folder even when the file is left out, so the missing-file rows fail on
  // the file and not on its folder.
  const QString path = fixture.PathOf("in/" + file);
  if (!content.isEmpty()) {
    // `out` is closed at the end of this block, which flushes the content before the dialog opens
    // the file.
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
  }
  // Listed before the command, so that the same list afterwards shows both that no output was left
  // and that the input is still there.
  const QStringList before = QDir(fixture.PathOf("in")).entryList(QDir::Files);

  fixture.TypePath(path);
  fixture.Click(compress ? "IDC_COMPRESS" : "IDC_UNCOMPRESS");

  CBlockCodec codec;
  const QByteArray input = QFile::encodeName(path);
  // The same input is run through the codec directly to learn the message to expect. The output
  // folder does not exist, so nothing can be written, and the message matches only if the input's
  // fault is reported before the output path matters.
  QCOMPARE(compress ? codec.CompressFile(input, "/nonexistent/out") : codec.DecompressFile(input, "/nonexistent/out"),
           0);
  const QString status = fixture.Dialog().StatusText();
  QVERIFY2(status.startsWith("Could not " + verb + ": "), qPrintable(status));
  // The dialog puts its own words in front, so the codec's message is looked for at the end. It is
  // in the file system's encoding and is decoded as a file name.
  QVERIFY2(status.endsWith(QFile::decodeName(QByteArray::fromStdString(codec.LastMessage()))), qPrintable(status));
  QVERIFY2(status.contains(path), qPrintable(status));
  QCOMPARE(QDir(fixture.PathOf("in")).entryList(QDir::Files), before);
  QCOMPARE(fixture.StartFolderEntries(), QStringList());
}

// A name that holds an escape sequence shows it written out, as the tool's
// messages do, not sent to the status line as it is.
void MainDialogCommandsTest::controlCharactersOfANameAreWrittenOut() {
  DialogFixture fixture;
  // The C++ escape ends at the bracket, so the name holds the single character 0x1b followed by
  // "[2Jb.bmp".
  const QString path = fixture.PathOf(QStringLiteral("in/a\x1b[2Jb.bmp"));
  QFile out(path);
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.write("not a bitmap\n");
  // `out` stays in scope to the end of the test, so it is closed by hand to flush the content
  // before Compress reads it.
  out.close();
  fixture.Browse(path);  // as the open-file dialog gives it; typing drops the character
  fixture.Click("IDC_COMPRESS");
  const QString status = fixture.Dialog().StatusText();
  // Here the backslash is doubled: the status must show the four characters \x1b in place of the
  // one control character. The reason also shows that the content decides the type, not the .bmp
  // suffix.
  QVERIFY2(status.contains(QStringLiteral("a\\x1b[2Jb.bmp: not a BMP or PNG file")), qPrintable(status));
  QVERIFY2(!status.contains(QChar(0x1b)), qPrintable(status));
}

void MainDialogCommandsTest::successNamesOutputSizeAndRatio_data() {
  QTest::addColumn<int>("bitsPerPixel");
  QTest::addColumn<bool>("uncompress");  // after compressing, uncompress too
  QTest::addColumn<bool>("channelNote");
  QTest::newRow("compress a 24-bit bitmap") << 24 << false << false;
  // This layout has no alpha mask, so the lost fourth byte is mentioned in the status line and not
  // asked about as transparency; with no scripted answer, a question would be answered No and
  // nothing written.
  QTest::newRow("compress a 32-bit bitmap") << 32 << false << true;
  QTest::newRow("uncompress") << 24 << true << false;
}

void MainDialogCommandsTest::successNamesOutputSizeAndRatio() {
  QFETCH(int, bitsPerPixel);
  QFETCH(bool, uncompress);
  QFETCH(bool, channelNote);
  DialogFixture fixture;
  const QString bitmap = fixture.PathOf("photo.bmp");
  // A fourth byte that holds something, which a 32-bit bitmap loses.
  QVERIFY(apptest::WriteBitmap(bitmap, apptest::MixedPicture(40, 30, 11),
                               {.bitsPerPixel = bitsPerPixel, .fourthByte = 0x7F}));
  fixture.Browse(bitmap);
  fixture.Click("IDC_COMPRESS");
  // These two name the files of the last command run. The uncompress row moves both on by one
  // step, so the checks below fit either direction.
  QString input = bitmap, output = fixture.PathOf("photo_Compressed.iif");
  if (uncompress) {
    fixture.Browse(output);
    fixture.Click("IDC_UNCOMPRESS");
    input = output;
    output = fixture.PathOf("photo_Compressed_Decompressed.bmp");
  }
  const QString status = fixture.Dialog().StatusText();
  QVERIFY2(QFileInfo::exists(output), qPrintable(status));
  // Read from the disk after the command, so the status line is held against the real files and
  // not against the dialog's own count.
  const qint64 inSize = QFileInfo(input).size(), outSize = QFileInfo(output).size();
  QVERIFY2(status.startsWith("Wrote " + output + ": "), qPrintable(status));
  QVERIFY2(status.contains(QString::number(outSize) + " bytes"), qPrintable(status));
  QVERIFY2(status.contains(QString::number(inSize) + " bytes"), qPrintable(status));
  // The ratio is the output as a share of the input, in both directions; when uncompressing it can
  // pass 100%.
  QVERIFY2(status.contains(Percent(outSize, inSize)), qPrintable(status));
  QCOMPARE(status.contains("fourth channel"), channelNote);
  // The status line is the only report: no window pops up.
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void MainDialogCommandsTest::busyCursorOnlyWhileConverting_data() {
  QTest::addColumn<bool>("compress");
  QTest::addColumn<bool>("inputExists");
  QTest::addColumn<QString>("progress");
  QTest::newRow("compress") << true << true << "Compressing photo.bmp";
  // The missing-file rows make the codec fail, so that the path on which a conversion goes wrong
  // must also take the cursor back.
  QTest::newRow("compress a missing file") << true << false << "Compressing photo.bmp";
  QTest::newRow("uncompress a missing file") << false << false << "Uncompressing photo.bmp";
}

// While the codec runs the status line says what is being converted under the
// busy cursor; afterwards the cursor is back, whether or not it worked.
void MainDialogCommandsTest::busyCursorOnlyWhileConverting() {
  QFETCH(bool, compress);
  QFETCH(bool, inputExists);
  QFETCH(QString, progress);
  DialogFixture fixture;
  const QString path = fixture.PathOf("photo.bmp");
  if (inputExists) QVERIFY(apptest::WriteBitmap(path, apptest::MixedPicture(33, 20, 5)));
  // Installed after the fixture is up and before the command, so paints of the conversion are
  // seen. Being declared after the fixture, the spy is destroyed first, while the label still
  // exists.
  StatusPaintSpy spy(fixture.Dialog().findChild<QLabel*>(QStringLiteral("IDC_STATUS")));
  fixture.TypePath(path);
  fixture.Click(compress ? "IDC_COMPRESS" : "IDC_UNCOMPRESS");

  // Changing a label's text only schedules a paint. This passes only if the dialog gets the label
  // painted while the busy cursor is up, and not when the event loop next runs after the
  // conversion.
  QVERIFY(spy.SawBusyWith(progress));
  QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  // The progress text must give way to a result, also when the input was missing.
  QVERIFY(!fixture.Dialog().StatusText().startsWith(progress));
}

void MainDialogCommandsTest::replacingAFileAsksFirst_data() {
  QTest::addColumn<bool>("compress");
  QTest::addColumn<bool>("yes");
  QTest::newRow("compress, Yes") << true << true;
  QTest::newRow("compress, No") << true << false;
  QTest::newRow("uncompress, Yes") << false << true;
  QTest::newRow("uncompress, No") << false << false;
}

// An output file that exists is replaced only after a Yes; a No converts
// nothing, keeps the file and says so.
void MainDialogCommandsTest::replacingAFileAsksFirst() {
  QFETCH(bool, compress);
  QFETCH(bool, yes);
  DialogFixture fixture;
  const QString bitmap = fixture.PathOf("photo.bmp");
  QVERIFY(apptest::WriteBitmap(bitmap, apptest::MixedPicture(20, 10, 9)));
  QString input = bitmap, output = fixture.PathOf("photo_Compressed.iif");
  // To uncompress there must be an IIF file, so one is made first; it becomes the input, and the
  // output is the bitmap that does not exist yet.
  if (!compress) {
    fixture.TypePath(bitmap);
    fixture.Click("IDC_COMPRESS");
    input = output;
    output = fixture.PathOf("photo_Compressed_Decompressed.bmp");
  }
  // In the uncompress rows this follows a real Compress, and so shows that writing a new file
  // asked nothing.
  QCOMPARE(fixture.Questions().asked, QStringList());  // a new file needs no question
  const QByteArray kept("keep me");
  {
    // The placeholder stands where the output will go, and is closed at the end of the block so
    // that its bytes are on disk before the command runs.
    QFile existing(output);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write(kept);
  }
  fixture.Questions().answers = {yes};
  fixture.TypePath(input);
  fixture.Click(compress ? "IDC_COMPRESS" : "IDC_UNCOMPRESS");

  // The whole list is compared, so a second question would fail the test as well as a wrong
  // wording.
  QCOMPARE(fixture.Questions().asked, QStringList({output + " exists. Replace it?"}));
  QCOMPARE(fixture.Questions().buttons.size(), 2);
  QVERIFY(fixture.Questions().buttons.contains("Yes") && fixture.Questions().buttons.contains("No"));
  QFile result(output);
  QVERIFY(result.open(QIODevice::ReadOnly));
  const QString status = fixture.Dialog().StatusText();
  if (yes) {
    // It is enough here that the placeholder is gone; the correctness of converted pixels is left
    // to the round trip test.
    QVERIFY(result.readAll() != kept);
    QVERIFY2(status.startsWith("Wrote " + output), qPrintable(status));
  } else {
    QCOMPARE(result.readAll(), kept);
    QCOMPARE(status, "Nothing converted: " + output + " exists and was kept.");
  }
}

void MainDialogCommandsTest::transparencyIsDroppedOnlyWhenTheUserSaysSo_data() {
  QTest::addColumn<QByteArray>("alpha");  // the two pixels' alpha bytes
  QTest::addColumn<bool>("yes");
  QTest::addColumn<bool>("asked");
  // One pixel is opaque (0xff) and one is not (0x80): a single pixel below 255 is enough to bring
  // up the question.
  QTest::newRow("transparent, Yes") << QByteArray("\xff\x80", 2) << true << true;
  QTest::newRow("transparent, No") << QByteArray("\xff\x80", 2) << false << true;
  // The scripted answer is No, so this row would write nothing if the dialog asked after all.
  QTest::newRow("opaque: nothing to ask") << QByteArray("\xff\xff", 2) << false << false;
}

void MainDialogCommandsTest::transparencyIsDroppedOnlyWhenTheUserSaysSo() {
  QFETCH(QByteArray, alpha);
  QFETCH(bool, yes);
  QFETCH(bool, asked);
  DialogFixture fixture;
  // 2 x 1 pixels of 32 bits, an alpha mask behind the 40-byte header (masks R, G, B, A).
  const Picture logo{2, 1, {{0x0A, 0x14, 0x1E}, {0x11, 0x22, 0x33}}};
  const QString path = fixture.PathOf("logo.bmp");
  QVERIFY(apptest::WriteBitmap(path, logo,
                               {.bitsPerPixel = 32,
                                .compression = 6,  // bit fields with alpha
                                .masksBehindHeader = 4,
                                .fourthBytes = {static_cast<std::uint8_t>(alpha[0]), static_cast<std::uint8_t>(alpha[1])}}));
  // Checks the layout the test depends on: 14 bytes of file header, 40 of info header, 4 masks of
  // 4 bytes and 2 pixels of 4 bytes make 14 + 40 + 16 + 8 = 78.
  QCOMPARE(QFileInfo(path).size(), qint64(78));
  fixture.Questions().answers = {yes};
  fixture.TypePath(path);
  fixture.Click("IDC_COMPRESS");

  const QString status = fixture.Dialog().StatusText();
  const QString output = fixture.PathOf("logo_Compressed.iif");
  QCOMPARE(fixture.Questions().asked,
           asked ? QStringList({"This bitmap has transparency, which IIF cannot keep. Compress without it?"})
                 : QStringList());
  // Written after a Yes or when there was nothing to ask: the opaque row has yes = false and asked
  // = false, which gives true.
  QCOMPARE(QFileInfo::exists(output), yes || !asked);
  if (asked && !yes)
    QCOMPARE(status, QStringLiteral("Nothing converted: logo.bmp has transparency, which IIF cannot keep."));
  else
    QVERIFY2(status.startsWith("Wrote " + output), qPrintable(status));
  // The note appears only where something was lost; the opaque bitmap also had an alpha channel
  // but is reported without it.
  QCOMPARE(status.contains("transparency was not kept"), asked && yes);
}

// Supplies main() with the application object that the widgets need. The .moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainDialogCommandsTest)
#include "main_dialog_commands_test.moc"
