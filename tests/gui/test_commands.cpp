// The main window's commands: Start Sizing with its failure rules, stopping
// a run, one run at a time, the directory chooser, copy and save with their
// exact bytes and errors, the popup by Escape, hints, the status bar.
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Application.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Hints.h"
#include "Mainunit.h"
#include "Messages.h"
#include "ThousandSeparator.h"

using namespace foldwise;
using foldwise::test::CloseNextMessageBox;
using foldwise::test::DirLine;
using foldwise::test::kSeparatorText;
using foldwise::test::SeenBox;
using foldwise::test::SummaryText;
using foldwise::test::TempTree;
using foldwise::test::WhenModal;
using foldwise::test::WhenShown;

namespace {

std::string FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll().toStdString();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Runs `during` from the first moment the scan lets events through.
void DuringTheRun(std::function<void()> during) { QTimer::singleShot(0, Form1, std::move(during)); }

void StartSizing(const QString& dir, const QString& levels = "1") {
  Form1->Dir1->setText(dir);
  Form1->Levels1->setText(levels);
  Form1->Button1->click();
}

// Answers the next file dialog as a user would: once it is the active
// window, types `path` into its name field and confirms; an empty path
// cancels.
void AnswerFileDialog(const QString& path) {
  WhenShown(
      [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr && QApplication::activeWindow() == dialog ? dialog : nullptr;
      },
      [path](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        if (path.isEmpty()) {
          dialog->reject();
          return;
        }
        for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept();  // what its Save button does
      });
}

// Saves through the popup's command, answering the save dialog with `path`.
void SaveTo(const QString& path) {
  AnswerFileDialog(path);
  Form1->SavetoFile1->trigger();
}

}  // namespace

class TestCommands : public QObject {
  Q_OBJECT

  TempTree tree_;
  QString data_;
  std::vector<std::string> dataLines_;

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeDataTree(tree_);
    data_ = QString::fromStdString(tree_.Path("Data"));
    const std::string d = tree_.Path("Data") + "/";
    dataLines_ = {DirLine(300, 2, d), DirLine(1100, 3, d + "Docs/"), DirLine(30000, 3, d + "Pics/"), kSeparatorText,
                  SummaryText(31400, 8)};
  }

  // Before the first sizing: nothing to copy, no sideways scrolling.
  void emptyListCopyAndSave() {
    QCOMPARE(Form1->ListBox1->Items().Count(), 0);
    QCOMPARE(Form1->ListBox1->HorizontalExtent(), 0);
    QGuiApplication::clipboard()->setText("something else");
    Form1->CopytoClipboard1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    const std::string path = tree_.Path("empty.txt");
    SaveTo(QString::fromStdString(path));
    QCOMPARE(FileBytes(path), std::string());
  }

  void startSizingFillsLabelsAndList() {
    Form1->SortSizeRB->setChecked(true);
    Form1->SortAscendRB->setChecked(true);
    StartSizing(data_);
    QCOMPARE(Form1->TotSizeLabel->text(), QString("31,400"));
    QCOMPARE(Form1->TotFilesLabel->text(), QString("8"));
    QCOMPARE(Form1->ListBox1->Items().Lines(), dataLines_);
    QCOMPARE(Form1->ListBox1->HorizontalExtent(), 1000);
    QCOMPARE(Form1->ListBox1->horizontalScrollBar()->maximum(), 1000 - Form1->ListBox1->viewport()->width());
    QCOMPARE(Form1->ListBox1->horizontalScrollBar()->value(), 0);  // shown from the start of the lines
    QCOMPARE(Form1->DirectorySizing1->Directory(), data_.toStdString());
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(Form1->StatusText->text().startsWith("Sized in "));

    // The other sort settings reach the component.
    Form1->SortNameRB->setChecked(true);
    Form1->SortDescendRB->setChecked(true);
    StartSizing(data_);
    QCOMPARE(Form1->DirectorySizing1->SortField(), sfDirName);
    QVERIFY(!Form1->DirectorySizing1->SortAscending());
    QCOMPARE(Form1->ListBox1->Items().Strings(0), dataLines_[2]);  // .../Pics/ first
    Form1->SortSizeRB->setChecked(true);
    Form1->SortAscendRB->setChecked(true);
  }

  // What could not be read shows after the time the sizing took.
  void statusShowsWhatCouldNotBeRead() {
    const QString missing = QString::fromStdString(tree_.Path("no-such-dir"));
    StartSizing(missing);
    QCOMPARE(Form1->ListBox1->Items().Strings(0), DirLine(0, 0, tree_.Path("no-such-dir") + "/"));
    const QString status = Form1->StatusText->text();
    QVERIFY2(status.startsWith("Sized in "), qPrintable(status));
    QVERIFY2(status.endsWith(" - 1 directory could not be read (first: " + missing + "/: No such file or directory)"),
             qPrintable(status));
    StartSizing(data_);
    QVERIFY(!Form1->StatusText->text().contains("could not be read"));
  }

  void rejectedLevels_data() {
    QTest::addColumn<QString>("levels");
    QTest::addColumn<QString>("message");
    QTest::newRow("letters") << "abc" << "'abc' is not a valid integer value.";
    QTest::newRow("empty") << "" << "'' is not a valid integer value.";
    QTest::newRow("trailing space") << "2 " << "'2 ' is not a valid integer value.";
  }

  // A rejected level text: only Directory changes; labels, list and
  // cursor stay as they were.
  void rejectedLevels() {
    QFETCH(QString, levels);
    QFETCH(QString, message);
    StartSizing(data_);
    const std::string other = tree_.Path("Data/Docs");
    SeenBox box;
    CloseNextMessageBox(box);
    StartSizing(QString::fromStdString(other), levels);
    QVERIFY(box.seen);
    QCOMPARE(box.text, message);
    // Named after the box whose text it refused.
    QCOMPARE(box.title, QString("Levels to Show"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(Form1->DirectorySizing1->Directory(), other);
    QCOMPARE(Form1->TotSizeLabel->text(), QString("31,400"));
    QCOMPARE(Form1->ListBox1->Items().Lines(), dataLines_);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(Form1->Button1->isEnabled());
  }

  void emptyDirectoryIsRefused() {
    StartSizing(data_);
    const std::string before = Form1->DirectorySizing1->Directory();
    SeenBox box;
    CloseNextMessageBox(box);
    StartSizing("");
    QVERIFY(box.seen);
    QCOMPARE(box.text, QString("Please enter the directory to size."));
    QCOMPARE(Form1->DirectorySizing1->Directory(), before);
    QCOMPARE(Form1->ListBox1->Items().Lines(), dataLines_);
    QCOMPARE(Form1->TotFilesLabel->text(), QString("8"));
  }

  // Copy and save hold the result lines' own bytes with CR LF; the
  // clipboard shows a byte that is not UTF-8 as U+FFFD.
  void copyAndSaveAreByteExact() {
    TempTree odd;
    odd.MakeFile("top/b\xff" "d/f.txt", 7);
    odd.MakeFile("top/f.txt", 5);
    StartSizing(QString::fromStdString(odd.Path("top")));
    const std::string top = odd.Path("top") + "/";
    const std::vector<std::string> lines = {DirLine(5, 1, top), DirLine(7, 1, top + "b\xff" "d/"), kSeparatorText,
                                            SummaryText(12, 2)};
    QCOMPARE(Form1->ListBox1->Items().Lines(), lines);
    const std::string text = Joined(lines);

    const std::string path = odd.Path("results.txt");
    SaveTo(QString::fromStdString(path));
    QCOMPARE(QByteArray::fromStdString(FileBytes(path)).toHex(), QByteArray::fromStdString(text).toHex());
    QCOMPARE(Form1->SavetoFileDlg1->FileName, QString::fromStdString(path));
    // Saving again over the file replaces it, without a question.
    StartSizing(data_);
    SaveTo(QString::fromStdString(path));
    QCOMPARE(FileBytes(path), Joined(dataLines_));

    StartSizing(QString::fromStdString(odd.Path("top")));
    Form1->CopytoClipboard1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8(text.data(), qsizetype(text.size())));
    QVERIFY(QGuiApplication::clipboard()->text().contains(QChar(0xFFFD)));
  }

  // Line breaks in names are escaped in the list, so that Copy and Save
  // carry no forged separator or summary, and in the status bar, which
  // stays one line during and after the run.
  void controlCharactersInNamesAreEscaped() {
    TempTree odd;
    const std::string fake = "Total: " + std::string(88, '=') + "\n           42 Bytes in         1 Files";
    odd.MakeFile("t\nop/f", 1);
    odd.MakeFile("t\nop/zz\n" + fake + "/g", 3);
    const std::string top = odd.Path("t\\nop") + "/";
    const std::string forged = "zz\\nTotal: " + std::string(88, '=') + "\\n           42 Bytes in         1 Files/";
    const std::vector<std::string> lines = {DirLine(1, 1, top), DirLine(3, 1, top + forged), kSeparatorText,
                                            SummaryText(4, 2)};
    // Long enough after the last progress for the next one to show it.
    QString progress;
    DuringTheRun([&] {
      QThread::msleep(150);
      ProcessMessages();
      progress = Form1->StatusText->text();
    });
    StartSizing(QString::fromStdString(odd.Path("t\nop")));
    QCOMPARE(Form1->ListBox1->Items().Lines(), lines);
    QVERIFY2(progress.startsWith("Press Escape to stop - ") && progress.contains(QString::fromStdString(top)) &&
                 !progress.contains('\n'),
             qPrintable(progress));

    const std::string text = Joined(lines);
    const std::string path = odd.Path("results.txt");
    SaveTo(QString::fromStdString(path));
    QCOMPARE(FileBytes(path), text);
    Form1->CopytoClipboard1->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(text));

    StartSizing(QString::fromStdString(odd.Path("no\nsuch")));
    QVERIFY2(Form1->StatusText->text().endsWith(
                 QString::fromStdString(" (first: " + odd.Path("no\\nsuch") + "/: No such file or directory)")),
             qPrintable(Form1->StatusText->text()));
  }

  void saveErrors_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // Below a plain file: nobody, root included, can create it.
    const QString below = QString::fromStdString(tree_.Path("Data/a.txt/results.txt"));
    QTest::newRow("cannot create") << below << "Cannot create file " + below + ".";
    QTest::newRow("device full") << "/dev/full" << "Stream write error.";
    // Refused at once rather than waiting for a reader.
    const QString fifo = QString::fromStdString(tree_.Path("fifo"));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("FIFO without a reader") << fifo << "Cannot create file " + fifo + ".";
  }

  void saveErrors() {
    QFETCH(QString, path);
    QFETCH(QString, message);
    StartSizing(data_);
    SeenBox box;
    CloseNextMessageBox(box);
    SaveTo(path);
    QVERIFY(box.seen);
    QCOMPARE(box.text, message);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(Form1->ListBox1->Items().Lines(), dataLines_);
  }

  // Between runs, Escape in the list opens the popup near the list's corner.
  void escapeOpensThePopup() {
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    Form1->ListBox1->setFocus();
    QPoint at;
    WhenShown([] { return QApplication::activePopupWidget(); },
              [&at](QWidget* popup) {
                at = popup->pos();
                popup->close();
              });
    QTest::keyClick(Form1->ListBox1, Qt::Key_Escape);
    // The list box's place in the client area.
    const QPoint list = Form1->ListBox1->mapTo(Form1->ClientArea, QPoint(0, 0));
    QCOMPARE(at, QPoint(Form1->x() + list.x() + 10, Form1->y() + list.y() + 50));
  }

  // Escape during a run stops it, wherever the focus is; the status bar
  // shows the progress, then the interruption.
  void escapeStopsARun_data() {
    QTest::addColumn<QString>("focus");
    QTest::newRow("in the list") << "ListBox1";
    QTest::newRow("in the directory") << "Dir1";
  }

  void escapeStopsARun() {
    QFETCH(QString, focus);
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    bool disabled = false;
    QString progress;
    bool popup = false;
    DuringTheRun([&] {
      disabled = !Form1->Button1->isEnabled();
      progress = Form1->StatusText->text();
      QWidget* target = Form1->findChild<QWidget*>(focus);
      target->setFocus();
      QTest::keyClick(target, Qt::Key_Escape);
      popup = QApplication::activePopupWidget() != nullptr;
    });
    StartSizing(data_);
    QVERIFY(disabled);
    QVERIFY2(progress.contains("Press Escape to stop"), qPrintable(progress));
    QVERIFY(!popup);
    QCOMPARE(Form1->DirectorySizing1->ResultString(), std::string("Sizing was Interrupted - by Escape Key"));
    QCOMPARE(Form1->ListBox1->Items().Count(), 0);
    QVERIFY(Form1->StatusText->text().startsWith("Sizing was Interrupted - by Escape Key"));
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QVERIFY(!StopSizing);
  }

  void startSizingDuringARunStartsNothing() {
    bool nestedReturned = false;
    bool stillSizing = false;
    DuringTheRun([&] {
      Form1->Button1Click(Form1->Button1);
      nestedReturned = true;
      stillSizing = Form1->Sizing();
    });
    StartSizing(data_);
    QVERIFY(nestedReturned && stillSizing);
    QCOMPARE(Form1->ListBox1->Items().Lines(), dataLines_);
    QCOMPARE(Form1->TotFilesLabel->text(), QString("8"));
  }

  // A close request during a run: the window stays until the command has
  // finished its steps, the run stops, then the window closes.
  void closeDuringARun() {
    bool visibleAfterClose = false;
    DuringTheRun([&] {
      Form1->close();
      visibleAfterClose = Form1->isVisible();
    });
    StartSizing(data_);
    QVERIFY(visibleAfterClose);
    QCOMPARE(Form1->DirectorySizing1->ResultString(), std::string("Sizing was Interrupted - by Escape Key"));
    QVERIFY(Form1->isVisible());
    QTRY_VERIFY(!Form1->isVisible());
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    // The next close request, between runs, closes at once.
    Form1->close();
    QVERIFY(!Form1->isVisible());
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
  }

  void chooseDirectory_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("opensAt");
    QTest::addColumn<QString>("choose");  // empty: cancel
    QTest::addColumn<QString>("result");
    const QString docs = QString::fromStdString(tree_.Path("Data/Docs"));
    QTest::newRow("cancel") << data_ << data_ << "" << data_;
    QTest::newRow("another directory") << data_ << data_ << docs << docs;
    QTest::newRow("the root") << data_ << data_ << "/" << "/";
    QTest::newRow("start that is no directory") << "/no/such/dir" << QDir::currentPath() << docs << docs;
    QTest::newRow("start with trailing slash") << data_ + "/" << data_ << "" << data_ + "/";
  }

  void chooseDirectory() {
    QFETCH(QString, start);
    QFETCH(QString, opensAt);
    QFETCH(QString, choose);
    QFETCH(QString, result);
    Form1->Dir1->setText(start);
    QString title;
    QString at;
    bool typedPathShown = true;
    WhenShown([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
              [&, choose](QWidget* w) {
                auto* dialog = static_cast<QFileDialog*>(w);
                title = dialog->windowTitle();
                at = dialog->directory().absolutePath();
                auto* typed = dialog->findChild<QLineEdit*>("fileNameEdit");
                typedPathShown = typed != nullptr && typed->isVisible();
                if (choose.isEmpty()) {
                  dialog->reject();
                } else {
                  dialog->setDirectory(choose);
                  static_cast<QDialog*>(dialog)->accept();  // the dialog's own accept, as its button
                }
              });
    QTest::mouseClick(Form1->GetDirBtn1, Qt::LeftButton);
    QCOMPARE(title, QString("Select Directory"));
    QCOMPARE(at, opensAt);
    QVERIFY(!typedPathShown);
    QCOMPARE(Form1->Dir1->text(), result);
  }

  void hintsSwitch() {
    SeenBox on;
    CloseNextMessageBox(on);
    Form1->ShowHideHints1->trigger();
    QVERIFY(on.seen);
    QCOMPARE(on.title, QString("Information"));
    QCOMPARE(on.icon, QMessageBox::Information);
    QCOMPARE(on.buttons, 1);
    QCOMPARE(on.text, QString("Now place your mouse pointer over the different objects on \r\n"
                              "the screen to view the pop-up hints!"));
    QVERIFY(HintsShown);
    QCOMPARE(HintFor(Form1->SortNameRB), Form1->GroupBox1->toolTip());
    QCOMPARE(HintFor(Form1->ListBox1), Form1->ListBox1->toolTip());
    QCOMPARE(HintFor(Form1->Label1), QString());

    SeenBox off;
    CloseNextMessageBox(off, 300);
    Form1->ShowHideHints1->trigger();
    QTest::qWait(400);
    QVERIFY(!off.seen);
    QVERIFY(!HintsShown);
    QCOMPARE(HintFor(Form1->Dir1), QString());
    QCOMPARE(HintFor(Form1->SortNameRB), QString());
  }

  void localeChangeReadsTheSeparatorAgain() {
    qputenv("LC_ALL", "de_DE.UTF-8");
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(Form1, &change);
    QCOMPARE(ThousandSeparator(), '.');
    qputenv("LC_ALL", "C.UTF-8");
    QApplication::sendEvent(Form1, &change);
    QCOMPARE(ThousandSeparator(), ',');
  }
};

int main(int argc, char** argv) {
  // The file dialog keeps its history in the user's configuration; keep the
  // tests' own apart.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  TApplication application(argc, argv);
  TestCommands test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_commands.moc"
