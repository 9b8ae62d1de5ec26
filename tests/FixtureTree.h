#pragma once
// Fixture trees for tests, built in a fresh temporary directory and removed
// with the fixture.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StringList.h"

namespace foldwise::test {

// The items of a list, in order.
std::vector<std::string> ListLines(const TStringList& list);
// The same lines in byte order, where the order does not matter.
std::vector<std::string> Sorted(std::vector<std::string> lines);

class TempTree {
 public:
  // In the system's temporary directory, or below `base` when given.
  explicit TempTree(const std::string& base = std::string());
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The root, without a trailing "/".
  const std::string& Root() const { return root_; }
  // Root() + "/" + relative.
  std::string Path(const std::string& relative) const;

  // A file of `size` bytes; sparse, so large sizes cost no disk.
  void MakeFile(const std::string& relative, int64_t size);
  // A directory, with its missing parents.
  void MakeDir(const std::string& relative);
  // A symbolic link at `relative` pointing to `target` (taken as is).
  void MakeLink(const std::string& relative, const std::string& target);
  // A file of `size` bytes written out, so that it holds disk blocks.
  void WriteFile(const std::string& relative, int64_t size);
  // A further name `relative` of the file `existing` (a hard link).
  void MakeHardLink(const std::string& existing, const std::string& relative);
  // Sets the modification time of `relative` (not following a link).
  void SetModified(const std::string& relative, int64_t seconds, long nanoseconds = 0);

 private:
  std::string root_;
};

// The sample tree used by the scan, component and dirsize tests, under
// "Data": a.txt (100) and b.doc (200); Docs/c.txt (1,000); Docs/Old/d.txt
// and Docs/Old/e.txt (50 each); Pics/p1.jpg, p2.jpg, p3.jpg (10,000 each).
// 31,400 bytes in 8 files.
void MakeDataTree(TempTree& tree);

// The tree for the counting options, under "T", with "Out" beside it:
// T/a (100 bytes); T/sparse (1 GiB holding 5 written bytes); T/h1 (300),
// with further names T/sub/h2 and T/.cache/h3; T/sub/o2 (700), a further
// name of Out/o1, outside the tree; T/.cache/x (2,000), T/.cache/.hid
// (50) and T/.cache/deep/y (40); T/vis/v (10). Every file but the sparse
// one is written out.
void MakeOptionsTree(TempTree& tree);

// The bytes the file at `path` counts for: its size, or with `diskUsage`
// its allocated blocks times 512.
int64_t CountedBytes(const std::string& path, bool diskUsage);

// Expected result lines, written independently of the engine, with ","
// between groups of three digits.
std::string Grouped(int64_t value);
std::string DirLine(int64_t bytes, int64_t files, const std::string& path);
std::string SummaryText(int64_t bytes, int64_t files);
inline const std::string kSeparatorText = "Total: " + std::string(88, '=');

// Runs `body` in a forked child; the text it leaves in its argument comes
// back, with its exit code (77 by convention: not possible here).
struct ChildResult {
  int code;
  std::string output;
};
ChildResult InChild(const std::function<int(std::string&)>& body);

// Lines joined by NUL and split again, for passing out of a child (names
// may hold "\n").
std::string JoinLines(const std::vector<std::string>& lines);
std::vector<std::string> SplitLines(const std::string& joined);

// In a child that runs as root: becomes the unprivileged user nobody, so
// that permissions apply. False when that is not possible.
bool GiveUpRoot();

// `depth` directories named `name` nested below `top` (made here), each
// directory (top included) holding a 1-byte file "f" when `everyLevel`,
// else only the deepest. Made relative to each parent, so the full path may
// be longer than the system takes; false on failure.
bool MakeChain(const std::string& top, const std::string& name, int depth, bool everyLevel = true);
// Removes such a chain without recursion and without a descriptor per
// level; false on failure.
bool RemoveChain(const std::string& top, const std::string& name);

}  // namespace foldwise::test
