// Options > Exclude...: the directories the window's runs leave out, the
// status bar's count of them, and the dialog that sets them.

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <string>
#include <vector>

#include "Application.h"
#include "ExcludeDialog.h"
#include "Exclusion.h"
#include "FixtureTree.h"
#include "GuiSupport.h"
#include "Mainunit.h"

using namespace foldwise;
using foldwise::test::TempTree;

namespace {

// Sizes a small tree through the main window under different exclusions, and drives the modal
// dialog that edits them. Size fills in the form and clicks its button; the run has ended when it
// returns, so callers read totals and status text straight away. The exclusions live in Form1 and
// outlast a test, so runs and dialog each set their own first.
void Size(const std::string& dir) {
  Form1->Dir1->setText(QString::fromStdString(dir));
  Form1->Levels1->setText(QStringLiteral("1"));
  Form1->Button1->click();
}

// The dialog's next opening, handled by `body` once it shows.
void OnDialog(const std::function<void(TExcludeDialog&)>& body) {
  // The zero timer is queued before the menu action is triggered and fires in the modal dialog's
  // own event loop. It holds a copy of body because OnDialog returns first. Each body has to close
  // the dialog, or trigger() would not return.
  QTimer::singleShot(0, [body] {
    if (auto* d = Form1->findChild<TExcludeDialog*>()) body(*d);
  });
}

}  // namespace

class TestExcludeWindow : public QObject {
  Q_OBJECT

  TempTree tree_;

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    // top/f (1), top/build/f (10), top/src/build/f (100), top/cache/f
    // (1000) with its tag (44 bytes).
    tree_.MakeFile("top/f", 1);
    tree_.MakeFile("top/build/f", 10);
    tree_.MakeFile("top/src/build/f", 100);
    tree_.MakeFile("top/cache/f", 1000);
    // The temporary stream closes at the end of this statement, so the tag is on disk before any
    // sizing.
    std::ofstream(tree_.Path("top/cache/CACHEDIR.TAG")) << kCacheTagSignature << "\n";
  }

  void runs_data() {
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<bool>("caches");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("named");
    // All five files: 1 + 10 + 100 + 1000 + 44 = 1155. The casts matter, as a row's values must
    // have exactly their column's type.
    QTest::newRow("none") << QStringList() << false << qint64(1155) << QString();
    // A bare name matches at any depth and in either case: 1155 - 10 - 100 = 1045.
    QTest::newRow("by name") << QStringList{"BUILD"} << false << qint64(1045)
                             << QStringLiteral(" - with 1 exclude pattern - 2 directories excluded");
    // The leading slash ties the pattern to the sized directory, so top/src/build stays: 1155 - 10
    // = 1145. The pattern that matches nothing still counts in the status text.
    QTest::newRow("by path") << QStringList{"/build", "nothing*"} << false << qint64(1145)
                             << QStringLiteral(" - with 2 exclude patterns - 1 directory excluded");
    // The tagged directory goes as a whole, tag included: 1155 - 1044 = 111.
    QTest::newRow("by cache tag") << QStringList() << true << qint64(111)
                                  << QStringLiteral(" - with cache directories left out - 1 directory excluded");
  }
  void runs() {
    QFETCH(QStringList, patterns);
    QFETCH(bool, caches);
    QFETCH(qint64, bytes);
    QFETCH(QString, named);
    std::vector<std::string> list;
    for (const QString& p : patterns) list.push_back(p.toStdString());
    Form1->SetExclusions(list, caches);
    QCOMPARE(Form1->Exclude1->isChecked(), !list.empty() || caches);
    Size(tree_.Path("top"));
    QCOMPARE(Form1->DirectorySizing1->TotDirSizes(), bytes);
    const QString status = Form1->StatusText->text();
    if (named.isEmpty()) {
      QVERIFY2(!status.contains(QStringLiteral("exclu")), qPrintable(status));
    } else {
      QVERIFY2(status.contains(named), qPrintable(status));
    }
    Form1->SetExclusions({}, false);
  }

  // OK with a bad pattern says which and stays; Cancel keeps the list; OK
  // takes the lines (comments and blank lines passed over) and the cache
  // choice, and an empty list clears them.
  void dialog() {
    Form1->SetExclusions({"keep"}, false);
    // Stays false if the body never runs, so the check after trigger() also proves that the dialog
    // opened.
    bool refusedShown = false;
    OnDialog([&](TExcludeDialog& d) {
      QCOMPARE(d.PatternsEdit->toPlainText(), QStringLiteral("keep"));
      d.PatternsEdit->setPlainText(QStringLiteral("node_modules\nsrc//tmp"));
      d.accept();
      refusedShown = d.isVisible() && d.ErrorLabel->isVisible() &&
                     d.ErrorLabel->text() == QStringLiteral("Line 2: 'src//tmp' has an empty part between two '/'");
      d.reject();
    });
    Form1->Exclude1->trigger();
    QVERIFY(refusedShown);
    // The valid first line was not taken either: a refused list changes nothing.
    QCOMPARE(Form1->ExcludePatterns(), std::vector<std::string>{"keep"});
    QVERIFY(Form1->Exclude1->isChecked());

    OnDialog([](TExcludeDialog& d) {
      d.PatternsEdit->setPlainText(QStringLiteral("# caches\n node_modules \n\n/build\n"));
      d.CachesCheck->setChecked(true);
      d.accept();
    });
    Form1->Exclude1->trigger();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(Form1->ExcludePatterns(), (std::vector<std::string>{"node_modules", "/build"}));
    QVERIFY(Form1->ExcludeCaches());
    QVERIFY(Form1->Exclude1->isChecked());

    OnDialog([](TExcludeDialog& d) {
      // The dialog is filled from the stored patterns, so the comment, blank line and outer spaces
      // typed before are gone.
      QCOMPARE(d.PatternsEdit->toPlainText(), QStringLiteral("node_modules\n/build"));
      QVERIFY(d.CachesCheck->isChecked());
      d.PatternsEdit->clear();
      d.CachesCheck->setChecked(false);
      d.accept();
    });
    Form1->Exclude1->trigger();
    QCOMPARE(Form1->ExcludePatterns(), std::vector<std::string>{});
    QVERIFY(!Form1->ExcludeCaches());
    QVERIFY(!Form1->Exclude1->isChecked());
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestExcludeWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_exclude_window.moc"
