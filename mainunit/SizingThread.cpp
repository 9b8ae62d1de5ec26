#include "SizingThread.h"

#include <QMetaObject>

#include <system_error>
#include <utility>

#include "Messages.h"

namespace foldwise {
namespace {

// The run of the calling worker thread, for its message handler.
thread_local TSizingThread* t_run = nullptr;

}  // namespace

TSizingThread::TSizingThread(QObject* parent) : QObject(parent) {}

TSizingThread::~TSizingThread() {
  if (thread_.joinable()) {
    InterruptSizing();
    thread_.join();
    StopSizing = false;
  }
}

bool TSizingThread::Start(TDirectorySizing& sizing, std::function<void()> job) {
  if (running_) return false;
  running_ = true;
  ++generation_;
  sizing_ = &sizing;
  error_ = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    latest_ = TProgress{};
    handed_steps_.Clear();
    posted_ = false;
    ended_ = false;
    last_ = {};
  }
  worker_steps_.Clear();
  sizing.SetTreeSteps(&worker_steps_);
  auto work = [this, job = std::move(job), generation = generation_] {
    t_run = this;
    const MessageHandler previous = SetMessageHandler(&TSizingThread::HandOver);
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    SetMessageHandler(previous);
    t_run = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      error_ = error;
      ended_ = true;
    }
    QMetaObject::invokeMethod(this, [this, generation] { End(generation); }, Qt::QueuedConnection);
  };
  try {
    thread_ = std::thread(work);
  } catch (const std::system_error&) {
    // No thread to be had (a limit of processes, of memory): the job runs
    // here, and the window waits for it as it would for a fast disk.
    work();
  }
  return true;
}

void TSizingThread::Stop() {
  if (running_) InterruptSizing();
}

void TSizingThread::Wait() {
  if (!running_) return;
  if (thread_.joinable()) thread_.join();
  End(generation_);
}

void TSizingThread::TakeTreeSteps(TScanTreeSteps& into) {
  const std::lock_guard<std::mutex> lock(mutex_);
  into.TakeFrom(handed_steps_);
}

void TSizingThread::HandOver() {
  TSizingThread* run = t_run;
  if (run == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(run->mutex_);
  if (now - run->last_ < kProgressInterval) return;
  run->last_ = now;
  // The scan's own thread: its counts and path are consistent here.
  run->latest_.bytes = run->sizing_->TotDirSizes();
  run->latest_.files = run->sizing_->TotDirFiles();
  run->latest_.directory.assign(run->sizing_->ScanningDirectory());
  run->handed_steps_.TakeFrom(run->worker_steps_);
  if (run->posted_) return;
  run->posted_ = true;
  QMetaObject::invokeMethod(run, [run] { run->TakeProgress(); }, Qt::QueuedConnection);
}

void TSizingThread::TakeProgress() {
  TProgress progress;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    posted_ = false;
    if (ended_) return;  // the results come with Finished
    progress = latest_;
  }
  if (running_) emit Progress(progress);
}

void TSizingThread::End(uint64_t generation) {
  if (!running_ || generation != generation_) return;  // delivered already by Wait()
  if (thread_.joinable()) thread_.join();
  running_ = false;
  sizing_->SetTreeSteps(nullptr);
  worker_steps_.Clear();
  // A stop asked for after the run's own end must not reach the next run.
  StopSizing = false;
  std::exception_ptr error;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    error = std::exchange(error_, nullptr);
    handed_steps_.Clear();
  }
  emit Finished(error);
}

}  // namespace foldwise
