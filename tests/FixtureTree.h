#pragma once
// Fixture trees for tests, built in a fresh temporary directory and removed
// with the fixture.

#include <cstdint>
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
  TempTree();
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

 private:
  std::string root_;
};

// The sample tree used by the scan, component and dirsize tests, under
// "Data": a.txt (100) and b.doc (200); Docs/c.txt (1,000); Docs/Old/d.txt
// and Docs/Old/e.txt (50 each); Pics/p1.jpg, p2.jpg, p3.jpg (10,000 each).
// 31,400 bytes in 8 files.
void MakeDataTree(TempTree& tree);

// Expected result lines, written independently of the engine, with ","
// between groups of three digits.
std::string Grouped(int64_t value);
std::string DirLine(int64_t bytes, int64_t files, const std::string& path);
std::string SummaryText(int64_t bytes, int64_t files);
inline const std::string kSeparatorText = "Total: " + std::string(88, '=');

}  // namespace foldwise::test
