#include "TreeEdit.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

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
  // Path exclusions are matched from the run's top, not from this directory.
  if (d != TScanTree::kTop) sizing.SetPlaceOffset(tree.DirPath(TScanTree::kTop).size());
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

namespace {

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// The directory of `tree` to scan again so that it holds what `trash`
// holds now: the deepest one on the way down to it, when a scan enters
// every directory between; kNone when the trash lies outside the tree, or
// where a scan does not go.
TScanTree::Index AroundTrash(const TScanTree& tree, const std::string& trash) {
  const std::string top = RealPath(tree.Origin().directory.empty() ? "." : tree.Origin().directory);
  const std::string real = RealPath(trash);
  if (top.empty() || real.empty()) return TScanTree::kNone;
  const std::string prefix = top == "/" ? top : top + "/";
  if (real.compare(0, prefix.size(), prefix) != 0) return TScanTree::kNone;
  std::string_view rest = std::string_view(real).substr(prefix.size());
  TScanTree::Index at = TScanTree::kTop;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    TScanTree::Index next = TScanTree::kNone;
    for (TScanTree::Index c = tree.DirAt(at).firstChild; c != TScanTree::kNone; c = tree.DirAt(c).nextSibling)
      if (tree.DirName(c) == name) next = c;
    if (next == TScanTree::kNone) {
      // Not in the tree: a hidden one a scan passes over, or one made since.
      if (name[0] == '.' && !tree.Origin().options.hiddenDirs) return TScanTree::kNone;
      return at;
    }
    const TScanTree::Dir& dir = tree.DirAt(next);
    if (LeftOutState(dir.state) || (dir.flags & TScanTree::kNotEntered) != 0) return TScanTree::kNone;
    at = next;
  }
  return at;
}

}  // namespace

TTreeEdit TreeAfterTrash(const TScanTree& tree, TScanTree::Index d, TScanTree::Index file, const std::string& trash,
                         int threads, size_t descriptorReserve) {
  TTreeEdit edit = TreeWithout(tree, d, file);
  if (edit.outcome != TEditOutcome::kDone) return edit;
  const TScanTree::Index around = AroundTrash(*edit.tree, trash);
  if (around == TScanTree::kNone) return edit;
  TTreeEdit again = RefreshDir(*edit.tree, around, threads, descriptorReserve);
  // Stopped: the tree without the item still holds, short of the trash's new content.
  if (again.outcome == TEditOutcome::kStopped) return edit;
  if (again.outcome == TEditOutcome::kVanished) again.outcome = TEditOutcome::kDone;
  return again;
}

}  // namespace foldwise
