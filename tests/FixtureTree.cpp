#include "FixtureTree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace foldwise::test {

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "foldwise-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTree::~TempTree() {
  std::error_code ec;
  // Give back permissions a test may have taken away, then remove.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

std::vector<std::string> ListLines(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string TempTree::Path(const std::string& relative) const { return root_ + "/" + relative; }

void TempTree::MakeFile(const std::string& relative, int64_t size) {
  const std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0) throw std::runtime_error("cannot make " + path);
  close(fd);
}

void TempTree::MakeDir(const std::string& relative) { fs::create_directories(Path(relative)); }

void TempTree::MakeLink(const std::string& relative, const std::string& target) {
  const std::string path = Path(relative);
  fs::create_directories(fs::path(path).parent_path());
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
}

void MakeDataTree(TempTree& tree) {
  tree.MakeFile("Data/a.txt", 100);
  tree.MakeFile("Data/b.doc", 200);
  tree.MakeFile("Data/Docs/c.txt", 1000);
  tree.MakeFile("Data/Docs/Old/d.txt", 50);
  tree.MakeFile("Data/Docs/Old/e.txt", 50);
  for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) tree.MakeFile(std::string("Data/Pics/") + name, 10000);
}

std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return value < 0 ? "-" + digits : digits;
}

namespace {
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
}  // namespace

std::string DirLine(int64_t bytes, int64_t files, const std::string& path) {
  return Padded(Grouped(bytes), 13) + " Bytes in " + Padded(Grouped(files), 9) + " Files  -  " + path;
}

std::string SummaryText(int64_t bytes, int64_t files) {
  return Padded(Grouped(bytes), 13) + " Bytes in " + Padded(Grouped(files), 9) + " Files";
}

}  // namespace foldwise::test
