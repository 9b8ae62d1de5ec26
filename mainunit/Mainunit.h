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
//
// The window keeps the tree of its last finished sizing: a change of Levels
// to Show then derives that sizing's lines for the new levels at once, as a
// change of sort re-sorts them. File > Export Scan... writes that tree as a
// scan export; File > Open Scan... reads one in its place and shows it as a
// sizing of that tree, counted by the window's file specifications and
// options. While an opened scan is shown, the commands that would read its
// directories from this computer's disk are refused.
//
// View > Lines and View > Tree choose what the results area shows: the
// list of lines, or the kept tree as a hierarchy (TreeView1). Both views
// hold the same item selected: a directory's line and that directory. The
// results area is a splitter, so that another view can sit beside them.
// Options > Remember Settings keeps the settings and the window's shape
// for the next start while it is checked (WindowSettings.h).
//
// Options > Keep History stores each finished, complete sizing in the
// history of its directory and counting options (sizing/History.h), as
// dirsize --history does; File > Compare with Last Sizing compares a
// finished sizing with the run stored before it, View > History... shows
// the stored runs (historywindow/) and Options > Clear History... removes
// them (MainunitHistory.cpp).
//
// A sizing runs on SizingThread1 while the window stays on its event loop
// (RunOnThread): Start Sizing returns once the run has ended and its
// results are shown, but every event, a dialog's too, is handled
// meanwhile, and the window reads the component only after the run's end.
// The progress, the totals and the tree view (from a copy of the run's
// tree that follows it) fill in as the run goes.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "History.h"
#include "SaveDialog.h"
#include "SizingThread.h"
#include "WindowSettings.h"
#include "ui_Mainunit.h"

class QMenu;

namespace foldwise {

class TFileTablesWindow;
class THistoryWindow;
struct TSizingReport;
struct TComparison;

class TForm1 : public QMainWindow, public Ui::TForm1 {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  std::unique_ptr<TDirectorySizing> DirectorySizing1;
  QMenu* PopupMenu1;
  TSaveDialog* SavetoFileDlg1;
  // The thread the window's sizings run on.
  TSizingThread* SizingThread1;
  // The status bar's text: progress during a sizing, how it ended after.
  QLabel* StatusText;
  // Alt+Up: sizes the parent of Dir1's directory.
  QAction* SizeParent1;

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
  void SizeBars1Click(QObject* Sender);
  void OpenFolder1Click(QObject* Sender);
  void CopyPath1Click(QObject* Sender);
  void CompareWithReport1Click(QObject* Sender);
  void SizeParent1Click(QObject* Sender);
  void OpenScan1Click(QObject* Sender);
  void ExportScan1Click(QObject* Sender);
  // View > Lines or View > Tree chosen: that view in the results area,
  // with the selection of the one it replaces.
  void ViewChoiceClick(QObject* Sender);
  // View > Map checked or cleared: the map below the lines or the tree, or
  // none.
  void Map1Click(QObject* Sender);
  // View > Largest Files, View > File Types: the table of the kept tree in
  // its window (made at first use), which then follows each kept tree.
  void LargestFiles1Click(QObject* Sender);
  void FileTypes1Click(QObject* Sender);
  // Their windows, null until first shown.
  TFileTablesWindow* LargestFilesWindow = nullptr;
  TFileTablesWindow* FileTypesWindow = nullptr;
  // Options > Only Files Modified...: the age filter's dialog; its check
  // shows whether a filter is set.
  void OnlyFilesModified1Click(QObject* Sender);
  // The age filter of the next runs and opened scans: the texts as typed
  // (empty: no bound), an age counted back from each Start Sizing. False,
  // with the reason in `why`, for texts the filter cannot take (nothing
  // changes then).
  bool SetAgeFilter(const QString& older, const QString& newer, std::string& why);
  // Options > Exclude...: the dialog of the directories the next runs
  // leave out; its check shows whether any are.
  void Exclude1Click(QObject* Sender);
  // Sets them: patterns (taken as they are, checked when a run starts) and
  // the cache tags.
  void SetExclusions(std::vector<std::string> patterns, bool caches);
  const std::vector<std::string>& ExcludePatterns() const { return exclude_; }
  bool ExcludeCaches() const { return exclude_caches_; }
  const QString& OlderThanText() const { return older_text_; }
  const QString& NewerThanText() const { return newer_text_; }
  // Options > Remember Settings: checked, the settings are stored now and
  // when the window closes; unchecked, what was stored is removed.
  void RememberSettings1Click(QObject* Sender);
  // Options > Keep History: checked, each finished sizing that read
  // everything is stored in the history; the check is remembered from one
  // start to the next (KeepHistoryFile) until it is cleared.
  void KeepHistory1Click(QObject* Sender);
  // Options > Clear History...: after a confirmation, removes the stored
  // runs of the window's directory and counting options.
  void ClearHistory1Click(QObject* Sender);
  // File > Compare with Last Sizing: the comparison of the last finished
  // sizing with the run stored before it, as dirsize --since-last shows it.
  void CompareWithLastSizing1Click(QObject* Sender);
  // View > History...: the history's window (made at first use), which
  // then follows each finished sizing.
  void History1Click(QObject* Sender);
  THistoryWindow* HistoryWindow1 = nullptr;
  // The history the window's directory and counting options are stored
  // in, as Start Sizing would store the next run.
  THistoryKey CurrentHistoryKey() const;
  // The stored run Compare with Last Sizing compares with: the newest one
  // before the last finished sizing of its directory and options.
  const std::optional<THistoryRun>& RunBefore() const { return run_before_; }
  // Levels to Show changed: after a finished sizing, its lines for the new
  // levels (a text that is no integer changes nothing).
  void Levels1Change(QObject* Sender);
  // A sort field or direction chosen: re-sorts the shown lines at once.
  void SortChoiceClick(QObject* Sender);

  // Sizes the directory of the list's line `row` (nothing for a line that
  // stands for no directory).
  void DrillDown(int row);
  // Sizes the directory `path` (its bytes; a trailing "/" is dropped) with
  // the current settings, as a drill down from the lines does.
  void SizeInto(const std::string& path);
  // Puts `directory` (its bytes as given) into Dir1 and sizes it as soon as
  // the window shows.
  void SizeWhenShown(const std::string& directory);

  // The status bar's tooltip: its whole text, which the bar may cut, and
  // the first things (up to ten) the last run or opened scan could not read.
  QString StatusTip() const { return StatusText->text() + status_detail_; }

  // Writes the two grand totals into their labels, each count in full.
  void ShowTotals(int64_t bytes, int64_t files);

  // The entry of the list's line `row`, or null for a line without one.
  const TResultEntry* EntryAt(int row) const;
  // The entry of the selected line, or null.
  const TResultEntry* SelectedEntry() const;

  // What CompareWithReport1Click does once a report is chosen: reads the
  // report in `fileName` (a failure raises EReportError and changes
  // nothing), shows its comparison with the last finished sizing in the
  // list and names the report in the status bar.
  void CompareWithReport(const QString& fileName);
  // True while the list shows a comparison.
  bool Comparing() const { return comparing_; }

  // What OpenScan1Click does once a file is chosen: reads the scan export
  // `fileName` (a failure raises EExportError and changes nothing), counts
  // it by the window's file specifications, file types and options, shows
  // it with the current levels and sort, and says in the status bar where
  // it came from. Levels to Show must hold an integer, as for Start Sizing.
  void OpenScan(const QString& fileName);
  // What ExportScan1Click does once a file is chosen: writes the kept tree
  // to `fileName` (a failure raises the writer's error and changes
  // nothing) and says so in the status bar.
  void ExportScan(const QString& fileName);
  // The tree of the last finished sizing or of the opened scan, the one
  // the list shows; null when there is none.
  const std::shared_ptr<TScanTree>& KeptTree() const { return kept_tree_; }
  // True while the list shows a scan read from a file.
  bool ShowingOpenedScan() const { return opened_scan_; }

  // The popup's Move to Trash (Delete in the results area) and Refresh
  // (F5), for the selected directory or file of the lines, the tree or the
  // map (TreeActions.cpp): the item goes to the trash after a confirmation
  // (No by default), or its directory is scanned again with the kept run's
  // settings (Escape stops it, and nothing changes); the kept tree then
  // changes as a new sizing would, and the totals, lines, tree and map
  // follow. Refused for the sized directory itself (the trash), an opened
  // scan and during a run.
  QAction* MoveToTrash1 = nullptr;
  QAction* Refresh1 = nullptr;
  void MoveToTrash1Click(QObject* Sender);
  void Refresh1Click(QObject* Sender);

  // True while View > Tree is chosen.
  bool TreeShown() const;
  // The settings Remember Settings stores, as the window holds them now,
  // and their taking effect (at start, before the window shows).
  TWindowSettings CurrentSettings() const;
  void ApplySettings(const TWindowSettings& settings);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // A close request during a sizing stops it; the window closes once the
  // Start Sizing command has finished.
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The list scrolled back to its first line and left edge.
  void ShowListFromTop();
  class SizingRun;
  // A directory line as the list keeps it: its entry and where the scan
  // wrote it, so that a re-sort starts from the order a new run sorts.
  struct TShownEntry : TResultEntry {
    TShownEntry() = default;
    TShownEntry(const TResultEntry& entry, int64_t rank) : TResultEntry(entry), scanRank(rank) {}
    int64_t scanRank = 0;
  };
  // A line of a comparison: its change in bytes, for its bar. It stands for
  // no directory to size, open or copy.
  struct TShownChange : TObject {
    explicit TShownChange(int64_t b) : bytes(b) {}
    int64_t bytes;
  };
  // What decides whether two runs count the same files.
  struct TRunSettings {
    std::string directory;
    std::string fileSpecs;
    int32_t levels = 0;
    uint8_t fileType = 0;
    TCountOptions options;
    bool operator==(const TRunSettings&) const = default;
  };

  void WireHandlers();
  // The engine's result lines into the list, with a copy of each line's
  // entry.
  void ShowResults(const TDirectorySizing& sizing);
  // Replaces the list's lines and their entries, shown in the order of
  // `field` and `ascending`.
  void ShowLines(std::vector<std::string> lines, TListBoxItems::TLineObjects objects, TSortField field,
                 bool ascending);
  // Sorts the shown directory lines as a new run would; the lines without
  // an entry stay last, in their order.
  void SortShownLines(TSortField field, bool ascending);
  // The totals' blue made readable on a dark window, and a light ground
  // under the black text of the edits and the list on a dark palette.
  void ApplyReadableColours();
  void UpdatePathCommands();
  // The selected item Open Folder and Copy Path act on, without a trailing
  // "/": the selected line's directory, or in the tree the selected
  // directory or file; `folder` is the directory to open (a file's own).
  struct TSelectedPath {
    std::string path;
    std::string folder;
  };
  std::optional<TSelectedPath> SelectedPath() const;
  // The tree view shows the kept tree (nothing when there is none).
  void FollowKeptTree();
  // The selection of the shown view, given to the other: a directory's
  // line and that directory, a file's directory line; nothing selected
  // when the other view has no such item.
  void ShareSelection();
  void SelectInTree();
  void SelectInList();
  // The selection of the shown view in the map.
  void SelectInMap();
  // An item chosen in the map (a directory, or a file of `dir`), in both
  // views: the tree's item, the list's line of it or of the nearest
  // directory above it that has one.
  void SelectFromMap(TScanTree::Index dir, TScanTree::Index file);
  // The popup menu for the map's current item, at `globalPos`.
  void MapPopup(QPoint globalPos);
  // Shows the window of a file table, made at first use.
  void ShowFileTable(TFileTablesWindow*& window, int kind);
  // The counting rules of the kept tree, for the views that show it.
  TCountRules KeptRules() const;
  // The list's row whose directory line is `path`, or -1.
  int LineOfPath(const std::string& path) const;
  // Export Scan is available while there is a kept tree.
  void UpdateScanCommands();
  // Shows in the list the comparison of `before` with the last finished
  // sizing, as Compare with Report and Compare with Last Sizing show it.
  TComparison ShowComparison(const TSizingReport& before);
  // At the end of a run: finds the stored run before it and, with Keep
  // History checked, stores it when it read everything.
  void HistoryAfterRun();
  // Levels1's text as an integer, or none when it is no valid integer.
  std::optional<int32_t> TypedLevels() const;
  // The kept tree's lines for `levels` and the chosen sort, as a sizing of
  // it gives them, in the list.
  void ShowKeptTree(int32_t levels);
  // While an opened scan is shown: says why a command that would read its
  // directories from the disk is refused; true then.
  bool RefusedForOpenedScan();
  double BarShare(int row) const;
  TSortField ChosenSortField() const;
  bool ChosenAscending() const;
  // Dir1's directory as bytes: the exact path when Dir1 shows one the
  // window put there.
  std::string Dir1Bytes() const;
  void SetDir1(const std::string& path);
  // Runs `job` (work of DirectorySizing1: a StartSizing, a sizing of one
  // directory) on SizingThread1 while the window stays on its event loop:
  // the commands of a run unavailable, the wait cursor over the results,
  // the progress in the status bar and the totals, Escape and a close
  // request stopping it. `finish` runs on the window's thread once the job
  // has ended, with its exception if it failed; the call returns after
  // that, and then throws that exception on.
  void RunOnThread(std::function<void()> job, std::function<void(std::exception_ptr)> finish);
  // Escape or a close request during a run: StopSizing raised, and the
  // status bar says so until the run has ended.
  void StopRun();
  // Start Sizing's steps after the run: the results, or what ended it.
  void FinishSizing(std::exception_ptr error);
  void ShowProgress(const TSizingThread::TProgress& progress);
  // The run's directory steps handed over so far into the growing tree,
  // and that tree in the tree view while it is shown.
  void ShowGrowingTree();
  // Runs `work` (a scan of part of the kept tree, touching nothing of the
  // window) on SizingThread1 as a sizing runs, the status bar saying `what`
  // of `path`; the sizing's totals stay.
  void RunLive(const QString& what, const std::string& path, const std::function<void()>& work);
  // TreeActions.cpp: the actions made and wired, made available, the item
  // they act on, an edited tree shown.
  void SetUpTreeActions();
  void UpdateTreeActions();
  struct TTreeItem {
    TScanTree::Index dir;
    TScanTree::Index file;  // kNone: the directory
  };
  std::optional<TTreeItem> SelectedTreeItem() const;
  bool RefusedForRun();
  void ApplyTreeEdit(std::shared_ptr<TScanTree> tree, TScanTree::Index select, const QString& status);
  void NewRunAfterEdit(const QString& why);
  // While RunLive runs: what the status bar says.
  QString live_what_;
  std::string live_path_;

  bool shown_ = false;
  bool sizing_ = false;
  bool size_when_shown_ = false;
  // The shown lines' order and the largest counts their bars are measured by.
  TSortField shown_field_ = sfDirSize;
  bool shown_ascending_ = false;
  struct {
    int64_t bytes = 0;
    int64_t files = 0;
  } largest_;
  // The totals labels' widths in the form, the least ShowTotals gives them.
  int tot_size_width_ = 0;
  int tot_files_width_ = 0;
  // The path behind Dir1's text, when the window put it there.
  QString dir1_text_;
  std::string dir1_bytes_;
  // The settings and file count of the last finished run, for the share of
  // it that a new run of the same settings has counted.
  std::optional<TRunSettings> last_settings_;
  int64_t last_files_ = 0;
  int64_t progress_base_ = 0;
  bool close_pending_ = false;
  // The component holds the results of a finished (not stopped) sizing.
  bool sized_ = false;
  bool comparing_ = false;
  int64_t change_largest_ = 0;  // the largest growth or shrinkage shown
  QString last_report_;
  // The run stored before the last finished sizing, and the history of it.
  std::optional<THistoryRun> run_before_;
  THistoryKey run_key_;
  // The tree the list's lines come from, with the settings it was counted
  // by and the levels shown; released when a sizing starts, which builds
  // its own.
  std::shared_ptr<TScanTree> kept_tree_;
  TRunSettings kept_settings_;
  // What a stopped run had counted, shown in the tree and the map (marked
  // incomplete) until the next run or opened scan; never the lines' tree.
  std::shared_ptr<TScanTree> stopped_tree_;
  TRunSettings stopped_settings_;
  bool opened_scan_ = false;
  QString last_scan_file_;  // the last scan opened or exported
  // The age filter's texts (SetAgeFilter).
  QString older_text_;
  QString newer_text_;
  // The exclusions (SetExclusions).
  std::vector<std::string> exclude_;
  bool exclude_caches_ = false;
  // The age filter's cut-offs now; false with `why` when its texts no
  // longer make a window that holds a second.
  bool AgeCutoffsNow(TCountOptions& options, std::string& why) const;
  // The window's shape came from the remembered settings: not centred.
  bool geometry_restored_ = false;
  bool sharing_selection_ = false;
  // While the popup menu is open for the map's item, Open Folder and Copy
  // Path act on it.
  bool map_popup_ = false;
  QElapsedTimer run_clock_;
  // What the status bar's tooltip adds to its text: the first things the
  // last run or opened scan could not read.
  QString status_detail_;
  // The run going on: its settings, where the focus was, and what it
  // changed in the window until its end.
  TRunSettings run_settings_;
  QPointer<QWidget> run_focus_;
  std::unique_ptr<SizingRun> run_;
  // During a Start Sizing: the copy of its tree that the tree view shows
  // (directories and their counts), built from the steps it hands over.
  std::shared_ptr<TScanTree> growing_tree_;
  std::unique_ptr<TScanTreeBuilder> growing_builder_;
  QElapsedTimer growing_clock_;
};

// The one main window, set by start-up before its construction runs.
extern TForm1* Form1;
// True while control hints are switched on.
extern bool HintsShown;

}  // namespace foldwise
