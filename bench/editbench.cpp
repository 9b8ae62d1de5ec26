// foldwise-editbench: the cost of acting on a kept tree of a big sizing.
//
//   foldwise-editbench TOP [--rounds N]
//
// TOP holds a big tree (scripts/edit-bench.sh builds 990,000 files in
// rest/) and gets big/, a directory of 10,000 files, made here. Times,
// each the median of N rounds (5) with every round shown: a kept sizing of
// TOP; moving big/ to the trash and the tree without it; the same for one
// file of big/; a refresh of big/ after a file added and one removed; the
// copy of the tree each edit starts from. Every trashed item is put back
// between rounds (renamed back, its information file removed); the trash
// is TOP/../edit-trash (XDG_DATA_HOME), on the same file system.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DirectorySizing.h"
#include "ScanTree.h"
#include "Trash.h"
#include "TreeEdit.h"

using namespace foldwise;
namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Print(const char* what, std::vector<double> times) {
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("%-48s median %9.2f ms  (", what, sorted[sorted.size() / 2] * 1000);
  for (size_t i = 0; i < times.size(); ++i) std::printf("%s%.2f", i ? " " : "", times[i] * 1000);
  std::printf(")\n");
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "foldwise-editbench: %s\n", why.c_str());
  std::exit(1);
}

void PutBack(const TTrashResult& trashed) {
  std::ifstream info(trashed.infoPath);
  std::string line, path;
  while (std::getline(info, line))
    if (line.rfind("Path=", 0) == 0 && !DecodeTrashInfoPath(line.substr(5), path)) Fail("bad information file");
  if (path.empty() || rename(trashed.trashedPath.c_str(), path.c_str()) != 0) Fail("cannot put back " + path);
  fs::remove(trashed.infoPath);
}

TScanTree::Index DirNamed(const TScanTree& tree, const std::string& name) {
  for (TScanTree::Index c = tree.DirAt(TScanTree::kTop).firstChild; c != TScanTree::kNone; c = tree.DirAt(c).nextSibling)
    if (tree.DirName(c) == name) return c;
  Fail("no " + name + " in the tree");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: foldwise-editbench TOP [--rounds N]");
  const std::string top = fs::absolute(argv[1]).lexically_normal().string();
  int rounds = 5;
  if (argc >= 4 && std::string(argv[2]) == "--rounds") rounds = std::max(1, std::atoi(argv[3]));
  const std::string big = top + "/big";
  if (!fs::exists(big + "/.complete")) {
    fs::create_directories(big);
    for (int i = 0; i < 10000; ++i) std::ofstream(big + "/file" + std::to_string(i) + ".dat") << std::string(i % 4096, 'x');
    std::ofstream(big + "/.complete");
  }
  const std::string data = fs::path(top).parent_path().string() + "/edit-trash";
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  std::shared_ptr<TScanTree> tree;
  std::vector<double> scan, copy, trashDir, editDir, trashFile, editFile, refresh;
  for (int r = 0; r < rounds; ++r) {
    scan.push_back(Seconds([&] {
      TDirectorySizing sizing;
      sizing.SetDirectory(top);
      sizing.SetKeepTree(true);
      sizing.SetStartSizing(true);
      tree = sizing.Tree();
    }));
    if (tree == nullptr) Fail("no tree");
    copy.push_back(Seconds([&] { tree->Clone(); }));
    const TScanTree::Index bigDir = DirNamed(*tree, "big");

    TTrashResult trashed;
    TTreeEdit edit;
    trashDir.push_back(Seconds([&] { trashed = MoveToTrash(big); }));
    if (!trashed.ok) Fail(trashed.error);
    editDir.push_back(Seconds([&] { edit = TreeAfterTrash(*tree, bigDir, TScanTree::kNone, data + "/Trash", DefaultThreads()); }));
    if (edit.outcome != TEditOutcome::kDone) Fail("the tree was not edited");
    PutBack(trashed);

    TScanTree::Index file = TScanTree::kNone;
    std::string name;
    tree->ForEachFile(bigDir, [&](TScanTree::Index i, const TScanTree::File& f) {
      if (file == TScanTree::kNone) {
        file = i;
        name = f.name;
      }
    });
    trashFile.push_back(Seconds([&] { trashed = MoveToTrash(big + "/" + name); }));
    if (!trashed.ok) Fail(trashed.error);
    editFile.push_back(Seconds([&] { edit = TreeAfterTrash(*tree, bigDir, file, data + "/Trash", DefaultThreads()); }));
    PutBack(trashed);

    std::ofstream(big + "/added.dat") << "new";
    fs::rename(big + "/file1.dat", big + "/../file1.dat.aside");
    refresh.push_back(Seconds([&] { edit = RefreshDir(*tree, bigDir, DefaultThreads()); }));
    if (edit.outcome != TEditOutcome::kDone) Fail("not refreshed");
    fs::remove(big + "/added.dat");
    fs::rename(big + "/../file1.dat.aside", big + "/file1.dat");
  }
  std::printf("%zu directories, %zu files kept; %d threads\n", tree->DirCount(), tree->FileCount(), DefaultThreads());
  Print("kept sizing of the whole tree", scan);
  Print("copy of the kept tree", copy);
  Print("move big/ (10,000 files) to the trash", trashDir);
  Print("  the tree without it (copy and edit)", editDir);
  Print("move one file of big/ to the trash", trashFile);
  Print("  the tree without it (copy and edit)", editFile);
  Print("refresh of big/ (scan, copy and graft)", refresh);
  return 0;
}
