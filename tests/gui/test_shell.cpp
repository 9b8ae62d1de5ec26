// The application object and start-up: window creation, the failed start,
// the default error report, the help request and the viewer, a normal run,
// and a start without a display.
#include <QDesktopServices>
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include "Aboutme.h"
#include "Application.h"
#include "Contrast.h"
#include "Exceptions.h"
#include "GuiSupport.h"
#include "HelpViewer.h"
#include "Mainunit.h"
#include "Startup.h"

using namespace foldwise;
using foldwise::test::CloseNextMessageBox;
using foldwise::test::SeenBox;

namespace {

// A window that records what its variable held while it was being built.
class TProbeForm;
TProbeForm* ProbeForm = nullptr;
TProbeForm* SeenDuringConstruction = nullptr;
class TProbeForm : public QWidget {
 public:
  TProbeForm() { SeenDuringConstruction = ProbeForm; }
};

class TFailingForm;
TFailingForm* FailingForm = reinterpret_cast<TFailingForm*>(1);
class TFailingForm : public QWidget {
 public:
  TFailingForm() { throw EConvertError("'x' is not a valid integer value"); }
};

// Throws from its event handler, as a failing command does.
class Thrower : public QObject {
 public:
  std::function<void()> fail;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) fail();
    return QObject::event(e);
  }
};

// Stands in for the desktop's browser: records what it was asked to open.
class BrowserProbe : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

void CloseViewer() {
  if (THelpViewer* viewer = THelpViewer::Instance()) viewer->close();
}

}  // namespace

class TestShell : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { Application->SetTitle(QString::fromLatin1(kApplicationTitle)); }

  void createFormSetsTheVariableFirst() {
    Application->CreateForm(ProbeForm);
    QVERIFY(ProbeForm != nullptr);
    QCOMPARE(SeenDuringConstruction, ProbeForm);
    QCOMPARE(Application->MainForm(), static_cast<QWidget*>(ProbeForm));  // the first window created
  }

  void failedCreationClearsTheVariable() {
    QVERIFY_THROWS_EXCEPTION(EConvertError, Application->CreateForm(FailingForm));
    QVERIFY(FailingForm == nullptr);
    QVERIFY(Application->FailureAddress() != 0);
    QCOMPARE(Application->MainForm(), static_cast<QWidget*>(ProbeForm));
  }

  void startupErrorText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("full stop added") << "Out of memory" << "Exception EOutOfMemory in module foldwise at "
                                                          "000000000040A1B2.\nOut of memory.";
    QTest::newRow("full stop kept") << "Cannot open." << "Exception EOutOfMemory in module foldwise at "
                                                         "000000000040A1B2.\nCannot open.";
  }

  void startupErrorText() {
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(StartupErrorText("EOutOfMemory", "foldwise", 0x40A1B2, message), text);
  }

  // A window that cannot be created: the box, then 1, and no loop.
  void failedStart() {
    SeenBox box;
    CloseNextMessageBox(box);
    const int code = StartProgram(*Application, [] { Application->CreateForm(FailingForm); });
    QCOMPARE(code, 1);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("Application Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, 1);
    const QRegularExpression form(
        "^Exception EConvertError in module test_shell at [0-9A-F]{16}\\.\n'x' is not a valid integer value\\.$");
    QVERIFY2(form.match(box.text).hasMatch(), qPrintable(box.text));
    QCOMPARE(Application->Title(), QString("Kestrava Directory Sizing Utility"));
  }

  // An exception leaving a command: its message with a full stop, in a box
  // under the title; the loop goes on. EAbort shows nothing.
  void defaultErrorReport() {
    Thrower thrower;
    thrower.fail = [] { throw EConvertError("'abc' is not a valid integer value"); };
    SeenBox box;
    CloseNextMessageBox(box);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    bool after = false;
    QTimer::singleShot(0, &thrower, [&after] { after = true; });
    QTRY_VERIFY(box.seen);
    QTRY_VERIFY(after);
    QCOMPARE(box.title, QString("Kestrava Directory Sizing Utility"));
    QCOMPARE(box.text, QString("'abc' is not a valid integer value."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, 1);

    thrower.fail = [] { Abort(); };
    SeenBox silent;
    const QPointer<QTimer> watch = CloseNextMessageBox(silent, 300);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // Over before the next box: a watch still running would take it.
    QTRY_VERIFY(watch.isNull());
    QVERIFY(!silent.seen);

    // The same report for a command run through Perform.
    SeenBox performed;
    CloseNextMessageBox(performed);
    Application->Perform([] { throw Exception("Cannot create file /x"); });  // returns: the report caught it
    QVERIFY(performed.seen);
    QCOMPARE(performed.text, QString("Cannot create file /x."));
  }

  void helpJumpCommand_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("command");
    QTest::newRow("start topic") << "Start_of_Help" << "JumpID(\"\",\"Start_of_Help\")";
    QTest::newRow("cut at 255") << QString(300, 'x') << ("JumpID(\"\",\"" + QString(244, 'x'));
  }

  void helpJumpCommand() {
    QFETCH(QString, topic);
    QFETCH(QString, command);
    QCOMPARE(HelpJumpCommand(topic), command);
  }

  void helpWithNoFileDoesNothing() {
    CloseViewer();
    Application->SetHelpFile(QString());
    SeenBox box;
    CloseNextMessageBox(box, 300);
    QVERIFY(!Application->HelpJump("Start_of_Help"));
    QTest::qWait(400);
    QVERIFY(!box.seen);
    QVERIFY(THelpViewer::Instance() == nullptr || !THelpViewer::Instance()->isVisible());
  }

  void helpOpensAtTheStartTopic() {
    Application->SetHelpFile(QStringLiteral(FOLDWISE_HELP_FILE));
    QVERIFY(Application->HelpJump("Start_of_Help"));
    THelpViewer* viewer = THelpViewer::Instance();
    QVERIFY(viewer != nullptr);
    QVERIFY(viewer->isVisible());
    QCOMPARE(viewer->File(), QString(FOLDWISE_HELP_FILE));
    QCOMPARE(viewer->CurrentTopic(), QString("Start_of_Help"));
    QVERIFY(!viewer->testAttribute(Qt::WA_QuitOnClose));
    // A second request raises the same window at the topic.
    viewer->Browser()->verticalScrollBar()->setValue(viewer->Browser()->verticalScrollBar()->maximum());
    QVERIFY(Application->HelpJump("Start_of_Help"));
    QCOMPARE(THelpViewer::Instance(), viewer);
    QVERIFY(viewer->Browser()->verticalScrollBar()->value() < 20);  // the topic opens the file
  }

  // The help is a light document: on a dark palette it keeps a light ground
  // under its black text and dark blue headings; a light palette is left as
  // it is.
  void helpStaysReadableOnADarkPalette() {
    THelpViewer* viewer = THelpViewer::Instance();
    QVERIFY(viewer != nullptr);
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x2a, 0x2a, 0x80));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    const QPalette shown = viewer->Browser()->palette();
    QApplication::setPalette(light);
    QCoreApplication::processEvents();
    const QColor heading(0x1f, 0x3f, 0x6f);
    for (const QPalette::ColorRole text : {QPalette::Text, QPalette::Link, QPalette::LinkVisited}) {
      QVERIFY(ContrastRatio(shown.color(text), shown.color(QPalette::Base)) >= 4.5);
    }
    QVERIFY(ContrastRatio(heading, shown.color(QPalette::Base)) >= 4.5);
    QCOMPARE(viewer->Browser()->palette().color(QPalette::Base), light.color(QPalette::Base));
    QCOMPARE(viewer->Browser()->palette().color(QPalette::Text), light.color(QPalette::Text));
  }

  // Every link of the help leads to a topic the file has.
  void helpLinksResolve() {
    QFile file(QStringLiteral(FOLDWISE_HELP_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    THelpViewer* viewer = THelpViewer::Instance();
    QVERIFY(viewer != nullptr);
    const QRegularExpression link("href=\"#([^\"]+)\"");
    int links = 0;
    for (auto it = link.globalMatch(html); it.hasNext(); ++links) {
      const QString topic = it.next().captured(1);
      QVERIFY2(viewer->HasTopic(topic), qPrintable(topic));
    }
    QVERIFY(links > 5);
  }

  void helpLinks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("action");
    using A = THelpViewer::TLinkAction;
    QTest::newRow("anchor") << "#Start_of_Help" << int(A::Topic);
    QTest::newRow("https") << "https://example.org/page" << int(A::Browser);
    QTest::newRow("http") << "HTTP://example.org/" << int(A::Browser);
    QTest::newRow("file") << "file:///etc/passwd" << int(A::Refuse);
    QTest::newRow("device") << "file:///dev/zero" << int(A::Refuse);
    QTest::newRow("other file's anchor") << "other.html#Start_of_Help" << int(A::Refuse);
    QTest::newRow("unknown scheme") << "foo:bar" << int(A::Refuse);
    QTest::newRow("http without host") << "http:/etc/passwd" << int(A::Refuse);
  }

  // A clicked link: the help's own topic scrolls there, a web page goes to
  // the desktop's browser, anything else is refused with a message and the
  // help stays as it was; a later request shows the help again.
  void helpLinks() {
    QFETCH(QString, link);
    QFETCH(int, action);
    const QUrl url(link);
    QCOMPARE(int(THelpViewer::LinkActionFor(url)), action);

    Application->SetHelpFile(QStringLiteral(FOLDWISE_HELP_FILE));
    QVERIFY(Application->HelpJump("Start_of_Help"));
    THelpViewer* viewer = THelpViewer::Instance();
    const QString shown = viewer->Browser()->toPlainText();
    BrowserProbe browser;
    QDesktopServices::setUrlHandler("http", &browser, "Open");
    QDesktopServices::setUrlHandler("https", &browser, "Open");
    SeenBox box;
    QPointer<QTimer> watch = CloseNextMessageBox(box, action == int(THelpViewer::TLinkAction::Refuse) ? 5000 : 300);
    emit viewer->Browser()->anchorClicked(url);
    QTRY_VERIFY(watch.isNull());
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(box.seen, action == int(THelpViewer::TLinkAction::Refuse));
    QCOMPARE(browser.opened, action == int(THelpViewer::TLinkAction::Browser) ? QList<QUrl>{url} : QList<QUrl>{});
    QCOMPARE(viewer->Browser()->toPlainText(), shown);

    // Whatever was clicked, the next request shows the help at its topic.
    viewer->Browser()->setHtml("<p>elsewhere</p>");
    QVERIFY(Application->HelpJump("Start_of_Help"));
    QCOMPARE(viewer->Browser()->toPlainText(), shown);
    QCOMPARE(viewer->CurrentTopic(), QString("Start_of_Help"));
  }

  void helpPlacement_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("owner");
    QTest::addColumn<QPoint>("expected");
    // A 560 x 620 viewer.
    const QRect wide(0, 0, 1920, 1080);
    QTest::newRow("room on the right") << wide << QRect(600, 300, 687, 474) << QPoint(1287, 300);
    QTest::newRow("room on the left only") << wide << QRect(1200, 300, 687, 474) << QPoint(640, 300);
    QTest::newRow("neither side: below") << wide << QRect(0, 0, 1920, 400) << QPoint(0, 400);
    QTest::newRow("covering the screen") << wide << QRect(0, 0, 1920, 1080) << QPoint(0, 0);
    // Centred on a small screen: as little room on either side; the left
    // keeps the results list in view.
    QTest::newRow("centred, small screen") << QRect(0, 0, 1280, 1024) << QRect(300, 276, 679, 474) << QPoint(0, 276);
    QTest::newRow("less covered on the right") << QRect(0, 0, 1280, 1024) << QRect(100, 276, 679, 474)
                                               << QPoint(720, 276);
  }

  void helpPlacement() {
    QFETCH(QRect, screen);
    QFETCH(QRect, owner);
    QFETCH(QPoint, expected);
    QCOMPARE(HelpPlacement(screen, owner, QSize(560, 620)), expected);
  }

  void helpRequestsTheViewerRefuses_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("missing file") << "/nonexistent/Foldwise.hlp" << "Start_of_Help"
                                  << "Cannot open the help file /nonexistent/Foldwise.hlp";
    QTest::newRow("unknown topic") << FOLDWISE_HELP_FILE << "No_Such_Topic" << "The topic \"No_Such_Topic\"";
    QTest::newRow("command cut short") << FOLDWISE_HELP_FILE << QString(300, 'x') << "is not understood";
  }

  void helpRequestsTheViewerRefuses() {
    QFETCH(QString, file);
    QFETCH(QString, topic);
    QFETCH(QString, complaint);
    CloseViewer();
    Application->SetHelpFile(file);
    SeenBox box;
    CloseNextMessageBox(box);
    QVERIFY(!Application->HelpJump(topic));
    QVERIFY(box.seen);
    QVERIFY2(box.text.contains(complaint), qPrintable(box.text));
    Application->SetHelpFile(QStringLiteral(FOLDWISE_HELP_FILE));
  }

  // The program's own start: Form1 then AboutBox, the loop, help and About
  // used, the main window closed with the help still open: 0.
  void normalRun() {
    CloseViewer();
    delete ProbeForm;  // leave the main-window place to the program's own window
    QWidget* mainDuringRun = nullptr;
    bool helpShown = false;
    int aboutResult = 0;
    QTimer::singleShot(50, [&] {
      mainDuringRun = Application->MainForm();
      Form1->Help2->trigger();
      helpShown = THelpViewer::Instance() != nullptr && THelpViewer::Instance()->isVisible();
      foldwise::test::WhenModal([](QWidget* w) { w->close(); });
      aboutResult = AboutBox->ShowModal();
      Form1->Exit1->trigger();
    });
    const int code = StartProgram(*Application, [] {
      Application->CreateForm(Form1);
      Application->CreateForm(AboutBox);
    });
    QCOMPARE(code, 0);
    QCOMPARE(mainDuringRun, static_cast<QWidget*>(Form1));
    QVERIFY(helpShown);
    QCOMPARE(aboutResult, mrCancel);
    QVERIFY(!Form1->isVisible());
    QCOMPARE(Application->HelpFile(), QString(FOLDWISE_HELP_FILE));
  }

  // No display to open: one line on stderr and exit code 1, no abort.
  // The help and the version need no display; a second directory is refused.
  void commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("version") << QStringList{"--version"} << 0 << "foldwise " FOLDWISE_VERSION_TEXT "\n" << "";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "[DIRECTORY]" << "";
    QTest::newRow("two directories") << QStringList{"/a", "/b"} << 2 << "" << "foldwise: give at most one directory\n";
    QTest::newRow("unknown option") << QStringList{"--nonsense"} << 1 << "" << "nonsense";
  }

  void commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (code == 0) {  // with no display at all
      env.insert("QT_QPA_PLATFORM", "xcb");
      env.remove("DISPLAY");
      env.remove("WAYLAND_DISPLAY");
    }
    program.setProcessEnvironment(env);
    program.start(FOLDWISE_PROGRAM, arguments);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitCode(), code);
    const QString stdoutText = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString stderrText = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(out.isEmpty() ? stdoutText.isEmpty() : stdoutText.contains(out), qPrintable(stdoutText));
    QVERIFY2(err.isEmpty() ? stderrText.isEmpty() : stderrText.contains(err), qPrintable(stderrText));
  }

  void noDisplay() {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    program.setProcessEnvironment(env);
    program.start(FOLDWISE_PROGRAM, {});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(err.startsWith("foldwise: cannot open a display"), qPrintable(err));
    QCOMPARE(err.count('\n'), 1);
    QVERIFY(program.readAllStandardOutput().isEmpty());
  }
};

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TestShell test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_shell.moc"
