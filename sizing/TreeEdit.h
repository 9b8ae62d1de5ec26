#pragma once
// Edits of a kept tree that follow a change on the disk: an item taken
// away (moved to the trash), one directory scanned again. Each gives a new
// tree, a copy of the old with the edit made, whose lines and totals are
// what a new scan of the whole tree would give; the old tree stays as it
// was, for those still reading it.
//
// With links once, a file of several links counts at the first of its
// names a scan meets, and a kept tree holds only the names that counted:
// when the part taken away or scanned again holds such a file, what the
// rest counts can only be told by a new run (kNeedsNewRun).

#include <memory>
#include <string>

#include "ScanTree.h"

namespace foldwise {

enum class TEditOutcome {
  kDone,         // the new tree is made
  kVanished,     // the directory is gone from the disk: its parent was scanned again
  kNeedsNewRun,  // only a new run of the whole tree tells the counts (see above)
  kStopped,      // the scan was interrupted: nothing changed
};

struct TTreeEdit {
  TEditOutcome outcome = TEditOutcome::kDone;
  std::shared_ptr<TScanTree> tree;  // with kDone and kVanished
};

// The rules a tree kept by a scan was counted by: its origin's.
TCountRules RulesOf(const TScanTree& tree);

// `tree` without directory `d` (not the top), or, when `file` is not
// kNone, without that file of `d`.
TTreeEdit TreeWithout(const TScanTree& tree, TScanTree::Index d, TScanTree::Index file = TScanTree::kNone);

// `tree` after the item (directory `d`, or file `file` of it) went to the
// trash folder `trash` (the one holding files/ and info/): without it, and,
// when that trash lies in the tree where a scan enters, with the nearest
// directory around it scanned again, since what went there counts there.
TTreeEdit TreeAfterTrash(const TScanTree& tree, TScanTree::Index d, TScanTree::Index file, const std::string& trash,
                         int threads, size_t descriptorReserve = 0);

// `tree` with directory `d` scanned again by the tree's rules, on
// `threads` threads, leaving `descriptorReserve` descriptors to the rest of
// the process (as TDirectorySizing). The scan processes pending messages as
// a run does, and InterruptSizing() stops it (kStopped). For a directory
// that is no longer there, or no longer a directory, its parent is scanned
// again (kVanished); the top is scanned whatever it has become, as a new
// run would.
TTreeEdit RefreshDir(const TScanTree& tree, TScanTree::Index d, int threads, size_t descriptorReserve = 0);

}  // namespace foldwise
