#include "Mainunit.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>

#include "Aboutme.h"
#include "Application.h"
#include "FormLoader.h"

namespace foldwise {

TForm1* Form1 = nullptr;
bool HintsShown = false;

namespace {

// The design's client area: the list box's 264 + 415 by 428.
constexpr int kClientWidth = 679;
constexpr int kClientHeight = 428;

// The sizing component's stored settings.
void LoadDirectorySizing1(TDirectorySizing& sizing) {
  sizing.SetName("DirectorySizing1");
  sizing.SetFileType(TFileType{ftNormal});
  sizing.SetDirectory("/");
  sizing.SetFileSpecs("*.*");
  sizing.SetAppendItems(false);
  sizing.SetSortField(sfDirSize);
  sizing.SetSortAscending(false);
  sizing.SetLevelsToShow(0);
  sizing.SetTotDirSizes(0);
  sizing.SetTotDirFiles(0);
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      DirectorySizing1(std::make_unique<TDirectorySizing>()),
      PopupMenu1(new QMenu(this)),
      SavetoFileDlg1(new TSaveDialog(this)) {
  setupUi(this);
  LoadForm(this);
  LoadDirectorySizing1(*DirectorySizing1);

  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(CopytoClipboard1);
  PopupMenu1->addAction(SavetoFile1);
  SavetoFileDlg1->setObjectName(QStringLiteral("SavetoFileDlg1"));

  // The total of bytes sits on the button face colour.
  QPalette face = TotSizeLabel->palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  TotSizeLabel->setPalette(face);

  // The client area at its design size, the menu bar above it.
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());

  WireHandlers();
  FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::WireHandlers() {
  auto command = [](auto handler) { return [handler] { Application->Perform(handler); }; };
  connect(Button1, &QPushButton::clicked, this, command([this] { Button1Click(Button1); }));
  connect(GetDirBtn1, &QToolButton::clicked, this, command([this] { GetDirBtn1Click(GetDirBtn1); }));
  connect(CopytoClipboard1, &QAction::triggered, this,
          command([this] { CopytoClipboard1Click(CopytoClipboard1); }));
  connect(SavetoFile1, &QAction::triggered, this, command([this] { SavetoFile1Click(SavetoFile1); }));
  connect(Exit1, &QAction::triggered, this, command([this] { Exit1Click(Exit1); }));
  connect(About1, &QAction::triggered, this, command([this] { About1Click(About1); }));
  connect(Help2, &QAction::triggered, this, command([this] { Help2Click(Help2); }));
  connect(ShowHideHints1, &QAction::triggered, this, command([this] { ShowHideHints1Click(ShowHideHints1); }));
  connect(ListBox1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(pos)); });
  ListBox1->installEventFilter(this);
  ClientArea->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ClientArea && event->type() == QEvent::Resize) {
    FormResize(this);
  } else if (watched == ListBox1 && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.size() == 1 && text.at(0).unicode() < 128) {
      char key = static_cast<char>(text.at(0).unicode());
      ListBox1KeyPress(ListBox1, key);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    CentreOnScreen(this);
  }
  QMainWindow::showEvent(event);
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  // The program file's own folder, with its trailing separator.
  const QString exeName = QCoreApplication::applicationFilePath();
  Dir1->setText(exeName.left(exeName.lastIndexOf(QLatin1Char('/')) + 1));
  Levels1->setText(QStringLiteral("1"));
  HintsShown = false;
}

void TForm1::FormResize(QObject* /*Sender*/) {
  // The list box fills the client area from the folder button's right edge
  // plus 10 to the right edge, top to bottom; with less room it has none.
  const int left = GetDirBtn1->x() + GetDirBtn1->width() + 10;
  const int width = std::max(0, ClientArea->width() - left);
  ListBox1->setGeometry(ClientArea->width() - width, 0, width, ClientArea->height());
}

// The commands behind these come with the sizing from the window.
void TForm1::Button1Click(QObject* /*Sender*/) {}
void TForm1::CopytoClipboard1Click(QObject* /*Sender*/) {}
void TForm1::GetDirBtn1Click(QObject* /*Sender*/) {}
void TForm1::SavetoFile1Click(QObject* /*Sender*/) {}
void TForm1::Exit1Click(QObject* /*Sender*/) { close(); }
void TForm1::About1Click(QObject* /*Sender*/) { AboutBox->ShowModal(); }
void TForm1::Help2Click(QObject* /*Sender*/) { Application->HelpJump(QStringLiteral("Start_of_Help")); }
void TForm1::ListBox1KeyPress(QObject* /*Sender*/, char& /*Key*/) {}
void TForm1::ShowHideHints1Click(QObject* /*Sender*/) {}

}  // namespace foldwise
