#pragma once
// The read-ahead under the scan: worker threads that read the directories
// the scan will reach next.
//
// The scan hands over, for each directory it enters, that directory's
// subdirectories in the order it will enter them (a batch, with a
// descriptor of the directory). Workers take the earliest pending one in
// the scan's depth-first order (the deepest batch first, and in a batch
// the lowest index), leaving the first of each batch to the scan, which is
// about to enter it; they open it relative to the batch's descriptor, read its
// entries and make every stat the scan's searches will make. The scan then
// takes each read in turn: a finished one at once, one in progress after
// waiting, one no worker has started it reads itself.
//
// Bounded: at most kMaxReady finished reads, holding at most about
// kMaxReadyEntries entries, wait to be taken (each keeps its directory
// open), so memory does not grow with the tree; at most
// kMaxBatchDescriptors batches keep a
// descriptor; a batch that loses its descriptor leaves its pending
// directories to the scan. Cancel() stops all reading ahead, for when the
// process runs short of descriptors. No thread outlives the object.

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DirSearch.h"

namespace foldwise {

// One directory, read: its entries with the stats done (and its
// descriptor still open), or why it could not be read.
struct TDirRead {
  std::unique_ptr<TDirListing> listing;  // null when it could not be read
  struct stat st {};
  bool opened = false;  // it could be opened and its stat taken: st is valid
  int error = 0;        // errno when listing is null
};

// What the scan's searches will look at, so that a read makes the same
// stats as the scan would.
struct TReadPlan {
  std::vector<std::shared_ptr<const TNamePattern>> specs;
  int mask = 0;
};

// Opens `name` under `parentFd` as the scan does (not following a link),
// reads it and makes the searches' stats.
TDirRead ReadDirectory(int parentFd, const char* name, const TReadPlan& plan);
// The stats the searches of `plan` make on `listing`.
void MakeSearchStats(TDirListing& listing, const TReadPlan& plan);

class TReadAhead {
 public:
  struct Batch;

  static constexpr size_t kMaxReady = 64;
  static constexpr size_t kMaxReadyEntries = 64 * 1024;
  static constexpr size_t kMaxBatchDescriptors = 16;

  TReadAhead(int threads, TReadPlan plan);
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // The subdirectories `names` of the directory open as `parentFd` (which
  // stays the caller's), in the order the scan will enter them; null when
  // there is nothing to read or reading ahead has stopped.
  std::shared_ptr<Batch> Submit(int parentFd, std::vector<std::string> names);
  // The read of the batch's directory `index`, which must be the next one
  // the scan enters; false when the scan must read it itself.
  bool Take(const std::shared_ptr<Batch>& batch, size_t index, TDirRead& read);
  // The scan is done with the batch's directory: what is pending is dropped.
  void Release(const std::shared_ptr<Batch>& batch);
  // Stops all reading ahead and gives back the batches' descriptors.
  void Cancel();

 private:
  void Work();
  // The earliest pending directory; false when there is none. Locked.
  bool Pick(std::shared_ptr<Batch>& batch, size_t& index);
  void CancelLocked();
  // Closes the batch's descriptor once no worker can need it. Locked.
  void CloseIfIdle(Batch& batch);

  TReadPlan plan_;
  std::mutex mutex_;
  std::condition_variable work_;   // workers wait here for a pending read
  std::condition_variable ready_;  // the scan waits here for a read in progress
  // The batches that keep a descriptor, in submission order (the deepest
  // last); at most kMaxBatchDescriptors of them have directories pending.
  std::deque<std::shared_ptr<Batch>> holding_;
  size_t waiting_ = 0;                           // finished reads not yet taken
  size_t waiting_entries_ = 0;                   // and their entries
  bool stop_ = false;
  bool cancelled_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace foldwise
