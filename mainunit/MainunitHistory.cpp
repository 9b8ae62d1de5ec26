// The main window's history commands: Options > Keep History and Clear
// History..., File > Compare with Last Sizing, View > History..., and what
// a finished run does with the history.
#include <QApplication>
#include <QDateTime>
#include <QFile>

#include <chrono>

#include "Application.h"
#include "Compare.h"
#include "HistoryWindow.h"
#include "Mainunit.h"
#include "MessageDlg.h"
#include "Report.h"
#include "ResultLine.h"

namespace foldwise {

namespace {

// The locale's file name encoding, which is how paths reach the disk, so that typed text can be
// put beside a directory's own bytes.
std::string Bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

// For dialogs and the status bar only: the escaped form is no longer the path's exact bytes, so it
// must not go back into a key.
QString Shown(const std::string& text) { return QString::fromStdString(Escaped(text, TEscapeForm::Line)); }

// Local time, cut to whole seconds: a run at 14:03:07.950 shows as 14:03:07, and two runs within
// one second look alike.
QString TimeText(THistoryTime time) {
  const auto msecs = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// Fills a scratch component from the controls and takes the key from that, so DirectorySizing1
// keeps the settings and results of its last run. HistoryAfterRun uses the same HistoryKeyOf,
// which lets the two keys be compared.
THistoryKey TForm1::CurrentHistoryKey() const {
  TDirectorySizing sizing;
  sizing.SetDirectory(Dir1Bytes());
  sizing.SetFileSpecs(Bytes(FileSpecs1->text()));
  sizing.SetFileType(DirectorySizing1->FileType());
  TCountOptions options;
  options.hiddenDirs = HiddenDirs1->isChecked();
  options.diskUsage = DiskUsage1->isChecked();
  options.linksOnce = LinksOnce1->isChecked();
  options.oneFileSystem = OneFileSystem1->isChecked();
  std::string why;
  // The reason for a failure goes unreported here; the key also receives the age filter's texts as
  // typed.
  AgeCutoffsNow(options, why);
  sizing.SetCountOptions(options);
  return HistoryKeyOf(sizing, Bytes(older_text_), Bytes(newer_text_));
}

// Looks up the earlier run before it stores the new one. It appends to the status text, so the
// run's own message must already be there. A stopped run or an opened scan leaves no run to
// compare with.
void TForm1::HistoryAfterRun() {
  run_before_.reset();
  if (sized_ && !opened_scan_) {
    const TDirectorySizing& sizing = *DirectorySizing1;
    // The run started when its clock did.
    const THistoryTime started =
        std::chrono::system_clock::now() - std::chrono::milliseconds(run_clock_.elapsed());
    const THistory history;
    // Taken from the component that ran, since the controls may have changed during the run.
    // ClearHistory1Click later checks it to see whether the cleared history is the one run_before_
    // came from.
    run_key_ = HistoryKeyOf(sizing, Bytes(older_text_), Bytes(newer_text_));
    try {
      // The newest run stored before this one started (another program
      // may have stored one since).
      for (const THistoryRun& run : history.List(run_key_).runs) {
        // Stopping at the first match relies on List giving the newest run first. With runs of
        // 12:10, 11:00 and 09:00 and a start at 12:00, the one of 11:00 is taken.
        if (run.time < started) {
          run_before_ = run;
          break;
        }
      }
    } catch (const EHistoryError&) {
      // A history that cannot be read has no run to compare with.
    }
    if (KeepHistory1->isChecked()) {
      // A partial count would make a later comparison show changes that never happened. The run
      // can still be compared with the one before it.
      if (!sizing.Skipped().Complete()) {
        StatusText->setText(StatusText->text() +
                            QStringLiteral(" - not stored in the history: it did not read everything"));
      } else {
        try {
          history.Store(run_key_, started, sizing, {});
          StatusText->setText(StatusText->text() + QStringLiteral(" - stored in the history"));
        } catch (const EHistoryError& e) {
          StatusText->setText(StatusText->text() + QStringLiteral(" - not stored in the history"));
          MessageDlg(Shown(e.what()), TMsgDlgType::mtWarning, Application->Title());
        }
      }
    }
  }
  UpdateScanCommands();
  // A hidden window is left alone, because History1Click fills it again before showing it.
  if (HistoryWindow1 != nullptr && HistoryWindow1->isVisible()) HistoryWindow1->ShowHistory(THistory(), CurrentHistoryKey());
}

void TForm1::KeepHistory1Click(QObject* /*Sender*/) {
  const bool on = KeepHistory1->isChecked();
  // The check applies to this session either way; a failure here concerns only the next start.
  if (RememberKeepHistory(on)) return;
  MessageDlg(on ? QStringLiteral("Keep History is checked for this session only: %1 could not be written.")
                      .arg(KeepHistoryFile())
                : QStringLiteral("%1 could not be removed: Keep History will be checked at the next start.")
                      .arg(KeepHistoryFile()),
             TMsgDlgType::mtWarning, Application->Title());
}

void TForm1::CompareWithLastSizing1Click(QObject* /*Sender*/) {
  // The window handles events during a run, so this can be reached while the component is still in
  // use by the other thread.
  if (sizing_) return;
  if (!sized_ || opened_scan_ || !run_before_) {
    MessageDlg(QStringLiteral("Compare with Last Sizing compares the last sizing with the run of the same "
                              "directory and counting options stored before it in the history.\r\n"
                              "Check Options > Keep History, then size the directory twice."),
               TMsgDlgType::mtInformation, Application->Title());
    return;
  }
  TSizingReport before;
  try {
    // Loaded before the list is touched: if the stored run can no longer be read, the shown lines
    // stay.
    before = THistory::LoadRun(*run_before_);
  } catch (const EReportError& e) {
    MessageDlg(Shown(e.what()), TMsgDlgType::mtWarning, Application->Title());
    return;
  }
  const TComparison comparison = ShowComparison(before);
  // New minus old, so growth is positive: 5000 bytes before and 4200 now is a change of -800.
  StatusText->setText(QStringLiteral("Compared with the sizing of %1 in the history: %2 bytes")
                          .arg(TimeText(run_before_->time),
                               QString::fromStdString(FormatChange(comparison.newBytes - comparison.oldBytes, 0))));
}

void TForm1::ClearHistory1Click(QObject* /*Sender*/) {
  if (sizing_) return;
  const THistory history;
  // Worked out once, so that the runs counted, confirmed and removed belong to the same directory
  // and options.
  const THistoryKey key = CurrentHistoryKey();
  const QString directory = Shown(key.directory);
  size_t stored = 0;
  try {
    stored = history.List(key).runs.size();
  } catch (const EHistoryError& e) {
    MessageDlg(Shown(e.what()), TMsgDlgType::mtWarning, Application->Title());
    return;
  }
  if (stored == 0) {
    MessageDlg(QStringLiteral("The history holds no run of %1 with these counting options.").arg(directory),
               TMsgDlgType::mtInformation, Application->Title());
    return;
  }
  const QString runs = stored == 1 ? QStringLiteral("the stored run") : QStringLiteral("the %1 stored runs").arg(stored);
  if (!ConfirmDlg(QStringLiteral("Remove %1 of %2 with these counting options from the history?\r\n"
                                "They cannot be brought back.")
                         .arg(runs, directory),
                  Application->Title())) {
    return;
  }
  try {
    // The number reported is what Clear removed, which can differ from the count confirmed if
    // another program stored a run meanwhile.
    const size_t removed = history.Clear(key);
    StatusText->setText(QStringLiteral("Removed %1 of %2 from the history")
                            .arg(removed == 1 ? QStringLiteral("1 stored run")
                                              : QStringLiteral("%1 stored runs").arg(removed),
                                 directory));
  } catch (const EHistoryError& e) {
    MessageDlg(Shown(e.what()), TMsgDlgType::mtWarning, Application->Title());
  }
  // What is left of it, when the clear failed part of the way.
  if (run_key_ == key && history.List(key).runs.empty()) run_before_.reset();
  // Reached after a failed clear too, so the commands and the history window follow whatever is
  // left.
  UpdateScanCommands();
  if (HistoryWindow1 != nullptr && HistoryWindow1->isVisible()) HistoryWindow1->ShowHistory(history, key);
}

void TForm1::History1Click(QObject* /*Sender*/) {
  if (HistoryWindow1 == nullptr) {
    HistoryWindow1 = new THistoryWindow(this);
    HistoryWindow1->setObjectName(QStringLiteral("HistoryWindow1"));
    // The lambda holds its own copy of the path, so it does not depend on the string the signal
    // passed by reference.
    connect(HistoryWindow1, &THistoryWindow::SizeIntoRequested, this, [this](const std::string& path) {
      Application->Perform([this, path] { SizeInto(path); });
    });
  }
  HistoryWindow1->ShowHistory(THistory(), CurrentHistoryKey());
  HistoryWindow1->show();
  HistoryWindow1->raise();
  HistoryWindow1->activateWindow();
}

}  // namespace foldwise
