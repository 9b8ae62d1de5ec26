// foldwise-treebench: what keeping the tree of a run costs in memory.
//
//   foldwise-treebench [--keep [--layout]] [--all] [--threads N] [--levels N] DIR
//
// Sizes DIR as dirsize does (levels 1, specifications "*.*", types normal,
// the default threads unless --threads), keeping the run's tree with
// --keep; --all also enters hidden directories and counts hidden and
// system files, so that the tree holds every entry a peer tool lists. It
// writes no lines; it prints the peak resident set (VmHWM) before and after
// the run, and with --keep the tree's entries (directories + files), its
// AllocatedBytes, both per entry, and with --layout what its storage is
// made of (failing when the names read back need more room than it holds;
// the walk over every name that this takes is left out of timed runs). The
// sizing is never freed, as in dirsize, so that a timing of the whole
// process sees the same run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "DirectorySizing.h"
#include "ScanTree.h"

using namespace foldwise;

namespace {

// The process's peak resident set in KiB, from /proc/self/status.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: foldwise-treebench [--keep [--layout]] [--all] [--threads N] [--levels N] DIR\n");
  std::exit(2);
}

int Count(const char* text, int low, int high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) Usage();
  return static_cast<int>(value);
}

double PerEntry(double bytes, size_t entries) { return entries == 0 ? 0.0 : bytes / static_cast<double>(entries); }

}  // namespace

int main(int argc, char** argv) {
  bool keep = false, layout = false, all = false;
  int threads = DefaultThreads(), levels = 1;
  std::string directory;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--keep") {
      keep = true;
    } else if (arg == "--layout") {
      layout = true;
    } else if (arg == "--all") {
      all = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = Count(argv[++i], 1, 64);
    } else if (arg == "--levels" && i + 1 < argc) {
      levels = Count(argv[++i], 0, 1'000'000);
    } else if (!arg.starts_with("-") && directory.empty()) {
      directory = arg;
    } else {
      Usage();
    }
  }
  if (directory.empty() || (layout && !keep)) Usage();

  static TDirectorySizing& sizing = *new TDirectorySizing;
  sizing.SetDirectory(directory);
  sizing.SetLevelsToShow(levels);
  sizing.SetThreads(threads);
  sizing.SetKeepTree(keep);
  if (all) {
    sizing.SetFileType({ftHidden, ftSystem, ftNormal});
    sizing.SetHiddenDirs(true);
  }

  const long before = PeakKiB();
  try {
    sizing.SetStartSizing(true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "foldwise-treebench: %s\n", e.what());
    return 1;
  }
  const long after = PeakKiB();

  std::printf("%s: %lld bytes in %lld files, %d threads, levels %d, tree %s\n", directory.c_str(),
              static_cast<long long>(sizing.TotDirSizes()), static_cast<long long>(sizing.TotDirFiles()), threads,
              levels, keep ? "kept" : "not kept");
  std::printf("VmHWM before %ld KiB, after %ld KiB, delta %ld KiB\n", before, after, after - before);
  const std::shared_ptr<TScanTree>& tree = sizing.Tree();
  if (!keep || tree == nullptr) return keep ? 1 : 0;

  const size_t dirs = tree->DirCount(), files = tree->FileCount(), entries = dirs + files;
  const double allocated = static_cast<double>(tree->AllocatedBytes());
  const double delta = static_cast<double>(after - before) * 1024.0;
  std::printf("entries %zu (%zu directories, %zu files)\n", entries, dirs, files);
  std::printf("allocated %.0f bytes, %.2f bytes/entry\n", allocated, PerEntry(allocated, entries));
  std::printf("VmHWM delta %.2f bytes/entry\n", PerEntry(delta, entries));
  if (!layout) return 0;

  // What the storage is made of: the records in use, the names with their
  // NULs, and the rest (unused room of the last chunks and name blocks, the
  // side tables).
  size_t nameBytes = 0;
  for (TScanTree::Index d = 0; d < dirs; ++d) {
    nameBytes += tree->DirName(d).size() + 1;
    tree->ForEachFile(d, [&](TScanTree::Index, const TScanTree::File& f) { nameBytes += f.name.size() + 1; });
  }
  const double dirRecords = static_cast<double>(dirs * sizeof(TScanTree::Dir));
  const double fileRecords = static_cast<double>(files) * 16.0;
  const double names = static_cast<double>(nameBytes);
  std::printf("per entry: directory records %.2f (%zu bytes each), file records %.2f, names %.2f, other %.2f\n",
              PerEntry(dirRecords, entries), sizeof(TScanTree::Dir), PerEntry(fileRecords, entries),
              PerEntry(names, entries), PerEntry(allocated - dirRecords - fileRecords - names, entries));
  // Names read back that need more room than the tree holds share their
  // bytes: some entry's name is not its own.
  if (dirRecords + fileRecords + names > allocated) {
    std::printf("NAMES OVERLAP: the names read back need %.0f bytes more than the tree holds\n",
                dirRecords + fileRecords + names - allocated);
    return 1;
  }
  return 0;
}
