#pragma once
// Fixture trees for tests, built in a fresh temporary directory and removed
// with the fixture.

#include <cstdint>
#include <string>

namespace foldwise::test {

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

}  // namespace foldwise::test
