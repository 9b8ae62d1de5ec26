// The window's history: Options > Keep History stores a finished run as
// dirsize --history does and is remembered; File > Compare with Last
// Sizing shows what dirsize --compare @2 prints, and only when a run was
// stored before; Options > Clear History... asks first, No by default;
// View > History... shows the runs and sizes into a directory that grew.
// The history is in a temporary state directory (XDG_STATE_HOME).
#include <QChart>
#include <QFileInfo>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Application.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "History.h"
#include "HistoryWindow.h"
#include "Mainunit.h"
#include "WindowSettings.h"

using namespace foldwise;
using foldwise::test::SeenBox;
using foldwise::test::TempTree;
using foldwise::test::WhenModal;

namespace {

QTemporaryDir* state = nullptr;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// dirsize's output and exit code for `arguments`, with the test's history.
// Started by popen, which spawns without a fork that ThreadSanitizer
// refuses in a process with threads.
std::pair<QString, int> Dirsize(const QStringList& arguments) {
  QByteArray command = "'" DIRSIZE_PATH "'";
  for (const QString& argument : arguments) command += " '" + argument.toUtf8().replace("'", "'\\''") + "'";
  FILE* pipe = popen(command.constData(), "r");
  if (pipe == nullptr) return {QString(), -1};
  QByteArray out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, static_cast<qsizetype>(n));
  const int status = pclose(pipe);
  return {QString::fromUtf8(out), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

class TestHistoryMenu : public QObject {
  Q_OBJECT

  TempTree tree_;

  std::string Data() const { return tree_.Path("Data"); }
  void Size(const std::string& directory) {
    Form1->Dir1->setText(QString::fromStdString(directory));
    Form1->Levels1->setText("2");
    Form1->Button1->click();
    QTRY_VERIFY(!Form1->Sizing());
  }
  THistoryListing Stored() const { return THistory().List(Form1->CurrentHistoryKey()); }

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    foldwise::test::MakeDataTree(tree_);
  }

  void offAtStartItStoresNothing() {
    QVERIFY(!Form1->KeepHistory1->isChecked());
    QVERIFY(!Form1->CompareWithLastSizing1->isEnabled());
    Size(Data());
    QVERIFY2(Form1->StatusText->text().startsWith("Sized in "), qPrintable(Form1->StatusText->text()));
    QVERIFY2(!Form1->StatusText->text().contains("history"), qPrintable(Form1->StatusText->text()));
    QVERIFY(QDir(state->path()).isEmpty());
    QVERIFY(!Form1->CompareWithLastSizing1->isEnabled());
  }

  // Stored as dirsize --history stores it: the same key, the same report.
  void keepHistoryStoresAFinishedRunAsDirsizeDoes() {
    Form1->KeepHistory1->setChecked(true);
    {
      const TForm1 next;  // the next start
      QVERIFY(next.KeepHistory1->isChecked());
    }
    Size(Data());
    QVERIFY2(Form1->StatusText->text().endsWith(" - stored in the history"), qPrintable(Form1->StatusText->text()));
    THistoryListing listing = Stored();
    QCOMPARE(listing.runs.size(), size_t(1));
    QCOMPARE(listing.runs[0].bytes, int64_t(31400));
    QVERIFY(listing.runs[0].complete);
    // Nothing was stored before this run: nothing to compare with yet.
    QVERIFY(!Form1->CompareWithLastSizing1->isEnabled());

    QCOMPARE(Dirsize({"--levels", "2", "--history", QString::fromStdString(Data())}).second, 0);
    listing = Stored();
    QCOMPARE(listing.runs.size(), size_t(2));
    QCOMPARE(ReadAll(listing.runs[0].file), ReadAll(listing.runs[1].file));
  }

  void compareWithLastSizingIsDirsizesComparison() {
    tree_.MakeFile("Data/Pics/p4.jpg", 5000);
    tree_.MakeFile("Data/New/n.txt", 7);
    Size(Data());
    QVERIFY(Form1->CompareWithLastSizing1->isEnabled());
    QCOMPARE(Stored().runs.size(), size_t(3));
    Form1->CompareWithLastSizing1->trigger();
    QVERIFY(Form1->Comparing());
    const auto [printed, code] = Dirsize({"--levels", "2", "--compare", "@2", QString::fromStdString(Data())});
    QCOMPARE(code, 0);
    QString shown;
    for (const std::string& line : Form1->ListBox1->Items().Lines()) shown += QString::fromStdString(line) + "\n";
    QCOMPARE(shown, printed);
    QVERIFY2(shown.contains("+5,000 Bytes in        +1 Files  -  " + QString::fromStdString(Data()) + "/Pics/"),
             qPrintable(shown));
    QVERIFY2(Form1->StatusText->text().startsWith("Compared with the sizing of ") &&
                 Form1->StatusText->text().endsWith(" in the history: +5,007 bytes"),
             qPrintable(Form1->StatusText->text()));

    // Another directory has no stored run before its first.
    Size(tree_.Path("Data/Docs"));
    QVERIFY(!Form1->CompareWithLastSizing1->isEnabled());
    // Unchecked, runs are no longer stored, and the stored ones still compare.
    Form1->KeepHistory1->setChecked(false);
    {
      const TForm1 next;
      QVERIFY(!next.KeepHistory1->isChecked());
    }
    Size(Data());
    QCOMPARE(Stored().runs.size(), size_t(3));
    QVERIFY(Form1->CompareWithLastSizing1->isEnabled());
  }

  void theHistoryWindowShowsTheRunsAndSizesIntoAGrower() {
    Form1->History1->trigger();
    THistoryWindow* window = Form1->HistoryWindow1;
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(window->Points().size(), size_t(3));
    QCOMPARE(window->Choice(), (TPointChoice{0, 2}));
    QCOMPARE(window->Points().back().bytes, int64_t(36407));
    QCOMPARE(window->Growers().size(), size_t(2));
    QCOMPARE(window->RowPath(0), Data() + "/Pics/");
    QCOMPARE(window->GrowersTable->rowCount(), 2);
    // The first two runs are the same: nothing grew between them.
    window->Choose({0, 1});
    QCOMPARE(window->Growers().size(), size_t(0));
    QCOMPARE(window->FromBox->currentIndex(), 0);
    QCOMPARE(window->ToBox->currentIndex(), 1);
    // A click on the middle run's point on the chart moves a chosen run there.
    window->Choose({0, 2});
    QChart* chart = window->Chart1->chart();
    QTRY_VERIFY(chart->plotArea().width() > 0);
    auto* bytes = qobject_cast<QLineSeries*>(chart->series().at(0));  // the bytes, first
    QVERIFY(bytes != nullptr);
    const QPointF inChart = chart->mapToPosition(bytes->at(1), bytes);
    const QPoint click = window->Chart1->mapFromScene(chart->mapToScene(inChart));
    QCOMPARE(window->PointAt(click), std::optional<size_t>(1));
    QTest::mouseClick(window->Chart1->viewport(), Qt::LeftButton, {}, click);
    QVERIFY(window->Choice() == (TPointChoice{1, 2}) || window->Choice() == (TPointChoice{0, 1}));
    window->Choose({0, 2});
    const QPoint at = window->GrowersTable->visualItemRect(window->GrowersTable->item(1, 4)).center();
    // The view takes a double click on the item its press chose.
    QTest::mouseClick(window->GrowersTable->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(window->GrowersTable->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(Form1->Dir1->text(), QString::fromStdString(Data() + "/New"));
    QTRY_VERIFY(!Form1->Sizing());
    QCOMPARE(Form1->TotSizeLabel->text(), QString("7"));
    window->hide();
  }

  // No is the default: Enter keeps the history, Yes clears it.
  void clearHistoryAsksFirst() {
    Size(Data());
    QVERIFY(Form1->CompareWithLastSizing1->isEnabled());
    for (const bool yes : {false, true}) {
      SeenBox seen;
      WhenModal([&seen, yes](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box != nullptr);
        seen.seen = true;
        seen.text = box->text();
        seen.icon = box->icon();
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::No));
        if (yes) {
          box->button(QMessageBox::Yes)->click();
        } else {
          QTest::keyClick(box, Qt::Key_Return);
        }
      });
      Form1->ClearHistory1->trigger();
      QVERIFY(seen.seen);
      QCOMPARE(seen.icon, QMessageBox::Question);
      QVERIFY2(seen.text.startsWith("Remove the 3 stored runs of " + QString::fromStdString(Data()) +
                                    " with these counting options from the history?"),
               qPrintable(seen.text));
      QCOMPARE(Stored().runs.size(), yes ? size_t(0) : size_t(3));
    }
    QCOMPARE(Form1->StatusText->text(), "Removed 3 stored runs of " + QString::fromStdString(Data()) + " from the history");
    QVERIFY(!Form1->CompareWithLastSizing1->isEnabled());
    QCOMPARE(Dirsize({"--history-list", QString::fromStdString(Data())}).first, QString());

    // Nothing left: it says so and asks nothing.
    SeenBox seen;
    foldwise::test::CloseNextMessageBox(seen);
    Form1->ClearHistory1->trigger();
    QVERIFY(seen.seen);
    QCOMPARE(seen.icon, QMessageBox::Information);
  }
};

int main(int argc, char** argv) {
  QTemporaryDir stateDir;
  QTemporaryDir config;
  state = &stateDir;
  qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  TApplication application(argc, argv);
  TestHistoryMenu test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_history_menu.moc"
