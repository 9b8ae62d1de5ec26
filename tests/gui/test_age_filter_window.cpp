// Options > Only Files Modified...: the age filter of the window's runs,
// its bounds at a date's very second and as ages before now, the status
// bar's naming of it, the texts refused, and the dialog that sets it.

#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <string>

#include "AgeFilterDialog.h"
#include "Application.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"

using namespace foldwise;
using foldwise::test::TempTree;

namespace {

// Local midnight of 2026-06-01, which the date "2026-06-01" names.
int64_t Boundary() { return QDateTime(QDate(2026, 6, 1), QTime(0, 0)).toSecsSinceEpoch(); }

// Runs one sizing of `dir` through the window's own controls. The click returns only when the run
// is over, so callers read the totals and the status bar straight after it.
void Size(const std::string& dir) {
  Form1->Dir1->setText(QString::fromStdString(dir));
  Form1->Levels1->setText(QStringLiteral("1"));
  Form1->Button1->click();
}

}  // namespace

// The tests share one window and one tree. The age filter stays set in the window from one test to
// the next, so each test sets the filter it starts from.
class TestAgeFilterWindow : public QObject {
  Q_OBJECT

  TempTree tree_;

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    // Read once, so both ages count back from the same instant. The expected sums take both as
    // later than the boundary, and the boundary as more than four days back.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // One second before the boundary, at it, three days old, an hour old.
    const std::pair<const char*, int64_t> files[] = {{"top/a.txt", Boundary() - 1},
                                                      {"top/b.txt", Boundary()},
                                                      {"top/c.txt", now - 3 * 86400},
                                                      {"top/d.txt", now - 3600}};
    // Sizes go 1, 10, 100, 1000, so a byte total shows which files were counted: 110 can only be
    // b.txt and c.txt.
    int64_t size = 1;
    for (const auto& [name, time] : files) {
      tree_.MakeFile(name, size);
      // Must follow MakeFile, as creating the file stamps it with the current time.
      tree_.SetModified(name, time);
      size *= 10;
    }
  }

  void filters_data() {
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<QString>("named");
    const QString at = QStringLiteral("2026-06-01 00:00:00");
    // The qint64 casts matter: a value's type has to match its column's type exactly, and a plain
    // literal is an int.
    QTest::newRow("none") << QString() << QString() << qint64(1111) << qint64(4) << QString();
    // The older bound excludes its own second: b.txt, exactly at midnight, is left out and only
    // a.txt's 1 byte remains.
    QTest::newRow("before a date") << QStringLiteral("2026-06-01") << QString() << qint64(1) << qint64(1)
                                   << QStringLiteral(" - with files modified before ") + at;
    // The newer bound includes its own second, so b.txt counts: 10 + 100 + 1000 = 1110.
    QTest::newRow("since a date") << QString() << QStringLiteral("2026-06-01") << qint64(1110) << qint64(3)
                                  << QStringLiteral(" - with files modified since ") + at;
    // Spaces around a text are accepted. The expected name stops after "before " because the time
    // that follows depends on when the test runs.
    QTest::newRow("date to an age") << QStringLiteral("1d") << QStringLiteral(" 2026-06-01 ") << qint64(110)
                                    << qint64(2)
                                    << QStringLiteral(" - with files modified since ") + at +
                                           ", files modified before ";
    // Older than two days and newer than four leaves just c.txt, three days old.
    QTest::newRow("between ages") << QStringLiteral("2d") << QStringLiteral("4d") << qint64(100) << qint64(1)
                                  << QStringLiteral("files modified before ");
  }
  void filters() {
    QFETCH(QString, older);
    QFETCH(QString, newer);
    QFETCH(qint64, bytes);
    QFETCH(qint64, files);
    QFETCH(QString, named);
    std::string why;
    QVERIFY(Form1->SetAgeFilter(older, newer, why));
    QCOMPARE(Form1->OnlyFilesModified1->isChecked(), !older.isEmpty() || !newer.isEmpty());
    Size(tree_.Path("top"));
    QCOMPARE(Form1->DirectorySizing1->TotDirSizes(), bytes);
    QCOMPARE(Form1->DirectorySizing1->TotDirFiles(), files);
    const QString status = Form1->StatusText->text();
    // Every string contains the empty one, so the row without a filter checks that the word is
    // absent instead.
    if (named.isEmpty()) {
      QVERIFY2(!status.contains(QStringLiteral("modified")), qPrintable(status));
    } else {
      QVERIFY2(status.contains(named), qPrintable(status));
    }
  }

  // Texts that name no point, or a window without a second, change nothing.
  void refused_data() {
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::newRow("no age") << QStringLiteral("30x") << QString();
    QTest::newRow("no date") << QString() << QStringLiteral("2026-02-30");
    // With the end excluded and the start included, the same date on both sides leaves no second
    // to match.
    QTest::newRow("empty window") << QStringLiteral("2026-06-01") << QStringLiteral("2026-06-01");
    QTest::newRow("reversed") << QStringLiteral("2026-06-01") << QStringLiteral("2026-07-01");
  }
  void refused() {
    QFETCH(QString, older);
    QFETCH(QString, newer);
    std::string why;
    // A known filter goes in first, so that a refused call which altered either text would show
    // below.
    QVERIFY(Form1->SetAgeFilter(QStringLiteral("1d"), QString(), why));
    QVERIFY(!Form1->SetAgeFilter(older, newer, why));
    QVERIFY(!why.empty());
    QCOMPARE(Form1->OlderThanText(), QStringLiteral("1d"));
    QCOMPARE(Form1->NewerThanText(), QString());
  }

  // The dialog: OK with a bad text says why and stays; Cancel keeps the
  // filter; OK with good texts sets it, and empty ones clear it.
  void dialog() {
    // Clears the "1d" that refused() leaves in the window.
    std::string why;
    QVERIFY(Form1->SetAgeFilter(QString(), QString(), why));
    bool refusedShown = false;
    // Queued before the trigger because trigger() blocks while the dialog is open; the dialog's
    // own event loop then runs this. If no dialog is found, refusedShown stays false and the test
    // fails.
    QTimer::singleShot(0, [&] {
      auto* d = Form1->findChild<TAgeFilterDialog*>();
      if (d == nullptr) return;
      d->OlderEdit->setText(QStringLiteral("soon"));
      d->accept();
      // Has to be read before reject(), which hides the dialog.
      refusedShown = d->isVisible() && d->ErrorLabel->text().contains(QStringLiteral("soon"));
      d->reject();
    });
    Form1->OnlyFilesModified1->trigger();
    QVERIFY(refusedShown);
    QCOMPARE(Form1->OlderThanText(), QString());
    QVERIFY(!Form1->OnlyFilesModified1->isChecked());

    QTimer::singleShot(0, [] {
      auto* d = Form1->findChild<TAgeFilterDialog*>();
      if (d == nullptr) return;
      d->NewerEdit->setText(QStringLiteral("2w"));
      d->accept();
    });
    Form1->OnlyFilesModified1->trigger();
    // The filter keeps the text as typed, not the date it works out to.
    QCOMPARE(Form1->NewerThanText(), QStringLiteral("2w"));
    QVERIFY(Form1->OnlyFilesModified1->isChecked());

    QTimer::singleShot(0, [] {
      auto* d = Form1->findChild<TAgeFilterDialog*>();
      if (d == nullptr) return;
      // The dialog opens with the texts of the filter in force, so clearing this one and accepting
      // removes the filter.
      QCOMPARE(d->NewerEdit->text(), QStringLiteral("2w"));
      d->NewerEdit->clear();
      d->accept();
    });
    Form1->OnlyFilesModified1->trigger();
    QCOMPARE(Form1->NewerThanText(), QString());
    QVERIFY(!Form1->OnlyFilesModified1->isChecked());
  }
};

int main(int argc, char** argv) {
  // Comes before the test object because widgets need an application object, and the forms are
  // made through it.
  TApplication application(argc, argv);
  TestAgeFilterWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_age_filter_window.moc"
