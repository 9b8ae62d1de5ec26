// The main window as built from its form: controls, tab order, fonts and
// colours, hints, menus, the creation values and the resize rule.
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QRadioButton>
#include <QStyleOptionGroupBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolTip>

#include "Application.h"
#include "Hints.h"
#include "Mainunit.h"
#include "Startup.h"

using namespace foldwise;

namespace {

// Tries the types in turn and returns the text the user reads on the control. QAbstractButton
// covers the push button, the tool button and the radio buttons at once. Another type, such as the
// list box, gives a null string, which compares equal to the empty caption its row in
// controls_data() expects.
QString Caption(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
  return {};
}

// findChild searches the whole tree below the window by object name, so a radio button inside a
// group box is found as directly as a control of the client area. It returns null for an unknown
// name.
QWidget* Control(const QString& name) { return Form1->findChild<QWidget*>(name); }

// Shows the window with its client area at `size`.
void SetClientSize(QSize size) {
  // The menu bar and the status bar take their height from the window, not from the client area,
  // so both are added: a client height of 428 needs a window of 428 plus the two bars.
  Form1->resize(size.width(), size.height() + Form1->MainMenu1->height() + Form1->StatusBar1->height());
  // Delivers the pending resize and layout events, so that a caller reads the new geometry and not
  // the old one.
  QCoreApplication::processEvents();
}

// The ten controls with a hint of their own, the same ones that have a hint text in
// controls_data(). The radio buttons and caption labels are left out because they follow their
// parent, which hints() checks.
const QStringList kHintSwitched = {"Dir1",    "GetDirBtn1", "FileSpecs1",   "Levels1",       "GroupBox1",
                                   "GroupBox2", "Button1",  "TotSizeLabel", "TotFilesLabel", "ListBox1"};

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share the one Form1 that
// initTestCase() makes. creationValues() therefore has to stay ahead of the tests that change the
// window. A test that changes the size, the checked sort button, the list's lines or the hint
// switches puts them back at its end, and a new one should do the same.
class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the other slots; if a check fails here, Qt Test runs none of them. The window
  // must exist and be exposed first, since sizes are settled only when it is really shown.
  void initTestCase() {
    Application->SetTitle(QString::fromLatin1(kApplicationTitle));
    Application->CreateForm(Form1);
    Form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    // As built: the design's client area, with the menu bar above and the
    // status bar below it.
    QCOMPARE(Form1->ClientArea->size(), QSize(679, 428));
    // The client area begins right where the menu bar ends, which SetClientSize() counts on when
    // it adds the bar's height.
    QCOMPARE(Form1->ClientArea->y(), Form1->MainMenu1->height());
  }

  // Qt Test calls this before controls() and then runs controls() once for each row. The row is
  // named after the control, so a failure names it.
  void controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");  // a null width: sized to its text
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    const QString client = "ClientArea";
    auto row = [](const char* name, const char* kind, const QString& parent, QRect geometry, const char* caption,
                  const char* hint) {
      // A null caption pointer becomes a null QString, which tells controls() to skip the caption
      // check. An empty literal becomes an empty but not null string, so there the control must
      // really have no text.
      QTest::newRow(name) << QString(name) << QString(kind) << parent << geometry << QString(caption) << QString(hint);
    };
    row("Label1", "QLabel", client, QRect(8, 8, 0, 0), "Directory to Size:", "");
    // The caption is null because the text is the directory the test program lies in, which
    // differs from machine to machine; creationValues() checks it instead.
    row("Dir1", "QLineEdit", client, QRect(16, 24, 217, 24), nullptr, "Directory to be Sized");
    row("GetDirBtn1", "QToolButton", client, QRect(232, 24, 25, 25), "",
        "Click here to choose a directory to be sized");
    row("Label6", "QLabel", client, QRect(8, 56, 0, 0), "File Specs to Include in Sizing:", "");
    row("FileSpecs1", "QLineEdit", client, QRect(16, 72, 121, 22), "*.*",
        "File Specifications to be included in the Sizing");
    row("Label2", "QLabel", client, QRect(8, 104, 0, 0), "Levels to Show:", "");
    row("Levels1", "QLineEdit", client, QRect(120, 104, 41, 22), "1",
        "Default should be '1' - Please see help for more information");
    row("GroupBox1", "QGroupBox", client, QRect(8, 144, 193, 73), "Sort By:",
        "Sort the Results of Sizing by Size, Files or Name");
    // Positions of radio buttons count from their group box. This one, at 32,16 in a box at 8,144,
    // is at 40,160 in the client area.
    row("SortSizeRB", "QRadioButton", "GroupBox1", QRect(32, 16, 153, 17), "Size of Directory", "");
    row("SortFileRB", "QRadioButton", "GroupBox1", QRect(32, 32, 153, 17), "Number of Files", "");
    row("SortNameRB", "QRadioButton", "GroupBox1", QRect(32, 48, 153, 17), "Name of Directory", "");
    row("GroupBox2", "QGroupBox", client, QRect(8, 224, 193, 57), "Sort Sequence:",
        "Make the sort either Ascending or Descending");
    row("SortAscendRB", "QRadioButton", "GroupBox2", QRect(32, 16, 113, 17), "Ascending", "");
    row("SortDescendRB", "QRadioButton", "GroupBox2", QRect(32, 32, 113, 17), "Descending", "");
    row("Button1", "QPushButton", client, QRect(16, 304, 233, 33), "Start Sizing",
        "Click here to start the sizing process");
    row("Label3", "QLabel", client, QRect(8, 360, 0, 0), "Total Size (Bytes):", "");
    row("TotSizeLabel", "QLabel", client, QRect(24, 376, 153, 16), "0",
        "Total Bytes of selected directory and all sub-directories");
    row("Label4", "QLabel", client, QRect(8, 392, 0, 0), "Total Number of Files:", "");
    row("TotFilesLabel", "QLabel", client, QRect(24, 408, 161, 16), "0",
        "Total number of files in the  selected directory and all sub-directories");
    // The list fills what is right of the left column: 267 + 412 is the design width of 679, and
    // 428 is the full client height.
    row("ListBox1", "foldwise::TListBox", client, QRect(267, 0, 412, 428), "",
        "Sizing Results - Right Click to see Pop-up Menu");
  }

  void controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    // The list box's expected rectangle holds only at the design size, so the size is set here and
    // not left to whichever test ran before.
    SetClientSize({679, 428});
    QWidget* w = Control(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    // className() includes the namespace, hence the foldwise:: in the list box's row, and names
    // the exact class, so a control that became a subclass with its own meta-object would fail.
    QCOMPARE(QString(w->metaObject()->className()), kind);
    // Every control sits right in its frame but the list box, which sits in
    // the results area that FormResize places where the list box goes.
    QWidget* frame = parent == "ClientArea" ? Form1->ClientArea : Control(parent);
    QVERIFY(frame->isAncestorOf(w));
    if (name != "ListBox1") QCOMPARE(w->parentWidget(), frame);
    // mapTo() needs an ancestor, which the check above has made sure of. It adds up the offsets of
    // the widgets in between, so the list box, which lies deeper, is measured from the same corner
    // as the others.
    const QPoint at = w->mapTo(frame, QPoint(0, 0));
    if (geometry.width() == 0) {
      // A label without a fixed size depends on the font of the machine, so only its corner is
      // fixed and its size must be what it asks for itself.
      QCOMPARE(at, geometry.topLeft());
      QCOMPARE(w->size(), w->sizeHint());
    } else {
      QCOMPARE(QRect(at, w->size()), geometry);
    }
    if (!caption.isNull()) QCOMPARE(Caption(w), caption);
    // The text is there whether or not hints are switched on; whether it is shown is tested in
    // hints().
    QCOMPARE(w->toolTip(), hint);
  }

  void clientAreaAndCaption() {
    SetClientSize({679, 428});
    QCOMPARE(Form1->centralWidget(), Form1->ClientArea);
    QCOMPARE(Form1->ClientArea->size(), QSize(679, 428));
    QCOMPARE(Form1->windowTitle(), QString("Kestrava Directory Sizing Utility"));
    QCOMPARE(Form1->menuBar(), Form1->MainMenu1);
  }

  // The state before the first command, with the stored texts replaced.
  void creationValues() {
    // applicationDirPath() comes without a slash at its end, so one is added: a program in /opt/x
    // is expected as /opt/x/.
    QCOMPARE(Form1->Dir1->text(), QCoreApplication::applicationDirPath() + "/");
    QCOMPARE(Form1->Levels1->text(), QString("1"));
    QCOMPARE(Form1->FileSpecs1->text(), QString("*.*"));
    QVERIFY(!HintsShown);
    QVERIFY(Form1->SortSizeRB->isChecked());
    QVERIFY(Form1->SortAscendRB->isChecked());
    QVERIFY(!Form1->SortFileRB->isChecked() && !Form1->SortNameRB->isChecked());
    QVERIFY(!Form1->SortDescendRB->isChecked());
    QCOMPARE(Form1->ListBox1->Items().Count(), 0);

    // The sizing component starts with values of its own that differ from the controls: Levels1
    // shows 1 while LevelsToShow() is 0, and SortAscendRB is checked while SortAscending() is
    // false. The two must not be taken for copies of each other before a sizing is started.
    const TDirectorySizing& sizing = *Form1->DirectorySizing1;
    QVERIFY(sizing.FileType() == TFileType{ftNormal});
    QCOMPARE(sizing.Directory(), std::string("/"));
    QCOMPARE(sizing.FileSpecs(), std::string("*.*"));
    QVERIFY(!sizing.AppendItems());
    QCOMPARE(sizing.SortField(), sfDirSize);
    QVERIFY(!sizing.SortAscending());
    QCOMPARE(sizing.LevelsToShow(), 0);
    QCOMPARE(sizing.TotDirSizes(), int64_t{0});
    QCOMPARE(sizing.TotDirFiles(), int64_t{0});

    const TSaveDialog& save = *Form1->SavetoFileDlg1;
    QVERIFY(save.FileName.isEmpty() && save.Title.isEmpty() && save.Filter.isEmpty());
    QVERIFY(save.DefaultExt.isEmpty() && save.InitialDir.isEmpty());
    QVERIFY(!save.OverwritePrompt);
  }

  void fontsAndColours() {
    // Asked from the platform and not written as a name, so the test holds on a desktop with any
    // interface font.
    const QString interfaceFamily = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QCOMPARE(Form1->font().family(), interfaceFamily);
    // pixelSize() is -1 for a font set in points, so this also shows that the size was given in
    // pixels and does not grow with the screen's resolution.
    QCOMPARE(Form1->font().pixelSize(), 13);
    QCOMPARE(Form1->Label1->font().pixelSize(), 13);
    QVERIFY(!Form1->Label1->font().bold());

    struct Expected {
      QWidget* control;
      QString family;
      int pixels;
      bool bold;
    };
    for (const Expected& e : {Expected{Form1->Dir1, "Arial", 13, true}, Expected{Form1->FileSpecs1, "Arial", 11, true},
                              Expected{Form1->Levels1, "Arial", 11, true},
                              Expected{Form1->TotSizeLabel, interfaceFamily, 13, true},
                              Expected{Form1->TotFilesLabel, interfaceFamily, 13, true},
                              Expected{Form1->ListBox1, "Courier New", 13, false}}) {
      // family() returns the family that was asked for, not the one the system found, so this
      // passes where Arial is not installed. What the list really draws with is checked through
      // QFontInfo below.
      QCOMPARE(e.control->font().family(), e.family);
      QCOMPARE(e.control->font().pixelSize(), e.pixels);
      QCOMPARE(e.control->font().bold(), e.bold);
    }
    QVERIFY(QFontInfo(Form1->ListBox1->font()).fixedPitch());

    QCOMPARE(Form1->Dir1->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(Form1->ListBox1->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(Form1->TotSizeLabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(Form1->TotFilesLabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
    // A label paints its background only with this flag on; without it the Window colour compared
    // next would not show.
    QVERIFY(Form1->TotSizeLabel->autoFillBackground());
    QCOMPARE(Form1->TotSizeLabel->palette().color(QPalette::Window),
             Form1->TotSizeLabel->palette().color(QPalette::Button));
  }

  void listBoxSettings() {
    TListBox* list = Form1->ListBox1;
    QCOMPARE(list->ItemHeight(), 16);
    QVERIFY(list->uniformItemSizes());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // A height for row 0 can only be asked for once there is a row, so lines go in first.
    list->Items().Assign({"first", "second"});
    QCOMPARE(list->sizeHintForRow(0), 16);
    // Lines are bytes; an ill-formed one shows U+FFFD and keeps its bytes.
    list->Items().Add(std::string("bad \xff byte"));
    // Row 2 is the line just added, after the two assigned above. The model gives the text for
    // display, while Strings() gives the stored bytes, which have to stay unchanged.
    QCOMPARE(list->model()->index(2, 0).data().toString(), QString("bad \uFFFD byte"));
    QCOMPARE(list->Items().Strings(2), std::string("bad \xff byte"));
    // Leaves the list as empty as the test found it, and shows that the model's row count follows
    // the lines.
    list->Items().Clear();
    QCOMPARE(list->model()->rowCount(), 0);
  }

  void pictures() {
    // Reached by Tab (after Dir1), not by a click, as a picture button.
    QCOMPARE(Form1->GetDirBtn1->focusPolicy(), Qt::TabFocus);
    // The casts give the braced list one element type, since the two buttons are of different
    // classes.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(Form1->GetDirBtn1),
                                    static_cast<QAbstractButton*>(Form1->Button1)}) {
      const QIcon icon = button->icon();
      QVERIFY(!icon.isNull());
      QCOMPARE(button->iconSize(), QSize(16, 16));
      const QImage normal = icon.pixmap(16, 16, QIcon::Normal).toImage();
      const QImage disabled = icon.pixmap(16, 16, QIcon::Disabled).toImage();
      QCOMPARE(normal.size(), QSize(16, 16));
      QCOMPARE(qAlpha(normal.pixel(0, 15)), 0);  // the olive background is see-through
      QVERIFY(normal != disabled);               // the second image, not a greyed first
      // Counts the fully opaque pixels of the 256. The corner check above would also pass for a
      // picture that is see-through everywhere; more than 20 opaque pixels rules that out.
      int opaque = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) opaque += qAlpha(normal.pixel(x, y)) == 255;
      QVERIFY(opaque > 20);
    }
    QVERIFY(!QApplication::windowIcon().isNull());
  }

  void menus() {
    // Turns a menu into a list of strings that one comparison can check for order, names and
    // texts. An item is written as name=text, a separator as a dash, and a shortcut as an entry of
    // its own after its item, so Exit1 gives "Exit1=E&xit" and then "shortcut Ctrl+Q".
    // PortableText keeps the key names the same on each platform and in each language.
    auto captions = [](const QList<QAction*>& actions) {
      QStringList list;
      for (QAction* a : actions) {
        if (a->isSeparator()) list << "-";
        else list << a->objectName() + "=" + a->text();
        if (!a->shortcut().isEmpty()) list << "shortcut " + a->shortcut().toString(QKeySequence::PortableText);
      }
      return list;
    };
    // The actions in the bar have no object name, so nothing stands before the equals sign; the
    // lines below tie each one to its menu.
    QCOMPARE(captions(Form1->MainMenu1->actions()), QStringList({"=&File", "=&Options", "=&View", "=&Help"}));
    QCOMPARE(Form1->MainMenu1->actions().at(0)->menu(), Form1->File1);
    QCOMPARE(Form1->MainMenu1->actions().at(1)->menu(), Form1->Options1);
    QCOMPARE(Form1->MainMenu1->actions().at(2)->menu(), Form1->View1);
    QCOMPARE(Form1->MainMenu1->actions().at(3)->menu(), Form1->Help1);
    QCOMPARE(captions(Form1->Options1->actions()),
             QStringList({"HiddenDirs1=Include &Hidden Directories", "DiskUsage1=Count &Disk Usage",
                          "LinksOnce1=Count Hard &Links Once", "OneFileSystem1=Stay on One &File System",
                          "OnlyFilesModified1=Only Files &Modified...", "Exclude1=&Exclude...", "-",
                          "RememberSettings1=&Remember Settings", "-", "KeepHistory1=&Keep History",
                          "ClearHistory1=&Clear History..."}));
    // Every option a check item, off at start; Clear History is a command.
    for (QAction* item : Form1->Options1->actions()) {
      if (item->isSeparator() || item == Form1->ClearHistory1) continue;
      QVERIFY(item->isCheckable());
      QVERIFY(!item->isChecked());
    }
    QCOMPARE(captions(Form1->File1->actions()),
             QStringList({"OpenScan1=&Open Scan...", "ExportScan1=&Export Scan...", "-",
                          "CompareWithReport1=Co&mpare with Report...",
                          "CompareWithLastSizing1=Compare with &Last Sizing", "-", "Exit1=E&xit",
                          "shortcut Ctrl+Q"}));
    // Nothing to export or compare with the history before a finished sizing.
    QVERIFY(!Form1->ExportScan1->isEnabled());
    QVERIFY(!Form1->CompareWithLastSizing1->isEnabled());
    QVERIFY(Form1->OpenScan1->isEnabled());
    QCOMPARE(captions(Form1->View1->actions()),
             QStringList({"ShowLines1=&Lines", "ShowTree1=&Tree", "-", "LargestFiles1=Lar&gest Files",
                          "FileTypes1=&File Types", "History1=&History...", "-", "Map1=&Map",
                          "SizeBars1=Size &Bars"}));
    // Lines or Tree, one at a time, Lines at start.
    QVERIFY(Form1->ShowLines1->isCheckable() && Form1->ShowLines1->isChecked());
    QVERIFY(Form1->ShowTree1->isCheckable() && !Form1->ShowTree1->isChecked());
    QVERIFY(Form1->ShowTree1->actionGroup() != nullptr && Form1->ShowTree1->actionGroup()->isExclusive());
    // Being in the same exclusive group is what makes checking one clear the other.
    QCOMPARE(Form1->ShowLines1->actionGroup(), Form1->ShowTree1->actionGroup());
    QVERIFY(Form1->SizeBars1->isCheckable() && Form1->SizeBars1->isChecked());
    // No map at start.
    QVERIFY(Form1->Map1->isCheckable() && !Form1->Map1->isChecked());
    QVERIFY(!Form1->TreemapView1->isVisible());
    QCOMPARE(captions(Form1->Help1->actions()),
             QStringList({"Help2=&Help", "shortcut F1", "ShowHideHints1=&Show/Hide Hints", "About1=&About"}));
    QCOMPARE(captions(Form1->PopupMenu1->actions()),
             QStringList({"CopytoClipboard1=&Copy to Clipboard", "SavetoFile1=&Save to File",
                          "CompareWithReport1=Co&mpare with Report...", "-", "OpenFolder1=&Open Folder",
                          "CopyPath1=Copy &Path", "-", "Refresh1=&Refresh", "shortcut F5",
                          "MoveToTrash1=Move to &Trash...", "shortcut Del"}));
  }

  // The group frames: the caption sits on the frame line, which is drawn
  // there, and every radio button is clear of it.
  void groupFrames() {
    for (QGroupBox* box : {Form1->GroupBox1, Form1->GroupBox2}) {
      QStyleOptionGroupBox option;
      option.initFrom(box);
      // The style works out the label's rectangle from the text in the option, and initFrom()
      // copies only the general widget state, so the title is set by hand.
      option.text = box->title();
      option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
      const QRect frame = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, box);
      const QRect caption = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
      // The frame line runs between the top and the bottom of the caption, as in a classic group
      // box.
      QVERIFY(caption.top() < frame.top() && frame.top() < caption.bottom());
      for (QRadioButton* radio : box->findChildren<QRadioButton*>()) {
        QVERIFY2(radio->geometry().top() > caption.bottom(), qPrintable(radio->objectName()));
      }
      // The line is painted where the frame says, right of the caption.
      const QImage shot = box->grab().toImage();
      const QRgb ground = box->palette().color(QPalette::Window).rgb();
      // Halfway between the end of the caption and the right edge, clear of both the text and the
      // side line. A caption ending at 61 in a box 193 wide gives 127.
      const int x = (caption.right() + box->width()) / 2;
      QVERIFY(shot.pixel(x, frame.top()) != ground);
      // Three pixels above the line there must be plain background, so the pixel before differs
      // because of the line and not because the whole area is tinted.
      QCOMPARE(shot.pixel(x, frame.top() - 3), ground);
    }
  }

  // A right click in the list opens the popup with its corner at the pointer.
  void popupAtPointer() {
    SetClientSize({679, 428});
    QWidget* viewport = Form1->ListBox1->viewport();
    const QPoint local(40, 30);
    // An item view takes its mouse events through its viewport, so the event goes there, with the
    // same point in local and in global coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, viewport->mapToGlobal(local));
    QApplication::sendEvent(viewport, &event);
    QTRY_VERIFY(Form1->PopupMenu1->isVisible());
    QCOMPARE(Form1->PopupMenu1->pos(), viewport->mapToGlobal(local));
    // An open popup takes the keyboard and the mouse, which would disturb the tests that follow.
    Form1->PopupMenu1->close();
  }

  void tabOrder() {
    Form1->activateWindow();
    // Only an active window has a focus widget, and the walk below sends its keys to that widget.
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    Form1->SortSizeRB->setChecked(true);
    // Starts at Dir1, presses Tab seven times and notes who has the focus after each. Each key
    // goes to the widget that has the focus at that moment, as a real key press would.
    auto walk = [] {
      Form1->Dir1->setFocus();
      QStringList order;
      for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
      }
      return order;
    };
    QCOMPARE(walk(), QStringList({"GetDirBtn1", "FileSpecs1", "Levels1", "SortSizeRB", "SortAscendRB", "Button1",
                                  "ListBox1"}));
    // The checked radio button is its frame's tab stop.
    Form1->SortNameRB->setChecked(true);
    // Index 3 is the fourth stop, where SortSizeRB stood in the first walk.
    QCOMPARE(walk().at(3), QString("SortNameRB"));
    // Arrow keys move the check within the frame.
    Form1->SortNameRB->setFocus();
    // Up from the third button checks the second one, and the group clears the one it came from.
    QTest::keyClick(Form1->SortNameRB, Qt::Key_Up);
    QVERIFY(Form1->SortFileRB->isChecked());
    QVERIFY(!Form1->SortNameRB->isChecked());
    Form1->SortSizeRB->setChecked(true);
  }

  // The left column keeps 267 pixels and the list takes the rest at full height. A client 1000
  // wide leaves 733; at 267 nothing is left; at 200 the list's left edge moves in to 200 and its
  // width stays 0 instead of going negative.
  void resizeRule_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QRect>("list");
    QTest::newRow("design size") << QSize(679, 428) << QRect(267, 0, 412, 428);
    QTest::newRow("widened") << QSize(1000, 600) << QRect(267, 0, 733, 600);
    QTest::newRow("exactly the left column") << QSize(267, 300) << QRect(267, 0, 0, 300);
    QTest::newRow("narrower than the left column") << QSize(200, 300) << QRect(200, 0, 0, 300);
  }

  void resizeRule() {
    QFETCH(QSize, client);
    QFETCH(QRect, list);
    // Taken before the resize, so the checks below show that the left column neither moves nor
    // stretches with the window.
    const QRect dir = Form1->Dir1->geometry();
    const QRect button = Form1->Button1->geometry();
    SetClientSize(client);
    // Also shows that no minimum size holds the window back, even at a width of 200.
    QCOMPARE(Form1->ClientArea->size(), client);
    QCOMPARE(QRect(Form1->ListBox1->mapTo(Form1->ClientArea, QPoint(0, 0)), Form1->ListBox1->size()), list);
    QCOMPARE(Form1->Dir1->geometry(), dir);
    QCOMPARE(Form1->Button1->geometry(), button);
    SetClientSize({679, 428});
  }

  // All hints are off at start; the switch of a control and the rule.
  void hints() {
    // At start each control has its switch off and still follows its parent, so HintFor() is empty
    // although the hint texts are set.
    for (const QString& name : kHintSwitched) {
      QVERIFY2(!ShowHint(Control(name)), qPrintable(name));
      QVERIFY2(HintFor(Control(name)).isEmpty(), qPrintable(name));
      QVERIFY(ParentShowHint(Control(name)));
    }
    QVERIFY(!ShowHint(Form1));

    for (const QString& name : kHintSwitched) SetShowHint(Control(name), true);
    QCOMPARE(HintFor(Form1->Dir1), QString("Directory to be Sized"));
    QCOMPARE(HintFor(Form1->SortNameRB), Form1->GroupBox1->toolTip());  // follows its frame
    QCOMPARE(HintFor(Form1->SortDescendRB), Form1->GroupBox2->toolTip());
    QCOMPARE(HintFor(Form1->Label2), QString());  // caption labels follow the window
    // The pointer is over the viewport, a child of the list box, so the viewport has to answer
    // with the list's hint.
    QCOMPARE(HintFor(Form1->ListBox1->viewport()), Form1->ListBox1->toolTip());
    QVERIFY(HintFor(Form1->TotFilesLabel).contains("in the  selected"));
    // Setting a control's own switch ends its following of the parent. SortNameRB was not set, so
    // it still follows its group box.
    QVERIFY(!ParentShowHint(Form1->Dir1));
    QVERIFY(ParentShowHint(Form1->SortNameRB));

    // What the pointer shows, through the toolkit's tool tip.
    auto pointAt = [](QWidget* w) {
      // Sends the tool tip event directly, so the test need not move the pointer or wait for the
      // hover delay.
      QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
      QApplication::sendEvent(w, &event);
    };
    pointAt(Form1->SortNameRB);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), Form1->GroupBox1->toolTip());
    pointAt(Form1->Label2);
    // The toolkit may take a moment to hide a tip, so this polls instead of checking once.
    QTRY_VERIFY(!QToolTip::isVisible());

    for (const QString& name : kHintSwitched) SetShowHint(Control(name), false);
    QCOMPARE(HintFor(Form1->SortNameRB), QString());
    pointAt(Form1->Dir1);  // the control's own tool tip stays hidden
    // Nothing signals that a tip did not appear, so a short wait gives a late one time to show
    // before the check.
    QTest::qWait(50);
    QVERIFY(!QToolTip::isVisible());
  }
};

int main(int argc, char** argv) {
  // The application object has to exist before a widget is made, and initTestCase() creates the
  // window through it. qExec() returns 0 when no test failed, which becomes the exit code.
  TApplication application(argc, argv);
  TestMainWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow.moc"
