/*
 * Keeps a scanned directory tree in flat arrays: directories refer to each other by index (parent,
 * first child, next sibling), the files of one directory form one run of records, and names lie
 * NUL-terminated in large blocks. The builder fills the tree depth first with a stack of open
 * directories, and closing one adds its totals to its parent. Edits change a finished tree in
 * place and then correct the totals of the directories above. Values too large for a file record,
 * hard link identities and device changes live in side tables keyed by index, which must move
 * along with the records. The walks at the end count the tree again by other rules or list it,
 * using explicit stacks instead of recursion.
 */
#include "ScanTree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "DirSearch.h"
#include "Exceptions.h"

namespace foldwise {

namespace {

// Indexes have to stay clear of kNone, which ends the parent and sibling chains. Additions are
// refused once an array has this many entries, so the largest index given out is kNone - 2.
constexpr size_t kMostEntries = TScanTree::kNone - 1;

[[noreturn]] void TooMany() {
  throw Exception("Too many entries to keep: a kept tree holds at most " + std::to_string(kMostEntries) +
                  " directories and as many files");
}

void AddTo(int64_t& total, int64_t amount) { AddCapped(total, amount); }

}  // namespace

// Climbs from the directory to the top, then joins the names in reverse. The result ends in a
// slash, and a top name that has one already gets no second: "/" with child "a" gives "/a/",
// "/srv" gives "/srv/a/".
std::string TScanTree::DirPath(Index d) const {
  std::vector<Index> chain;
  for (Index at = d; at != kTop; at = dirs_[at].parent) chain.push_back(at);
  std::string path(DirName(kTop));
  if (path.empty() || path.back() != '/') path += '/';
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += DirName(*it);
    path += '/';
  }
  return path;
}

// A device is stored for the top and for directories flagged as having their own; the others take
// that of the nearest such directory above, so the search climbs until it meets one.
uint64_t TScanTree::DeviceOf(Index d) const {
  for (Index at = d;; at = dirs_[at].parent) {
    if (at == kTop) return top_device_;
    if ((dirs_[at].flags & kOwnDevice) != 0) {
      // Device 0 is the lowest second value, so this finds the entry of the directory whatever
      // device it holds. It relies on devices_ being sorted by directory index.
      const auto it = std::lower_bound(devices_.begin(), devices_.end(), std::make_pair(at, uint64_t{0}));
      if (it != devices_.end() && it->first == at) return it->second;
    }
  }
}

// The record holds no name, so the caller, who walks the names alongside the records, passes it
// in. Block count and time come from wide_ when the kWide flag is set, and the link fields are
// filled in just for records flagged kLinked.
TScanTree::File TScanTree::FileOf(Index fileIndex, std::string_view name) const {
  const FileRecord& r = files_[fileIndex];
  File f;
  f.name = name;
  f.size = r.size;
  if ((r.blocksAndFlags & kWide) != 0) {
    const Wide& w = wide_.at(fileIndex);
    f.blocks = w.blocks;
    f.mtime = w.mtime;
  } else {
    f.blocks = r.blocksAndFlags & kBlocksMask;
    f.mtime = r.mtime;
  }
  f.counted = (r.blocksAndFlags & kUncounted) == 0;
  if ((r.blocksAndFlags & kLinked) != 0) {
    const auto it = std::lower_bound(links_.begin(), links_.end(), fileIndex,
                                     [](const Link& l, Index i) { return l.file < i; });
    if (it != links_.end() && it->file == fileIndex) {
      f.links = it->links;
      f.device = it->device;
      f.inode = it->inode;
    }
  }
  return f;
}

// An estimate: the vectors count with their capacity, the name blocks in full even where partly
// used, and wide_ by its entries with a fixed addition for each.
size_t TScanTree::AllocatedBytes() const {
  return dirs_.AllocatedBytes() + files_.AllocatedBytes() + name_blocks_.size() * kNameBlock +
         name_blocks_.capacity() * sizeof(void*) + wide_.size() * (sizeof(Wide) + 32) +
         links_.capacity() * sizeof(Link) + devices_.capacity() * sizeof(devices_[0]);
}

// Returns a position that runs through all blocks: block number times kNameBlock, plus the offset
// inside. A name is kept whole within one block, so a plain pointer can read it. With blocks of
// 100 bytes and name_end_ at 95, a name of 7 bytes needs 8: byte 95 becomes the end mark, the name
// goes to 100 and name_end_ becomes 108.
uint64_t TScanTree::AddName(std::string_view name) {
  if (name.size() + 1 > kNameBlock) throw Exception("A name of " + std::to_string(name.size()) + " bytes is too long to keep");
  uint64_t at = name_end_;
  // A new block when the last is full to its end, or the name does not fit.
  if (at / kNameBlock == name_blocks_.size() || at % kNameBlock + name.size() + 1 > kNameBlock) {
    // An empty name marks the rest of the block as unused.
    if (!name_blocks_.empty() && at % kNameBlock != 0) name_blocks_.back()[at % kNameBlock] = '\0';
    name_blocks_.push_back(std::make_unique_for_overwrite<char[]>(kNameBlock));
    at = (name_blocks_.size() - 1) * kNameBlock;
  }
  char* p = name_blocks_.back().get() + at % kNameBlock;
  std::memcpy(p, name.data(), name.size());
  p[name.size()] = '\0';
  name_end_ = at + name.size() + 1;
  return at;
}


// Appends the record without checking the entry limit; StoreFile and Graft do that before they
// call. As indexes grow with each call, appending to links_ keeps it sorted for the binary
// searches.
TScanTree::Index TScanTree::PushFile(const File& file) {
  const Index index = static_cast<Index>(files_.size());
  FileRecord r{};
  r.size = file.size;
  // The compact form takes block counts from 0 to kBlocksMask and times that fit 32 unsigned bits.
  // A negative time, or a block count that would run into the flag bits, sends both values to
  // wide_.
  if (file.blocks >= 0 && file.blocks <= kBlocksMask && file.mtime >= 0 &&
      file.mtime <= std::numeric_limits<uint32_t>::max()) {
    r.blocksAndFlags = static_cast<uint32_t>(file.blocks);
    r.mtime = static_cast<uint32_t>(file.mtime);
  } else {
    r.blocksAndFlags = kWide;
    wide_.emplace(index, Wide{file.blocks, file.mtime});
  }
  if (!file.counted) r.blocksAndFlags |= kUncounted;
  if (file.links > 1) {
    r.blocksAndFlags |= kLinked;
    links_.push_back({index, file.links, file.device, file.inode});
  }
  files_.push_back(r);
  return index;
}

// ---------------------------------------------------------------------------
// Edits

namespace {

template <typename T, size_t kBits>
void CopyChunks(const TChunkedArray<T, kBits>& from, TChunkedArray<T, kBits>& to) {
  for (size_t i = 0; i < from.size(); ++i) to.push_back(from[i]);
}

}  // namespace

// A deep copy in which each index and name position stays the same, so references held in the
// records need no translation.
std::unique_ptr<TScanTree> TScanTree::Clone() const {
  auto copy = std::make_unique<TScanTree>();
  copy->origin_ = origin_;
  CopyChunks(dirs_, copy->dirs_);
  CopyChunks(files_, copy->files_);
  copy->name_blocks_.reserve(name_blocks_.size());
  for (size_t b = 0; b < name_blocks_.size(); ++b) {
    copy->name_blocks_.push_back(std::make_unique_for_overwrite<char[]>(kNameBlock));
    // Only what is in use: the last block up to the next free place.
    const size_t used = b + 1 < name_blocks_.size() ? kNameBlock : name_end_ - b * kNameBlock;
    // The bytes after name_end_ were allocated without being initialised, so they are left out.
    // When the last block is exactly full, the size comes to a whole kNameBlock.
    std::memcpy(copy->name_blocks_.back().get(), name_blocks_[b].get(), used);
  }
  copy->name_end_ = name_end_;
  copy->wide_ = wide_;
  copy->links_ = links_;
  copy->devices_ = devices_;
  copy->top_device_ = top_device_;
  return copy;
}

// Tells whether a file with more than one link lies in the directory or below it, whether or not
// the rules counted it.
bool TScanTree::HoldsLinkedFiles(Index d) const {
  std::vector<Index> stack{d};
  while (!stack.empty()) {
    const Dir& dir = dirs_[stack.back()];
    // `dir` refers into dirs_, not into the stack, so it outlives this pop.
    stack.pop_back();
    for (uint32_t k = 0; k < dir.fileCount; ++k)
      if ((files_[dir.firstFile + k].blocksAndFlags & kLinked) != 0) return true;
    for (Index c = dir.firstChild; c != kNone; c = dirs_[c].nextSibling) stack.push_back(c);
  }
  return false;
}

// Counts the directory's own files afresh, but just those whose counted flag is set. That flag
// carries over what a single directory cannot tell, such as a link already counted under a name
// elsewhere. A file matched by two specifications adds its size twice, as in WalkCounted, except a
// linked one when links count once.
void TScanTree::CountOwn(Index d, const TCountRules& rules, int64_t& bytes, int64_t& files, int64_t& blocks) const {
  bytes = files = blocks = 0;
  const bool countHidden = (rules.mask & faHidden) != 0;
  const TCountOptions& options = rules.options;
  std::unordered_set<std::pair<uint64_t, uint64_t>, decltype([](const std::pair<uint64_t, uint64_t>& id) {
                       return std::hash<uint64_t>()(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
                     })>
      linked;
  for (const std::string& text : SplitFileSpecs(rules.fileSpecs)) {
    const TNamePattern spec(text);
    ForEachFile(d, [&](Index, const File& file) {
      if (!file.counted) return;
      if (!file.name.empty() && file.name[0] == '.' && !countHidden) return;
      if (!spec.Matches(file.name)) return;
      if (options.FiltersAge() && !options.CountsTime(file.mtime)) return;
      // This test comes last because it marks the inode as seen: a name that the other rules drop
      // must not use up the count of a name that passes them.
      if (options.linksOnce && file.links > 1 && !linked.emplace(file.device, file.inode).second) return;
      AddTo(bytes, options.Bytes(file.size, file.blocks));
      AddTo(blocks, file.blocks);
      AddTo(files, 1);
    });
  }
}

int64_t TScanTree::OwnNewest(Index d) const {
  int64_t newest = kNoTime;
  ForEachFile(d, [&](Index, const File& file) {
    if (file.counted) newest = std::max(newest, file.mtime);
  });
  return newest;
}

// Adds differences, which may be negative, to the directories above `d`; `d` itself is left as it
// is and must be up to date already. The newest time cannot be corrected by a difference, so it is
// found again from the own files and the children. If a child with 900 goes, and 700 and 500
// remain, the parent drops to 700. Going upwards, each level reads children that are already
// right.
void TScanTree::PatchAbove(Index d, int64_t bytes, int64_t files, int64_t blocks) {
  for (Index a = dirs_[d].parent; a != kNone; a = dirs_[a].parent) {
    Dir& dir = dirs_[a];
    dir.bytes += bytes;
    dir.files += files;
    dir.blocks += blocks;
    int64_t newest = dir.ownFiles > 0 ? OwnNewest(a) : kNoTime;
    for (Index c = dir.firstChild; c != kNone; c = dirs_[c].nextSibling) newest = std::max(newest, dirs_[c].newest);
    dir.newest = newest;
  }
}

// Unlinks the directory from its siblings; the records and names stay in the arrays, so all other
// indexes keep their meaning and no memory is released. A second removal of the same directory
// throws in the sibling search, before any total changes.
void TScanTree::RemoveDir(Index d) {
  if (d == kTop || d >= dirs_.size()) throw Exception("Only a directory below the top can be taken out of a kept tree");
  Dir& dir = dirs_[d];
  Dir& parent = dirs_[dir.parent];
  if (parent.firstChild == d) {
    parent.firstChild = dir.nextSibling;
  } else {
    Index before = parent.firstChild;
    while (before != kNone && dirs_[before].nextSibling != d) before = dirs_[before].nextSibling;
    if (before == kNone) throw Exception("A directory is not among its parent's");
    dirs_[before].nextSibling = dir.nextSibling;
  }
  // The parent index is kept because PatchAbove starts from it. The unlinking has to come first,
  // or the newest time of the removed directory would still be read among the parent's children.
  dir.nextSibling = kNone;
  // It now lies outside the tree: nothing walks into it, nor up from it.
  PatchAbove(d, -dir.bytes, -dir.files, -dir.blocks);
}

// Closes the gap in the names, the records and the side tables, so the indexes of later files in
// this directory drop by one while those of other directories stay. `rules` must be those the tree
// was counted by, since the new own counts are compared with the stored ones.
void TScanTree::RemoveFile(Index d, Index fileIndex, const TCountRules& rules) {
  Dir& dir = dirs_[d];
  // The first test keeps the unsigned subtraction in the second from wrapping round.
  if (fileIndex < dir.firstFile || fileIndex - dir.firstFile >= dir.fileCount)
    throw Exception("A file is not among its directory's");
  const uint32_t k = fileIndex - dir.firstFile;
  // Where each name lies.
  std::vector<uint64_t> at;
  // The positions are gathered before anything moves, because the moves overwrite the terminators
  // by which this walk finds the next name. An empty name is the end mark of a block, so the walk
  // goes on in the next one.
  at.reserve(dir.fileCount);
  for (uint64_t p = dir.fileNames; at.size() < dir.fileCount;) {
    if (NameAt(p).empty()) p = NextBlock(p);
    at.push_back(p);
    p += NameAt(p).size() + 1;
  }
  // The names after it move down in its place, each where the next one
  // fits, never past where it was: each block keeps its empty end mark.
  uint64_t to = at[k];
  for (uint32_t i = k + 1; i < dir.fileCount; ++i) {
    const size_t size = NameAt(at[i]).size() + 1;
    if (to % kNameBlock + size > kNameBlock) {
      *NamePointer(to) = '\0';
      to = NextBlock(to);
    }
    // Old and new place may overlap, hence memmove. With "ab", "cde" and "f" at 10, 13 and 17,
    // removing "ab" puts "cde" at 10 to 13, over its own first byte, and then "f" at 14.
    std::memmove(NamePointer(to), NamePointer(at[i]), size);
    to += size;
  }
  // The records after it move down one, with what the side tables hold of them.
  const Index last = dir.firstFile + dir.fileCount - 1;
  // The entry has to go first: the record that moves into this index may bring a wide entry of its
  // own, and inserting under a key still present would leave the old values in place.
  if ((files_[fileIndex].blocksAndFlags & kWide) != 0) wide_.erase(fileIndex);
  for (Index i = fileIndex; i < last; ++i) {
    files_[i] = files_[i + 1];
    if ((files_[i].blocksAndFlags & kWide) != 0) {
      // Going upwards, key i is free by now: its entry was erased or has moved down a step
      // earlier. If 5 is removed and 6 and 7 are wide, 6 becomes 5 and then 7 becomes 6.
      auto node = wide_.extract(i + 1);
      node.key() = i;
      wide_.insert(std::move(node));
    }
  }
  const auto link = std::lower_bound(links_.begin(), links_.end(), fileIndex,
                                     [](const Link& l, Index i) { return l.file < i; });
  auto from = link;
  if (from != links_.end() && from->file == fileIndex) from = links_.erase(from);
  // Lowering each later index of this directory by one keeps links_ sorted. Entries beyond `last`
  // belong to other directories and stay.
  for (; from != links_.end() && from->file <= last; ++from) --from->file;
  // The count has to drop before the recount, or the leftover record in the last place would be
  // counted too.
  --dir.fileCount;
  // Its own counts again, and the difference above.
  int64_t bytes, files, blocks;
  CountOwn(d, rules, bytes, files, blocks);
  // The subtree totals also contain the subdirectories, so they get the difference instead of the
  // new own value: own bytes going from 700 to 500 give -200 here and in each directory above.
  const int64_t db = bytes - dir.ownBytes, df = files - dir.ownFiles, dk = blocks - dir.ownBlocks;
  dir.ownBytes = bytes;
  dir.ownFiles = files;
  dir.ownBlocks = blocks;
  dir.bytes += db;
  dir.files += df;
  dir.blocks += dk;
  int64_t newest = OwnNewest(d);
  for (Index c = dir.firstChild; c != kNone; c = dirs_[c].nextSibling) newest = std::max(newest, dirs_[c].newest);
  dir.newest = newest;
  PatchAbove(d, db, df, dk);
}

// Changes the flag and the table together, as DeviceOf needs both. Inserting at the position found
// keeps devices_ sorted, and repeating a call changes nothing.
void TScanTree::SetDevice(Index d, bool own, uint64_t device) {
  const auto it = std::lower_bound(devices_.begin(), devices_.end(), std::make_pair(d, uint64_t{0}));
  const bool listed = it != devices_.end() && it->first == d;
  if (own) {
    dirs_[d].flags |= kOwnDevice;
    if (listed) {
      it->second = device;
    } else {
      devices_.insert(it, {d, device});
    }
  } else {
    dirs_[d].flags &= static_cast<uint8_t>(~kOwnDevice);
    if (listed) devices_.erase(it);
  }
}

// Replaces what `d` holds with the contents of `sub`, while `d` keeps its index, name and place
// among its siblings. The former subdirectories and files of `d` stay in the arrays but are no
// longer reached. The limits are checked before the first change.
void TScanTree::Graft(Index d, const TScanTree& sub) {
  if (sub.Empty() || d >= dirs_.size()) throw Exception("Nothing to graft into a kept tree");
  if (dirs_.size() + sub.DirCount() >= kMostEntries || files_.size() + sub.FileCount() >= kMostEntries) TooMany();
  // A copy, because the first round of the loop overwrites dirs_[d] while its old links and totals
  // are still needed.
  const Dir old = dirs_[d];
  // Sub's directories below its top come last here, in their order.
  const Index base = static_cast<Index>(dirs_.size()) - 1;
  // Sub's top becomes `d` and the rest is appended in order. With 10 directories here, base is 9,
  // so sub's 1 becomes 10 and its 2 becomes 11, just where push_back puts them; links to
  // directories not yet copied are therefore right in advance.
  const auto mapped = [&](Index s) { return s == kNone ? kNone : s == kTop ? d : base + s; };
  for (Index s = 0; s < sub.DirCount(); ++s) {
    const Dir& from = sub.dirs_[s];
    Dir dir = from;
    dir.parent = s == kTop ? old.parent : mapped(from.parent);
    dir.firstChild = mapped(from.firstChild);
    dir.nextSibling = s == kTop ? old.nextSibling : mapped(from.nextSibling);
    dir.name = s == kTop ? old.name : AddName(sub.DirName(s));
    dir.fileCount = 0;
    dir.firstFile = static_cast<Index>(files_.size());
    dir.fileNames = name_end_;
    sub.ForEachFile(s, [&](Index fileIndex, const File& file) {
      const uint64_t name = AddName(file.name);
      if (dir.fileCount++ == 0) dir.fileNames = name;
      PushFile(file);
      (void)fileIndex;
    });
    if (s == kTop) {
      dirs_[d] = dir;
      if (d != kTop) {
        // An unreadable top tells no device: its parent's, as a scan takes it.
        const uint64_t parentDevice = DeviceOf(old.parent);
        const uint64_t device = from.state == TDirState::Unreadable ? parentDevice : sub.top_device_;
        // The flags copied from sub's top say nothing about the new parent, so the flag is set or
        // cleared by comparing devices here.
        SetDevice(d, device != parentDevice, device);
      } else {
        top_device_ = sub.top_device_;
      }
    } else {
      // Cleared at first because SetDevice writes to the record by index, which exists only after
      // the push, and enters the device in this tree's table as well.
      dir.flags &= static_cast<uint8_t>(~kOwnDevice);
      dirs_.push_back(dir);
      if ((from.flags & kOwnDevice) != 0) SetDevice(mapped(s), true, sub.DeviceOf(s));
    }
  }
  const Dir& now = dirs_[d];
  PatchAbove(d, now.bytes - old.bytes, now.files - old.files, now.blocks - old.blocks);
}

// ---------------------------------------------------------------------------

TScanTreeBuilder::TScanTreeBuilder(TScanTree& tree, bool bufferFiles) : tree_(tree), buffer_files_(bufferFiles) {}

// Appends a directory and links it below the innermost open one, without opening it. The file
// positions set here are provisional; the first stored file replaces them. A NUL in the name is
// refused because it would end the stored name early.
TScanTree::Index TScanTreeBuilder::NewDir(std::string_view name, uint64_t device) {
  if (tree_.dirs_.size() >= kMostEntries) TooMany();
  if (name.find('\0') != std::string_view::npos) throw Exception("A name holds a NUL byte");
  const Index index = static_cast<Index>(tree_.dirs_.size());
  TScanTree::Dir dir;
  dir.name = tree_.AddName(name);
  dir.fileNames = tree_.name_end_;
  dir.firstFile = static_cast<Index>(tree_.files_.size());
  if (open_.empty()) {
    if (!tree_.Empty()) throw Exception("A kept tree has one top directory");
    tree_.top_device_ = device;
  } else {
    Open& parent = open_.back();
    dir.parent = parent.dir;
    if (device != parent.device) {
      dir.flags |= TScanTree::kOwnDevice;
      // The new index is higher than all before it, so appending keeps devices_ sorted.
      tree_.devices_.emplace_back(index, device);
    }
    if (parent.lastChild == TScanTree::kNone)
      tree_.dirs_[parent.dir].firstChild = index;
    else
      tree_.dirs_[parent.lastChild].nextSibling = index;
    // Remembering the last child makes each append a single link and keeps the children in the
    // order they were added.
    parent.lastChild = index;
  }
  tree_.dirs_.push_back(dir);
  return index;
}

// Appends the other's steps and leaves it empty. Steps and names are joined in the same order,
// since ReplayOn finds each name by adding up the lengths before it.
void TScanTreeSteps::TakeFrom(TScanTreeSteps& other) {
  if (steps_.empty()) {
    steps_.swap(other.steps_);
    names_.swap(other.names_);
  } else {
    steps_.insert(steps_.end(), other.steps_.begin(), other.steps_.end());
    names_ += other.names_;
  }
  other.Clear();
}

void TScanTreeSteps::Clear() {
  steps_.clear();
  names_.clear();
}

// Repeats the recorded calls on another builder, then empties the list. Names lie end to end
// without separators: lengths 3 and 3 over "srcdoc" give "src" and "doc". Files themselves are not
// among the steps, just their counts.
void TScanTreeSteps::ReplayOn(TScanTreeBuilder& builder) {
  size_t at = 0;
  for (const Step& step : steps_) {
    switch (step.kind) {
      case Kind::Begin:
        builder.BeginDir(std::string_view(names_).substr(at, step.nameLength), step.device);
        at += step.nameLength;
        break;
      case Kind::State: builder.SetState(step.state); break;
      case Kind::Partly: builder.MarkPartlyUnreadable(); break;
      case Kind::Count: builder.Count(step.bytes, step.blocks, step.files, step.newest); break;
      case Kind::LeftOut:
        builder.AddLeftOut(std::string_view(names_).substr(at, step.nameLength), step.state, step.device);
        at += step.nameLength;
        break;
      case Kind::End: builder.EndDir(); break;
    }
  }
  Clear();
}

// Makes the totals of directories still open readable in the middle of a build. Until EndDir,
// their subtree totals lack their own files and any open child. If the inner one has 5 bytes of
// its own, and the outer 10 of its own and 100 from closed children, they show 5 and 115.
// TakeBackOpenCounts must run before building goes on, or EndDir would add the same amounts again.
void TScanTreeBuilder::ShowOpenCounts() {
  TakeBackOpenCounts();
  // Innermost first, each adding what its open child holds so far.
  const TScanTree::Dir* inner = nullptr;
  for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
    TScanTree::Dir& dir = tree_.dirs_[open->dir];
    held_.push_back({open->dir, dir.bytes, dir.files, dir.blocks, dir.newest});
    AddTo(dir.bytes, dir.ownBytes);
    AddTo(dir.files, dir.ownFiles);
    AddTo(dir.blocks, dir.ownBlocks);
    if (inner != nullptr) {
      AddTo(dir.bytes, inner->bytes);
      AddTo(dir.files, inner->files);
      AddTo(dir.blocks, inner->blocks);
      dir.newest = std::max(dir.newest, inner->newest);
    }
    inner = &dir;
  }
}

// Puts the saved values back, as a newest time cannot be subtracted out again. Changes made to
// these four fields since ShowOpenCounts are lost; with nothing held, this does nothing.
void TScanTreeBuilder::TakeBackOpenCounts() {
  for (const Held& h : held_) {
    TScanTree::Dir& dir = tree_.dirs_[h.dir];
    dir.bytes = h.bytes;
    dir.files = h.files;
    dir.blocks = h.blocks;
    dir.newest = h.newest;
  }
  held_.clear();
}

// Turns the counts gathered so far into one step, so that many calls of Count replay as one. It
// has to run before a step that begins, leaves out or ends a directory, to keep the counts with
// the directory they were made for.
void TScanTreeBuilder::RecordCounts() {
  if (counted_.files == 0 && counted_.bytes == 0 && counted_.blocks == 0) return;
  steps_->steps_.push_back(counted_);
  counted_ = TScanTreeSteps::Step{TScanTreeSteps::Kind::Count};
}

TScanTree::Index TScanTreeBuilder::BeginDir(std::string_view name, uint64_t device) {
  if (steps_ != nullptr) {
    RecordCounts();
    steps_->steps_.push_back({TScanTreeSteps::Kind::Begin, TDirState::Read, static_cast<uint32_t>(name.size()), device});
    steps_->names_ += name;
  }
  const Index index = NewDir(name, device);
  Open open;
  open.dir = index;
  open.device = device;
  open_.push_back(std::move(open));
  return index;
}

// Needs an open directory. The pending counts are not recorded first: they belong to the same
// directory, so their order against this step makes no difference.
void TScanTreeBuilder::SetState(TDirState state) {
  if (steps_ != nullptr) steps_->steps_.push_back({TScanTreeSteps::Kind::State, state});
  tree_.dirs_[open_.back().dir].state = state;
}

void TScanTreeBuilder::MarkPartlyUnreadable() {
  if (steps_ != nullptr) steps_->steps_.push_back({TScanTreeSteps::Kind::Partly});
  tree_.dirs_[open_.back().dir].flags |= TScanTree::kPartlyUnreadable;
}

// Adds a directory that is not opened, so it gets no files or counts and needs no EndDir. Another
// directory must be open to hold it.
void TScanTreeBuilder::AddLeftOut(std::string_view name, TDirState why, uint64_t device) {
  if (steps_ != nullptr) {
    RecordCounts();
    steps_->steps_.push_back({TScanTreeSteps::Kind::LeftOut, why, static_cast<uint32_t>(name.size()), device});
    steps_->names_ += name;
  }
  const Index index = NewDir(name, device);
  tree_.dirs_[index].state = why;
  open_.back().lastChild = index;
}

// Stores the file but adds nothing to the totals; that is Count's work. Without buffering, all
// files of a directory must come before its first subdirectory, since records and names have to
// form an unbroken run. With buffering they wait in the open directory until EndDir and may come
// in between.
void TScanTreeBuilder::AddFile(const TScanTree::File& file) {
  if (file.name.find('\0') != std::string_view::npos) throw Exception("A name holds a NUL byte");
  Open& current = open_.back();
  if (buffer_files_) {
    TScanTree::File kept = file;
    // The name is dropped from the copy and its bytes are kept in `names`, so nothing depends on
    // the caller's text after the call.
    kept.name = {};
    current.files.push_back(kept);
    current.names.append(file.name);
    current.names += '\0';
    return;
  }
  StoreFile(file, file.name);
}

void TScanTreeBuilder::StoreFile(const TScanTree::File& file, std::string_view name) {
  if (tree_.files_.size() >= kMostEntries) TooMany();
  TScanTree::Dir& dir = tree_.dirs_[open_.back().dir];
  const uint64_t at = tree_.AddName(name);
  // The first file fixes where the directory's runs of names and records start; later ones are
  // found by counting on from there.
  if (dir.fileCount == 0) {
    dir.fileNames = at;
    dir.firstFile = static_cast<Index>(tree_.files_.size());
  }
  ++dir.fileCount;
  tree_.PushFile(file);
}

void TScanTreeBuilder::Count(int64_t bytes, int64_t blocks, int64_t files, int64_t mtime) {
  if (steps_ != nullptr) {
    AddTo(counted_.bytes, bytes);
    AddTo(counted_.blocks, blocks);
    AddTo(counted_.files, files);
    // A count without files brings no time, so `mtime` is ignored then.
    if (files > 0) counted_.newest = std::max(counted_.newest, mtime);
  }
  TScanTree::Dir& dir = tree_.dirs_[open_.back().dir];
  AddTo(dir.ownBytes, bytes);
  AddTo(dir.ownBlocks, blocks);
  AddTo(dir.ownFiles, files);
  if (files > 0) dir.newest = std::max(dir.newest, mtime);
}

// Closes the innermost directory. Buffered files are stored first, while it is still on the stack,
// because StoreFile adds to the innermost open directory. Its subtree totals hold the closed
// children by now, so adding its own counts completes them, and the sum then goes to the parent.
void TScanTreeBuilder::EndDir() {
  if (steps_ != nullptr) {
    RecordCounts();
    steps_->steps_.push_back({TScanTreeSteps::Kind::End});
  }
  Open& current = open_.back();
  if (buffer_files_ && !current.files.empty()) {
    size_t at = 0;
    for (const TScanTree::File& file : current.files) {
      // The view ends at the NUL that AddFile put after each name, which also gives the step to
      // the next one.
      const std::string_view name(current.names.data() + at);
      StoreFile(file, name);
      at += name.size() + 1;
    }
  }
  TScanTree::Dir& dir = tree_.dirs_[current.dir];
  AddTo(dir.bytes, dir.ownBytes);
  AddTo(dir.blocks, dir.ownBlocks);
  AddTo(dir.files, dir.ownFiles);
  // Copied because `current` refers to the stack entry that is about to be popped.
  const Index done = current.dir;
  open_.pop_back();
  if (!open_.empty()) {
    const TScanTree::Dir& child = tree_.dirs_[done];
    TScanTree::Dir& parent = tree_.dirs_[open_.back().dir];
    AddTo(parent.bytes, child.bytes);
    AddTo(parent.blocks, child.blocks);
    AddTo(parent.files, child.files);
    parent.newest = std::max(parent.newest, child.newest);
  }
}

// ---------------------------------------------------------------------------

namespace {

bool Hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

}  // namespace

namespace {

// Walks `tree` as a scan by `rules` would count it, depth first in the
// scan's order: a directory's files before its subdirectories, each
// specification in turn over the directory's files, so that with links
// once the same name counts. Calls begin(dir, entered, path), then
// count(dir, file, bytes, first) for every count of a file of a directory
// entered (`first`: the first count of that entry; a further one comes from
// a further specification), then end(dir, entered) once its subdirectories
// are done. Directories not entered, and those below them, get begin and
// end with `entered` false. `path` is the directory's path as its lines show
// it, built only when `withPaths`.
template <bool withPaths, typename Begin, typename Count, typename End>
void WalkCounted(const TScanTree& tree, const TCountRules& rules, Begin&& begin, Count&& count, End&& end) {
  if (tree.Empty()) return;
  std::vector<TNamePattern> specs;
  for (const std::string& spec : SplitFileSpecs(rules.fileSpecs)) specs.emplace_back(spec);
  const bool countHidden = (rules.mask & faHidden) != 0;
  const TCountOptions& options = rules.options;
  struct IdHash {
    // Multiplying by an odd number keeps different inodes apart in 64 bits. Pairs that still share
    // a hash do no harm, as the set compares the whole pair.
    size_t operator()(const std::pair<uint64_t, uint64_t>& id) const {
      return std::hash<uint64_t>()(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
    }
  };
  // One set for the whole walk, so of several names of an inode the first that passes in walking
  // order is counted, whichever directory it lies in.
  std::unordered_set<std::pair<uint64_t, uint64_t>, IdHash> linked;
  std::vector<bool> counted;  // with several specifications: the entries counted so far
  std::string path;
  struct Step {
    TScanTree::Index dir;
    bool entered;
    bool done;
    size_t mark;  // the path's length before its name
  };
  std::vector<Step> stack{{TScanTree::kTop, true, false, 0}};
  std::vector<Step> children;
  while (!stack.empty()) {
    Step& step = stack.back();
    const TScanTree::Dir& dir = tree.DirAt(step.dir);
    if (step.done) {
      end(step.dir, step.entered);
      if constexpr (withPaths) path.resize(step.mark);
      stack.pop_back();
      continue;
    }
    // Each directory is met twice: now to begin it, and again, once its children are gone from the
    // stack, to end it. All changes to `step` come before the children are pushed, since that may
    // move the stack's storage.
    step.done = true;
    const TScanTree::Index index = step.dir;
    const bool entered = step.entered;
    if constexpr (withPaths) {
      step.mark = path.size();
      if (index == TScanTree::kTop) {
        path = tree.DirPath(TScanTree::kTop);
      } else {
        path += tree.DirName(index);
        path += '/';
      }
    }
    begin(index, entered, std::string_view(path));
    if (entered && !LeftOutState(dir.state)) {
      if (specs.size() > 1) counted.assign(dir.fileCount, false);
      for (const TNamePattern& spec : specs) {
        tree.ForEachFile(index, [&](TScanTree::Index fileIndex, const TScanTree::File& file) {
          if (Hidden(file.name) && !countHidden) return;
          if (!spec.Matches(file.name)) return;
          if (options.FiltersAge() && !options.CountsTime(file.mtime)) return;
          if (options.linksOnce && file.links > 1 && !linked.emplace(file.device, file.inode).second) return;
          bool first = true;
          if (specs.size() > 1) {
            const size_t k = fileIndex - dir.firstFile;
            // With two matching specifications the file is reported twice with its bytes, first
            // with true and then with false, so that a receiver can tell entries from counts.
            first = !counted[k];
            counted[k] = true;
          }
          count(index, fileIndex, file, options.Bytes(file.size, file.blocks), first);
        });
      }
    }
    // Children pushed last first, so that they come off in their order.
    children.clear();
    for (TScanTree::Index c = dir.firstChild; c != TScanTree::kNone; c = tree.DirAt(c).nextSibling) {
      // Once a directory is not entered, nothing below it is either. Such children are still
      // pushed, so that the callbacks see them and Recount can clear their old totals.
      const bool enter = entered && !LeftOutState(dir.state) && !LeftOutState(tree.DirAt(c).state) &&
                         (options.hiddenDirs || !Hidden(tree.DirName(c)));
      children.push_back({c, enter, false, 0});
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace

// Clears each directory at its beginning, which comes before its files are counted and before its
// children add their totals at their end. The old counts and flags are replaced throughout.
void Recount(TScanTree& tree, const TCountRules& rules) {
  WalkCounted<false>(
      tree, rules,
      [&](TScanTree::Index d, bool entered, std::string_view) {
        TScanTree::Dir& dir = tree.DirAt(d);
        dir.ownBytes = dir.ownFiles = dir.ownBlocks = 0;
        dir.bytes = dir.files = dir.blocks = 0;
        dir.newest = TScanTree::kNoTime;
        dir.flags = static_cast<uint8_t>(entered ? dir.flags & ~TScanTree::kNotEntered
                                                 : dir.flags | TScanTree::kNotEntered);
        // Uncounted until the rules count them.
        for (uint32_t k = 0; k < dir.fileCount; ++k) tree.SetCounted(dir.firstFile + k, false);
      },
      [&](TScanTree::Index d, TScanTree::Index fileIndex, const TScanTree::File& file, int64_t bytes, bool) {
        tree.SetCounted(fileIndex, true);
        TScanTree::Dir& dir = tree.DirAt(d);
        AddTo(dir.ownBytes, bytes);
        AddTo(dir.ownBlocks, file.blocks);
        AddTo(dir.ownFiles, 1);
        dir.newest = std::max(dir.newest, file.mtime);
      },
      [&](TScanTree::Index d, bool entered) {
        TScanTree::Dir& dir = tree.DirAt(d);
        // A directory not entered keeps its zeros and adds nothing to its parent.
        if (!entered) return;
        // Its subdirectories' subtrees are in already.
        AddTo(dir.bytes, dir.ownBytes);
        AddTo(dir.blocks, dir.ownBlocks);
        AddTo(dir.files, dir.ownFiles);
        if (dir.parent == TScanTree::kNone) return;
        TScanTree::Dir& parent = tree.DirAt(dir.parent);
        AddTo(parent.bytes, dir.bytes);
        AddTo(parent.blocks, dir.blocks);
        AddTo(parent.files, dir.files);
        parent.newest = std::max(parent.newest, dir.newest);
      });
}

void ForEachCountedFile(const TScanTree& tree, const TCountRules& rules,
                        const std::function<void(const TCountedFile&)>& file) {
  // One variable is enough, as the files of a directory follow its beginning before any child
  // begins. It views the walk's path buffer, which is rewritten for the next directory.
  std::string_view directory;
  WalkCounted<true>(
      tree, rules, [&](TScanTree::Index, bool, std::string_view path) { directory = path; },
      [&](TScanTree::Index, TScanTree::Index fileIndex, const TScanTree::File& f, int64_t bytes, bool first) {
        file(TCountedFile{directory, f.name, bytes, f.size, f.blocks, f.mtime, first, fileIndex});
      },
      [](TScanTree::Index, bool) {});
}

// Gives a line with the own files to each directory above the last level, and one with the whole
// subtree at it. With a levelCount of 3 the top counts down to 2 and gets an own line, and its
// children count down to 1 and get subtree lines. A levelCount of 2 gives one subtree line for the
// top; 1 or less gives none.
void ForEachLine(const TScanTree& tree, int64_t levelCount,
                 const std::function<void(int64_t, int64_t, TLineKind, const std::string&)>& line) {
  if (tree.Empty()) return;
  const auto countdown = [](int64_t received) { return received > 0 ? received - 1 : received; };
  struct Step {
    TScanTree::Index dir;
    int64_t level;     // after the directory's countdown
    size_t mark = 0;   // the path's length before its name
    bool begun = false;
  };
  std::string path;
  std::vector<Step> stack{{TScanTree::kTop, countdown(levelCount)}};
  while (!stack.empty()) {
    Step& step = stack.back();
    const TScanTree::Dir& dir = tree.DirAt(step.dir);
    if (step.begun) {
      // Written on the second visit, though nothing was pushed below a directory at level 1.
      if (step.level == 1) line(dir.bytes, dir.files, TLineKind::Subtree, path);
      path.resize(step.mark);
      stack.pop_back();
      continue;
    }
    step.begun = true;
    step.mark = path.size();
    if (step.dir == TScanTree::kTop) {
      path = tree.DirPath(TScanTree::kTop);
    } else {
      path += tree.DirName(step.dir);
      path += '/';
    }
    if (step.level > 1) line(dir.ownBytes, dir.ownFiles, TLineKind::OwnFiles, path);
    // Below a directory with a subtree line, or none, nothing has lines.
    if (step.level < 2) continue;
    // Taken before the pushes, which may move the stack and leave `step` pointing at freed
    // storage.
    const int64_t childLevel = countdown(step.level);
    const size_t first = stack.size();
    for (TScanTree::Index c = dir.firstChild; c != TScanTree::kNone; c = tree.DirAt(c).nextSibling) {
      const TScanTree::Dir& child = tree.DirAt(c);
      // Directories that the last Recount did not enter get no line, the same as those left out by
      // their state.
      if (LeftOutState(child.state) || (child.flags & TScanTree::kNotEntered) != 0) continue;
      stack.push_back({c, childLevel});
    }
    // The first child on top.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
}

}  // namespace foldwise
