// The popup's Move to Trash (Delete in the results) and Refresh (F5): the
// selected directory or file of the lines, the tree or the map goes to the
// trash, or is scanned again, and the kept tree, the totals, the lines, the
// tree and the map follow at once, as a new sizing would show them.

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

#include <exception>

#include "Application.h"
#include "Mainunit.h"
#include "MessageDlg.h"
#include "ResultLine.h"
#include "ScanTreeView.h"
#include "Trash.h"
#include "TreeEdit.h"
#include "TreemapView.h"

namespace foldwise {

namespace {

// For messages only: the file operations work on the unescaped path, since the escaped text may no
// longer name the file.
QString Shown(const std::string& path) { return QString::fromStdString(Escaped(path, TEscapeForm::Line)); }

QString Count(int64_t n) { return QString::fromStdString(FormatCount(n, 1)); }

// A path of the tree as the system takes it: absolute, without a trailing "/".
std::string SystemPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The tree's path may be relative, as the directory was given for the sizing. With /srv as the
  // current directory, "data/logs/" first loses its slash and then becomes "/srv/data/logs". The
  // root "/" keeps its only character, and an empty path stays empty.
  if (!path.empty() && path.front() != '/') path = QFile::encodeName(QDir::currentPath()).toStdString() + "/" + path;
  return path;
}

}  // namespace

// Creates the two actions once and shares each between its shortcut and the popup, so that
// enabling or disabling it in UpdateTreeActions() covers both ways in.
void TForm1::SetUpTreeActions() {
  MoveToTrash1 = new QAction(QStringLiteral("Move to &Trash..."), this);
  MoveToTrash1->setObjectName(QStringLiteral("MoveToTrash1"));
  MoveToTrash1->setShortcut(QKeySequence(Qt::Key_Delete));
  // Only in the results: Delete in the edits deletes text.
  MoveToTrash1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // The shortcut works only while the focus is in the splitter or one of its children, because the
  // action is attached there. Refresh1 is attached to the form instead, so F5 works from the edits
  // too.
  ResultsSplitter->addAction(MoveToTrash1);
  Refresh1 = new QAction(QStringLiteral("&Refresh"), this);
  Refresh1->setObjectName(QStringLiteral("Refresh1"));
  Refresh1->setShortcut(QKeySequence(Qt::Key_F5));
  addAction(Refresh1);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(Refresh1);
  PopupMenu1->addAction(MoveToTrash1);
  connect(MoveToTrash1, &QAction::triggered, this, [this] { Application->Perform([this] { MoveToTrash1Click(MoveToTrash1); }); });
  connect(Refresh1, &QAction::triggered, this, [this] { Application->Perform([this] { Refresh1Click(Refresh1); }); });
}

// May be called before SetUpTreeActions(), when neither action exists yet. Both are made there, so
// the one null test stands for the two.
void TForm1::UpdateTreeActions() {
  if (MoveToTrash1 == nullptr) return;
  const bool item = !sizing_ && kept_tree_ != nullptr && SelectedTreeItem().has_value();
  MoveToTrash1->setEnabled(item);
  Refresh1->setEnabled(item);
}

// Finds the item in whichever view the user is working in: the map when it has the focus or opened
// the popup, else the tree if shown, else the lines. A file of kNone in the result means the
// directory itself is selected.
std::optional<TForm1::TTreeItem> TForm1::SelectedTreeItem() const {
  if (kept_tree_ == nullptr) return std::nullopt;
  if (map_popup_ || TreemapView1->hasFocus()) {
    const TTreemapView::TItem item = TreemapView1->CurrentItem();
    // An index means something only in the tree it came from. A view still holding another tree
    // would name the wrong directory here, so it counts as having no selection.
    if (!item.valid || TreemapView1->Tree() != kept_tree_) return std::nullopt;
    return TTreeItem{item.dir, item.kind == TTreemapKind::File ? item.file : TScanTree::kNone};
  }
  const TScanTreeModel& model = TreeView1->Model();
  if (model.Tree() != kept_tree_) return std::nullopt;
  if (TreeShown()) {
    const TScanTreeModel::TItem item = model.ItemAt(TreeView1->SelectedIndex());
    if (!item.valid) return std::nullopt;
    return TTreeItem{item.dir, item.isDir ? TScanTree::kNone : item.file};
  }
  // The lines hold paths rather than indexes, so the model looks the directory up. From the lines
  // only a directory can be selected, never a file.
  const TResultEntry* entry = SelectedEntry();
  if (entry == nullptr) return std::nullopt;
  const TScanTree::Index dir = model.DirOfPath(entry->path);
  if (dir == TScanTree::kNone) return std::nullopt;
  return TTreeItem{dir, TScanTree::kNone};
}

// Returns true when the caller must give up; the reason is then already in the status bar for five
// seconds.
bool TForm1::RefusedForRun() {
  if (!sizing_) return false;
  StatusBar1->showMessage(QStringLiteral("Wait for the sizing to end, or stop it with Escape, first"), 5000);
  return true;
}

// Puts an edited tree in place of the kept one and brings every view up to it. `tree` must not be
// null, as it is read at once. The handlers pass a `select` taken from the old tree, so an edit
// has to leave that directory's index unchanged.
void TForm1::ApplyTreeEdit(std::shared_ptr<TScanTree> tree, TScanTree::Index select, const QString& status) {
  kept_tree_ = std::move(tree);
  last_files_ = kept_tree_->DirAt(TScanTree::kTop).files;
  ShowKeptTree(kept_settings_.levels);
  FollowKeptTree();
  ShowTotals(DirectorySizing1->TotDirSizes(), DirectorySizing1->TotDirFiles());
  // The directory the change was in stays selected, in every view.
  if (select != TScanTree::kNone) {
    TreeView1->SelectDir(select);
    // A negative row means that the directory has no line; the selection in the lines is then left
    // alone.
    const int row = LineOfPath(kept_tree_->DirPath(select));
    if (row >= 0) {
      const QModelIndex line = ListBox1->Items().index(row);
      ListBox1->setCurrentIndex(line);
      ListBox1->scrollTo(line);
    }
    if (TreemapView1->isVisible()) TreemapView1->SelectDir(select);
  }
  StatusText->setText(status);
  UpdateTreeActions();
}

// For edits that cannot be applied to the kept tree. The settings are those of the kept run, not
// whatever directory has been typed into the window since.
void TForm1::NewRunAfterEdit(const QString& why) {
  // The kept settings' run again, as Start Sizing with them.
  SetDir1(kept_settings_.directory);
  Button1Click(Button1);
  // Read only after the click has returned, so that the reason is put in front of the text the run
  // left instead of being overwritten by it.
  StatusText->setText(why + QStringLiteral(" - ") + StatusText->text());
}

void TForm1::MoveToTrash1Click(QObject* /*Sender*/) {
  if (RefusedForRun() || RefusedForOpenedScan()) return;
  const std::optional<TTreeItem> item = SelectedTreeItem();
  if (!item.has_value()) return;
  // This copy keeps the old tree alive to the end of the method. `dir` refers into it, and
  // ApplyTreeEdit() drops the form's own hold on it.
  const std::shared_ptr<TScanTree> tree = kept_tree_;
  const TScanTree::Dir& dir = tree->DirAt(item->dir);
  const bool isFile = item->file != TScanTree::kNone;
  // A file directly in the top directory has the same dir index, so isFile has to be tested as
  // well for it to pass.
  if (!isFile && item->dir == TScanTree::kTop) {
    MessageDlg(QStringLiteral("%1 is the directory sized: it does not go to the trash from here.")
                   .arg(Shown(SystemPath(tree->DirPath(TScanTree::kTop)))),
               TMsgDlgType::mtInformation, Application->Title());
    return;
  }
  std::string path = tree->DirPath(item->dir);
  int64_t bytes = dir.bytes;
  int64_t files = dir.files;
  if (isFile) {
    const TScanTree::File file = tree->FileOf(item->file);
    // The name is found by walking the directory's files until the index matches. It is appended
    // without a separator, which relies on DirPath() ending in "/".
    tree->ForEachFile(item->dir, [&](TScanTree::Index index, const TScanTree::File& f) {
      if (index == item->file) path += f.name;
    });
    bytes = TreeView1->Model().FileBytes(file);
    files = 1;
  }
  path = SystemPath(path);

  QMessageBox confirm(QMessageBox::Question, Application->Title(),
                      QStringLiteral("Move %1 to the trash? %2 bytes in %3 %4.")
                          .arg(Shown(path), Count(bytes), Count(files),
                               files == 1 ? QStringLiteral("file") : QStringLiteral("files")),
                      QMessageBox::Yes | QMessageBox::No, this);
  confirm.setObjectName(QStringLiteral("TrashConfirmation"));
  // Enter on the default button and Escape both answer No, so that a stray key moves nothing.
  confirm.setDefaultButton(QMessageBox::No);
  confirm.setEscapeButton(QMessageBox::No);
  // exec() runs an event loop of its own, so a sizing may start or kept_tree_ be replaced before
  // it returns. The test after it drops the answer then, as the indexes belong to the old tree.
  if (confirm.exec() != QMessageBox::Yes) return;
  if (sizing_ || kept_tree_ != tree) return;  // changed while asking

  const TTrashResult trashed = MoveToTrash(path);
  // The directory that held the item: the file's own directory, or the parent of a directory. It
  // is the one selected afterwards.
  const TScanTree::Index parent = isFile ? item->dir : dir.parent;
  // Only a plain failure ends here, with the tree untouched. An item that had vanished goes on,
  // because the tree is out of date then.
  if (!trashed.ok && !trashed.vanished) {
    MessageDlg(QString::fromStdString(Escaped(trashed.error, TEscapeForm::Line)), TMsgDlgType::mtError,
               Application->Title());
    return;
  }
  // What went to a trash inside the tree still counts there; an item gone
  // meanwhile leaves its directory to be read again.
  TTreeEdit edit;
  // Cuts the trash's own folder out of the item's new path. The last "/files/" counts, so
  // "/srv/files/.Trash-1000/files/a" gives "/srv/files/.Trash-1000" even though an earlier folder
  // is named files too.
  const std::string trash = trashed.ok ? trashed.trashedPath.substr(0, trashed.trashedPath.rfind("/files/")) : "";
  try {
    // The job fills `edit` through a reference and the code below reads it straight away, so
    // RunLive() must not return before the job has ended.
    RunLive(QStringLiteral("updating"), tree->DirPath(parent), [&] {
      edit = trashed.ok ? TreeAfterTrash(*tree, item->dir, item->file, trash, DirectorySizing1->Threads(), 16)
                        : RefreshDir(*tree, parent, DirectorySizing1->Threads(), 16);
    });
  } catch (const std::exception& error) {
    MessageDlg(QString::fromUtf8(Escaped(error.what(), TEscapeForm::Line)), TMsgDlgType::mtError, Application->Title());
    return;
  }
  // Nothing was moved in this case; the parent was only read again. The warning appears whether or
  // not that gave a new tree.
  if (!trashed.ok) {
    if (edit.tree != nullptr) ApplyTreeEdit(edit.tree, parent, QStringLiteral("Read again: ") + Shown(path) + QStringLiteral(" is no longer there"));
    MessageDlg(QString::fromStdString(Escaped(trashed.error, TEscapeForm::Line)), TMsgDlgType::mtWarning,
               Application->Title());
    return;
  }
  const QString done = QStringLiteral("Moved %1 to the trash").arg(Shown(path));
  if (edit.outcome == TEditOutcome::kNeedsNewRun) {
    NewRunAfterEdit(done + QStringLiteral(" (hard links counted once: sized again)"));
  } else if (edit.tree != nullptr) {
    ApplyTreeEdit(edit.tree, parent, done);
  }
}

// Works on directories only: with a file selected, the directory holding it is read again.
void TForm1::Refresh1Click(QObject* /*Sender*/) {
  if (RefusedForRun() || RefusedForOpenedScan()) return;
  const std::optional<TTreeItem> item = SelectedTreeItem();
  if (!item.has_value()) return;
  const std::shared_ptr<TScanTree> tree = kept_tree_;
  const std::string path = tree->DirPath(item->dir);
  TTreeEdit edit;
  try {
    RunLive(QStringLiteral("refreshing"), path,
            [&] { edit = RefreshDir(*tree, item->dir, DirectorySizing1->Threads(), 16); });
  } catch (const std::exception& error) {
    MessageDlg(QString::fromUtf8(Escaped(error.what(), TEscapeForm::Line)), TMsgDlgType::mtError, Application->Title());
    return;
  }
  // Taken before a tree is applied or a new run started, so that their time is not counted. 1234
  // ms shows as "1.23".
  const QString seconds = QString::number(static_cast<double>(run_clock_.elapsed()) / 1000.0, 'f', 2);
  switch (edit.outcome) {
    // No edit is applied here, so the kept tree and every view stay as they were.
    case TEditOutcome::kStopped:
      StatusText->setText(QStringLiteral("Refresh of %1 stopped - by Escape Key; the totals are those before it").arg(Shown(path)));
      break;
    case TEditOutcome::kNeedsNewRun:
      NewRunAfterEdit(QStringLiteral("Refresh of %1 (hard links counted once: sized again)").arg(Shown(path)));
      break;
    case TEditOutcome::kVanished:
      // The directory is gone, so its parent is selected instead. The parent is looked up in the
      // old tree, which the local pointer still holds.
      ApplyTreeEdit(edit.tree, tree->DirAt(item->dir).parent,
                    QStringLiteral("Refreshed in %1 s: %2 is no longer there").arg(seconds, Shown(path)));
      break;
    case TEditOutcome::kDone:
      ApplyTreeEdit(edit.tree, item->dir, QStringLiteral("Refreshed %1 in %2 s").arg(Shown(path), seconds));
      break;
  }
}

}  // namespace foldwise
