// Options > Remember Settings: off, nothing is written and the window
// starts as built; checked, the settings are stored and the next window
// starts with them; unchecked again, what was stored is gone. The
// configuration directory is a temporary one (XDG_CONFIG_HOME, set before
// the application starts).
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "GuiSupport.h"
#include "Mainunit.h"
#include "ScanTreeView.h"
#include "WindowSettings.h"

using namespace foldwise;
using foldwise::test::CloseNextMessageBox;
using foldwise::test::SeenBox;

namespace {

QTemporaryDir* config = nullptr;

// Everything in the configuration directory, relative to it.
QStringList Stored() {
  QStringList found;
  QDir dir(config->path());
  for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    found << info.fileName();
    if (info.isDir()) {
      for (const QString& inner : QDir(info.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        found << info.fileName() + "/" + inner;
    }
  }
  return found;
}

// What the window shows of the settings the option keeps.
struct Seen {
  QString dir, specs, levels;
  bool sortFiles, descending, hidden, diskUsage, linksOnce, oneFileSystem, tree, remember;
  int treeColumn;
  QString older, newer;  // the age filter's texts
  bool ageChecked;
  std::vector<std::string> exclude;  // the exclusions
  bool excludeCaches, excludeChecked;
  bool operator==(const Seen&) const = default;
};
Seen SeenIn(TForm1& w) {
  return {w.Dir1->text(),
          w.FileSpecs1->text(),
          w.Levels1->text(),
          w.SortFileRB->isChecked(),
          w.SortDescendRB->isChecked(),
          w.HiddenDirs1->isChecked(),
          w.DiskUsage1->isChecked(),
          w.LinksOnce1->isChecked(),
          w.OneFileSystem1->isChecked(),
          w.ViewStack->currentWidget() == w.TreeView1 && w.ShowTree1->isChecked(),
          w.RememberSettings1->isChecked(),
          w.TreeView1->header()->sortIndicatorSection(),
          w.OlderThanText(),
          w.NewerThanText(),
          w.OnlyFilesModified1->isChecked(),
          w.ExcludePatterns(),
          w.ExcludeCaches(),
          w.Exclude1->isChecked()};
}

}  // namespace

class TestRememberSettings : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(foldwise::test::ShowMainWindow());
    QCOMPARE(WindowSettingsFile(), config->path() + "/foldwise/foldwise.conf");
  }

  // Off: the window starts as built, and neither its use nor its closing
  // writes anything.
  void offWritesNothing() {
    const Seen start = SeenIn(*Form1);
    QCOMPARE(start, (Seen{QCoreApplication::applicationDirPath() + "/", "*.*", "1", false, false, false, false,
                          false, false, false, false, TScanTreeModel::SizeColumn, QString(), QString(), false,
                          {}, false, false}));
    Form1->FileSpecs1->setText("*.txt");
    Form1->ShowTree1->trigger();
    Form1->DiskUsage1->trigger();
    Form1->close();
    QCOMPARE(Stored(), QStringList());
    Form1->FileSpecs1->setText("*.*");
    Form1->ShowLines1->trigger();
    Form1->DiskUsage1->trigger();
    Form1->show();
  }

  // Checked: stored at once and as the window closes; the next window
  // starts with all of it, its size too. Unchecked: the file and its
  // folder are gone, and the next window starts as built.
  void writesRestoresForgets() {
    Form1->RememberSettings1->trigger();
    QCOMPARE(Stored(), (QStringList{"foldwise", "foldwise/foldwise.conf"}));

    const std::string odd = "/tmp/caf\xc3\xa9 \xff dir";  // bytes that are not all UTF-8
    Form1->SizeWhenShown(odd);  // Dir1 shows it, the window keeps its bytes
    Form1->FileSpecs1->setText("*.txt;*.doc");
    Form1->Levels1->setText("3");
    Form1->SortFileRB->setChecked(true);
    Form1->SortDescendRB->setChecked(true);
    Form1->HiddenDirs1->trigger();
    Form1->OneFileSystem1->trigger();
    Form1->ShowTree1->trigger();
    Form1->TreeView1->sortByColumn(TScanTreeModel::NameColumn, Qt::AscendingOrder);
    Form1->resize(900, 640);
    std::string why;
    QVERIFY(Form1->SetAgeFilter(QStringLiteral("30d"), QStringLiteral("2026-01-01"), why));
    // Patterns with what an INI file quotes: a comma, a quote, a space.
    Form1->SetExclusions({"node_modules", "src/*/tmp", "a, b", "\"q\" x", "caf\xc3\xa9"}, true);
    const Seen chosen = SeenIn(*Form1);
    Form1->close();
    QVERIFY(Form1->SetAgeFilter(QString(), QString(), why));
    Form1->SetExclusions({}, false);

    {
      TForm1 next;
      QCOMPARE(SeenIn(next), chosen);
      QVERIFY(next.DirectorySizing1->Directory() != odd);  // not yet sized
      QCOMPARE(next.KeptTree(), nullptr);
      next.show();
      QVERIFY(QTest::qWaitForWindowExposed(&next));
      QCOMPARE(next.size(), QSize(900, 640));
      QCOMPARE(next.TreeView1->header()->sortIndicatorOrder(), Qt::AscendingOrder);
      // The directory's bytes came back, not the text's stand-ins.
      QCOMPARE(next.CurrentSettings().directory, odd);

      next.RememberSettings1->trigger();
      QCOMPARE(Stored(), QStringList());
      next.close();
      QCOMPARE(Stored(), QStringList());
    }
    TForm1 after;
    QCOMPARE(SeenIn(after), (Seen{QCoreApplication::applicationDirPath() + "/", "*.*", "1", false, false, false,
                                  false, false, false, false, false, TScanTreeModel::SizeColumn, QString(), QString(),
                                  false, {}, false, false}));
    after.close();
  }

  // A configuration directory that cannot be written: a box says so and
  // the option stays off.
  void unwritableSaysSo() {
    Form1->RememberSettings1->setChecked(false);
    const QString blocker = config->path() + "/file";
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_CONFIG_HOME", blocker.toLocal8Bit());
    SeenBox box;
    CloseNextMessageBox(box);
    Form1->RememberSettings1->trigger();
    qputenv("XDG_CONFIG_HOME", config->path().toLocal8Bit());
    QVERIFY(box.seen);
    QVERIFY2(box.text.startsWith("The settings could not be stored in " + blocker), qPrintable(box.text));
    QVERIFY(!Form1->RememberSettings1->isChecked());
    QFile::remove(blocker);
    QCOMPARE(Stored(), QStringList());
  }
};

int main(int argc, char** argv) {
  QTemporaryDir dir;
  config = &dir;
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  TApplication application(argc, argv);
  TestRememberSettings test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_remember_settings.moc"
