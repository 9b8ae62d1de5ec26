#pragma once
// TForm1: the main window. Its left column holds what the user enters, the
// Start Sizing button and the two totals; the list box on the right shows
// the result lines of the last sizing.
//
// The controls, menus and their settings come from Mainunit.ui (each
// control is a public field of the name it has there); the window adds
// the sizing component, the popup menu, the save dialog and the handlers.
//
// File > Compare with Report... puts in the list, in place of the result
// lines, what changed between a saved report and the last finished sizing;
// Copy and Save then give that text, and the next Start Sizing shows result
// lines again.

#include <QElapsedTimer>
#include <QMainWindow>

#include <memory>
#include <string>

#include "DirectorySizing.h"
#include "SaveDialog.h"
#include "ui_Mainunit.h"

class QMenu;

namespace foldwise {

class TForm1 : public QMainWindow, public Ui::TForm1 {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  std::unique_ptr<TDirectorySizing> DirectorySizing1;
  QMenu* PopupMenu1;
  TSaveDialog* SavetoFileDlg1;
  // The status bar's text: progress during a sizing, how it ended after.
  QLabel* StatusText;

  // True from the start of a sizing until its command has finished.
  bool Sizing() const { return sizing_; }

  // The handlers, each given the control that raised its event.
  void Button1Click(QObject* Sender);
  void FormCreate(QObject* Sender);
  void CopytoClipboard1Click(QObject* Sender);
  void GetDirBtn1Click(QObject* Sender);
  void SavetoFile1Click(QObject* Sender);
  void Exit1Click(QObject* Sender);
  void About1Click(QObject* Sender);
  void FormResize(QObject* Sender);
  void Help2Click(QObject* Sender);
  void ListBox1KeyPress(QObject* Sender, char& Key);
  void ShowHideHints1Click(QObject* Sender);
  void CompareWithReport1Click(QObject* Sender);

  // What CompareWithReport1Click does once a report is chosen: reads the
  // report in `fileName` (a failure raises EReportError and changes
  // nothing), shows its comparison with the last finished sizing in the
  // list and names the report in the status bar.
  void CompareWithReport(const QString& fileName);
  // True while the list shows a comparison.
  bool Comparing() const { return comparing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A close request during a sizing stops it; the window closes once the
  // Start Sizing command has finished.
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class SizingRun;
  void WireHandlers();
  // Runs the sizing with the window kept live.
  void RunLiveSizing();
  void ShowProgress();
  static void ProcessPendingMessages();

  bool shown_ = false;
  bool sizing_ = false;
  bool close_pending_ = false;
  // The component holds the results of a finished (not stopped) sizing.
  bool sized_ = false;
  bool comparing_ = false;
  QString last_report_;
  QElapsedTimer run_clock_;
  QElapsedTimer progress_clock_;
};

// The one main window, set by start-up before its construction runs.
extern TForm1* Form1;
// True while control hints are switched on.
extern bool HintsShown;

}  // namespace foldwise
