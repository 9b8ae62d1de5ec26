#include "TreeEdit.h"

#include <sys/stat.h>

#include <cerrno>

#include "DirectorySizing.h"

namespace foldwise {

TCountRules RulesOf(const TScanTree& tree) {
  const TTreeOrigin& origin = tree.Origin();
  return TCountRules{origin.fileSpecs, AttributeMask(TFileType::FromBits(origin.fileTypeBits)), origin.options};
}

TTreeEdit TreeWithout(const TScanTree& tree, TScanTree::Index d, TScanTree::Index file) {
  TTreeEdit edit;
  const bool linked = file == TScanTree::kNone ? tree.HoldsLinkedFiles(d) : tree.FileOf(file).links > 1;
  if (tree.Origin().options.linksOnce && linked) {
    edit.outcome = TEditOutcome::kNeedsNewRun;
    return edit;
  }
  std::unique_ptr<TScanTree> copy = tree.Clone();
  if (file == TScanTree::kNone) {
    copy->RemoveDir(d);
  } else {
    copy->RemoveFile(d, file, RulesOf(tree));
  }
  edit.tree = std::move(copy);
  return edit;
}

TTreeEdit RefreshDir(const TScanTree& tree, TScanTree::Index d, int threads, size_t descriptorReserve) {
  const TTreeOrigin& origin = tree.Origin();
  // The top as it was typed, so that it is opened as the run opened it.
  std::string path = origin.directory;
  if (d != TScanTree::kTop) {
    path = tree.DirPath(d);
    path.pop_back();
    // Below the top, a scan enters only a directory, never a link to one.
    struct stat st;
    // Gone, or something else in its place (which may count as a file):
    // its parent is scanned again instead.
    if (lstat(path.c_str(), &st) != 0 ? errno == ENOENT || errno == ENOTDIR : !S_ISDIR(st.st_mode)) {
      TTreeEdit gone = RefreshDir(tree, tree.DirAt(d).parent, threads, descriptorReserve);
      if (gone.outcome == TEditOutcome::kDone) gone.outcome = TEditOutcome::kVanished;
      return gone;
    }
  }
  TDirectorySizing sizing;
  sizing.SetDirectory(path);
  sizing.SetFileSpecs(origin.fileSpecs);
  sizing.SetFileType(TFileType::FromBits(origin.fileTypeBits));
  sizing.SetCountOptions(origin.options);
  sizing.SetLevelsToShow(-1);  // one line: the lines come from the tree
  sizing.SetThreads(threads);
  sizing.SetDescriptorReserve(descriptorReserve);
  sizing.SetKeepTree(true);
  sizing.SetStartSizing(true);
  TTreeEdit edit;
  const std::shared_ptr<TScanTree>& sub = sizing.Tree();
  if (sub == nullptr) {
    edit.outcome = TEditOutcome::kStopped;
    return edit;
  }
  const bool linksOnce = origin.options.linksOnce;
  // With one file system, a directory now on another device than the top
  // (a file system mounted on it since) is left out by a new run.
  const bool ownDevice = d != TScanTree::kTop && sub->DirAt(TScanTree::kTop).state != TDirState::Unreadable &&
                         sub->DeviceOf(TScanTree::kTop) != tree.DeviceOf(TScanTree::kTop);
  if ((linksOnce && (tree.HoldsLinkedFiles(d) || sub->HoldsLinkedFiles(TScanTree::kTop))) ||
      (origin.options.oneFileSystem && ownDevice)) {
    edit.outcome = TEditOutcome::kNeedsNewRun;
    return edit;
  }
  std::unique_ptr<TScanTree> copy = tree.Clone();
  copy->Graft(d, *sub);
  edit.tree = std::move(copy);
  return edit;
}

}  // namespace foldwise
