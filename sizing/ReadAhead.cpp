#include "ReadAhead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace foldwise {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

struct TReadAhead::Batch {
  enum class State { Pending, Running, Ready, Taken };
  struct Job {
    std::string name;
    State state = State::Pending;
    TDirRead read;
  };
  ~Batch() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;  // a duplicate of the directory's descriptor, for the workers
  std::vector<Job> jobs;
  size_t next = 0;     // the first job no worker has been given
  size_t running = 0;  // jobs being read
  bool released = false;
};

void MakeSearchStats(TDirListing& listing, const TReadPlan& plan) {
  static const auto kEverything = std::make_shared<const TNamePattern>("*.*");
  TSearchRec rec;
  for (const auto& spec : plan.specs) {
    for (int found = FindFirst(listing, spec, plan.mask, rec); found == 0; found = FindNext(rec)) {
    }
  }
  for (int found = FindFirst(listing, kEverything, faDirectory, rec, false); found == 0; found = FindNext(rec)) {
  }
}

TDirRead ReadDirectory(int parentFd, const char* name, const TReadPlan& plan) {
  TDirRead read;
  const int fd = openat(parentFd, name, kOpenDir | O_NOFOLLOW);
  if (fd < 0 || fstat(fd, &read.st) != 0) {
    read.error = errno;
    if (fd >= 0) close(fd);
    return read;
  }
  read.opened = true;
  auto listing = std::make_unique<TDirListing>();
  const struct stat st = read.st;
  if (!listing->Adopt(fd, &st)) {
    read.error = errno != 0 ? errno : EIO;
    return read;
  }
  MakeSearchStats(*listing, plan);
  read.listing = std::move(listing);
  return read;
}

TReadAhead::TReadAhead(int threads, TReadPlan plan) : plan_(std::move(plan)) {
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

TReadAhead::~TReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::shared_ptr<TReadAhead::Batch> TReadAhead::Submit(int parentFd, std::vector<std::string> names) {
  // The first subdirectory is the scan's own next step: it gets there
  // before a worker could finish it, so a lone subdirectory is not worth a
  // worker's wake-up and the others start from the second.
  if (names.size() < 2 || parentFd < 0) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) return nullptr;
  auto batch = std::make_shared<Batch>();
  batch->fd = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
  if (batch->fd < 0) return nullptr;  // short of descriptors: the scan reads alone
  batch->jobs.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) batch->jobs[i].name = std::move(names[i]);
  batch->next = 1;
  holding_.push_back(batch);
  // Only the deepest batches keep a descriptor: a shallower one's pending
  // directories are left to the scan, which reaches them last.
  if (holding_.size() > kMaxBatchDescriptors) {
    std::shared_ptr<Batch> shallow = holding_.front();
    holding_.pop_front();
    shallow->next = shallow->jobs.size();
    CloseIfIdle(*shallow);
  }
  work_.notify_one();
  return batch;
}

bool TReadAhead::Take(const std::shared_ptr<Batch>& batch, size_t index, TDirRead& read) {
  if (batch == nullptr || index >= batch->jobs.size()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  Batch::Job& job = batch->jobs[index];
  if (job.state == Batch::State::Pending) {
    // Not started: the scan reads it itself, and no worker will.
    batch->next = std::max(batch->next, index + 1);
    job.state = Batch::State::Taken;
    CloseIfIdle(*batch);
    return false;
  }
  // A read in progress is usually a short one: let the worker finish it
  // before falling asleep, which costs the system more than the wait.
  for (int spin = 0; spin < 64 && job.state == Batch::State::Running; ++spin) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  ready_.wait(lock, [&job] { return job.state != Batch::State::Running; });
  if (job.state != Batch::State::Ready) return false;
  read = std::move(job.read);
  job.state = Batch::State::Taken;
  --waiting_;
  waiting_entries_ -= read.listing != nullptr ? read.listing->Count() : 0;
  lock.unlock();
  work_.notify_one();
  // A worker that ran out of descriptors leaves the directory to the scan.
  return read.listing != nullptr || (read.error != EMFILE && read.error != ENFILE);
}

void TReadAhead::Release(const std::shared_ptr<Batch>& batch) {
  if (batch == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  batch->released = true;
  batch->next = batch->jobs.size();
  for (Batch::Job& job : batch->jobs) {
    if (job.state == Batch::State::Ready) {
      waiting_entries_ -= job.read.listing != nullptr ? job.read.listing->Count() : 0;
      job.read = TDirRead{};  // closes its descriptor
      job.state = Batch::State::Taken;
      --waiting_;
    }
  }
  CloseIfIdle(*batch);
  work_.notify_all();
}

void TReadAhead::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  CancelLocked();
}

void TReadAhead::CancelLocked() {
  cancelled_ = true;
  const std::deque<std::shared_ptr<Batch>> holding = holding_;
  for (const auto& batch : holding) {
    batch->next = batch->jobs.size();
    CloseIfIdle(*batch);
  }
}

void TReadAhead::CloseIfIdle(Batch& batch) {
  if (batch.fd >= 0 && batch.running == 0 && batch.next >= batch.jobs.size()) {
    close(batch.fd);
    batch.fd = -1;
    const auto it = std::find_if(holding_.begin(), holding_.end(),
                                 [&batch](const std::shared_ptr<Batch>& b) { return b.get() == &batch; });
    if (it != holding_.end()) holding_.erase(it);
  }
}

bool TReadAhead::Pick(std::shared_ptr<Batch>& batch, size_t& index) {
  if (cancelled_ || waiting_ >= kMaxReady || waiting_entries_ >= kMaxReadyEntries) return false;
  for (auto it = holding_.rbegin(); it != holding_.rend(); ++it) {
    Batch& b = **it;
    while (b.next < b.jobs.size() && b.jobs[b.next].state != Batch::State::Pending) ++b.next;
    if (b.fd >= 0 && b.next < b.jobs.size()) {
      batch = *it;
      index = b.next++;
      return true;
    }
  }
  return false;
}

void TReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<Batch> batch;
    size_t index = 0;
    work_.wait(lock, [&] { return stop_ || Pick(batch, index); });
    if (stop_) return;
    Batch::Job& job = batch->jobs[index];
    job.state = Batch::State::Running;
    ++batch->running;
    const int fd = batch->fd;
    const std::string name = job.name;
    lock.unlock();
    TDirRead read = ReadDirectory(fd, name.c_str(), plan_);
    const int error = read.error;
    const size_t entries = read.listing != nullptr ? read.listing->Count() : 0;
    lock.lock();
    --batch->running;
    if (batch->released || stop_) {
      job.state = Batch::State::Taken;  // nobody will take it: its descriptor closes here
    } else {
      job.read = std::move(read);
      job.state = Batch::State::Ready;
      ++waiting_;
      waiting_entries_ += entries;
    }
    CloseIfIdle(*batch);
    ready_.notify_all();
    // Out of descriptors: no more reading ahead in this run.
    if (error == EMFILE || error == ENFILE) CancelLocked();
  }
}

}  // namespace foldwise
