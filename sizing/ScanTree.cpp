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

constexpr size_t kMostEntries = TScanTree::kNone - 1;

[[noreturn]] void TooMany() {
  throw Exception("Too many entries to keep: a kept tree holds at most " + std::to_string(kMostEntries) +
                  " directories and as many files");
}

void AddTo(int64_t& total, int64_t amount) { AddCapped(total, amount); }

}  // namespace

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

uint64_t TScanTree::DeviceOf(Index d) const {
  for (Index at = d;; at = dirs_[at].parent) {
    if (at == kTop) return top_device_;
    if ((dirs_[at].flags & kOwnDevice) != 0) {
      const auto it = std::lower_bound(devices_.begin(), devices_.end(), std::make_pair(at, uint64_t{0}));
      if (it != devices_.end() && it->first == at) return it->second;
    }
  }
}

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

size_t TScanTree::AllocatedBytes() const {
  return dirs_.AllocatedBytes() + files_.AllocatedBytes() + name_blocks_.size() * kNameBlock +
         name_blocks_.capacity() * sizeof(void*) + wide_.size() * (sizeof(Wide) + 32) +
         links_.capacity() * sizeof(Link) + devices_.capacity() * sizeof(devices_[0]);
}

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

// ---------------------------------------------------------------------------

TScanTreeBuilder::TScanTreeBuilder(TScanTree& tree, bool bufferFiles) : tree_(tree), buffer_files_(bufferFiles) {}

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
      tree_.devices_.emplace_back(index, device);
    }
    if (parent.lastChild == TScanTree::kNone)
      tree_.dirs_[parent.dir].firstChild = index;
    else
      tree_.dirs_[parent.lastChild].nextSibling = index;
    parent.lastChild = index;
  }
  tree_.dirs_.push_back(dir);
  return index;
}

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

void TScanTreeBuilder::SetState(TDirState state) {
  if (steps_ != nullptr) steps_->steps_.push_back({TScanTreeSteps::Kind::State, state});
  tree_.dirs_[open_.back().dir].state = state;
}

void TScanTreeBuilder::MarkPartlyUnreadable() {
  if (steps_ != nullptr) steps_->steps_.push_back({TScanTreeSteps::Kind::Partly});
  tree_.dirs_[open_.back().dir].flags |= TScanTree::kPartlyUnreadable;
}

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

void TScanTreeBuilder::AddFile(const TScanTree::File& file) {
  if (file.name.find('\0') != std::string_view::npos) throw Exception("A name holds a NUL byte");
  Open& current = open_.back();
  if (buffer_files_) {
    TScanTree::File kept = file;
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
  if (dir.fileCount == 0) {
    dir.fileNames = at;
    dir.firstFile = static_cast<Index>(tree_.files_.size());
  }
  ++dir.fileCount;
  const Index index = static_cast<Index>(tree_.files_.size());
  TScanTree::FileRecord r{};
  r.size = file.size;
  if (file.blocks >= 0 && file.blocks <= TScanTree::kBlocksMask && file.mtime >= 0 &&
      file.mtime <= std::numeric_limits<uint32_t>::max()) {
    r.blocksAndFlags = static_cast<uint32_t>(file.blocks);
    r.mtime = static_cast<uint32_t>(file.mtime);
  } else {
    r.blocksAndFlags = TScanTree::kWide;
    tree_.wide_.emplace(index, TScanTree::Wide{file.blocks, file.mtime});
  }
  if (file.links > 1) {
    r.blocksAndFlags |= TScanTree::kLinked;
    tree_.links_.push_back({index, file.links, file.device, file.inode});
  }
  tree_.files_.push_back(r);
}

void TScanTreeBuilder::Count(int64_t bytes, int64_t blocks, int64_t files, int64_t mtime) {
  if (steps_ != nullptr) {
    AddTo(counted_.bytes, bytes);
    AddTo(counted_.blocks, blocks);
    AddTo(counted_.files, files);
    if (files > 0) counted_.newest = std::max(counted_.newest, mtime);
  }
  TScanTree::Dir& dir = tree_.dirs_[open_.back().dir];
  AddTo(dir.ownBytes, bytes);
  AddTo(dir.ownBlocks, blocks);
  AddTo(dir.ownFiles, files);
  if (files > 0) dir.newest = std::max(dir.newest, mtime);
}

void TScanTreeBuilder::EndDir() {
  if (steps_ != nullptr) {
    RecordCounts();
    steps_->steps_.push_back({TScanTreeSteps::Kind::End});
  }
  Open& current = open_.back();
  if (buffer_files_ && !current.files.empty()) {
    size_t at = 0;
    for (const TScanTree::File& file : current.files) {
      const std::string_view name(current.names.data() + at);
      StoreFile(file, name);
      at += name.size() + 1;
    }
  }
  TScanTree::Dir& dir = tree_.dirs_[current.dir];
  AddTo(dir.bytes, dir.ownBytes);
  AddTo(dir.blocks, dir.ownBlocks);
  AddTo(dir.files, dir.ownFiles);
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
    size_t operator()(const std::pair<uint64_t, uint64_t>& id) const {
      return std::hash<uint64_t>()(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
    }
  };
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
      const bool enter = entered && !LeftOutState(dir.state) && !LeftOutState(tree.DirAt(c).state) &&
                         (options.hiddenDirs || !Hidden(tree.DirName(c)));
      children.push_back({c, enter, false, 0});
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace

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
  std::string_view directory;
  WalkCounted<true>(
      tree, rules, [&](TScanTree::Index, bool, std::string_view path) { directory = path; },
      [&](TScanTree::Index, TScanTree::Index fileIndex, const TScanTree::File& f, int64_t bytes, bool first) {
        file(TCountedFile{directory, f.name, bytes, f.size, f.blocks, f.mtime, first, fileIndex});
      },
      [](TScanTree::Index, bool) {});
}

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
    const int64_t childLevel = countdown(step.level);
    const size_t first = stack.size();
    for (TScanTree::Index c = dir.firstChild; c != TScanTree::kNone; c = tree.DirAt(c).nextSibling) {
      const TScanTree::Dir& child = tree.DirAt(c);
      if (LeftOutState(child.state) || (child.flags & TScanTree::kNotEntered) != 0) continue;
      stack.push_back({c, childLevel});
    }
    // The first child on top.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
}

}  // namespace foldwise
