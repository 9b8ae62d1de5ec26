#pragma once
// TSizingThread: runs a job of a TDirectorySizing on a thread of its own
// and reports to the window's thread, so that the window never waits on
// the disk.
//
// Rules of the threads:
// - Start() runs `job` (a StartSizing, or any other work on the component)
//   on the worker; from then until Finished is delivered, the window's
//   thread neither reads nor changes the component, nor the tree it builds.
// - At the points where the scan processes messages, the worker takes a
//   snapshot of the progress (the totals and the directory being read) and
//   hands it over queued, at most every kProgressInterval; a snapshot not
//   yet taken by the window is replaced rather than queued again, so a busy
//   window never makes the queue grow.
// - Stop() raises StopSizing (from the window's thread); the run ends as an
//   interrupted one. The flag is lowered again when the run has finished,
//   before Finished is delivered, so that a late Escape never reaches the
//   next run.
// - The run's kept tree is recorded as directory steps, handed over with
//   the progress (TakeTreeSteps), for a copy the window builds and shows.
// - Finished is delivered on the window's thread after the worker has
//   ended (joined), with the job's exception if it failed; only then may
//   the window read the component's results.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DirectorySizing.h"

namespace foldwise {

class TSizingThread : public QObject {
  Q_OBJECT
 public:
  // How often, at most, the progress is handed over: about 30 times a second.
  static constexpr std::chrono::milliseconds kProgressInterval{33};

  struct TProgress {
    int64_t bytes = 0;
    int64_t files = 0;
    std::string directory;  // as the lines show it
  };

  explicit TSizingThread(QObject* parent = nullptr);
  // Stops a run still going and waits for its thread.
  ~TSizingThread() override;

  // Runs `job` on the worker with `sizing`'s progress handed over (on the
  // calling thread when the system starts no thread); nothing when a run
  // is going on already (false then).
  bool Start(TDirectorySizing& sizing, std::function<void()> job);
  // True from Start() until Finished has been delivered.
  bool Running() const { return running_; }
  // Raises StopSizing for the run going on.
  void Stop();
  // Moves the directory steps of the run's kept tree handed over so far
  // into `into` (the run records them while it keeps its tree).
  void TakeTreeSteps(TScanTreeSteps& into);
  // Waits on the window's thread for the worker to end, then delivers
  // Finished at once (for a window that must not return to its loop, as at
  // its destruction).
  void Wait();

 signals:
  void Progress(const foldwise::TSizingThread::TProgress& progress);
  void Finished(std::exception_ptr error);

 private:
  static void HandOver();  // the worker's message handler
  void TakeProgress();     // on the window's thread
  void End(uint64_t generation);  // on the window's thread

  TDirectorySizing* sizing_ = nullptr;
  std::thread thread_;
  bool running_ = false;
  uint64_t generation_ = 0;  // of the run going on, so that a late end of another is known
  std::exception_ptr error_;
  std::mutex mutex_;  // guards the fields below
  TProgress latest_;
  TScanTreeSteps handed_steps_;
  TScanTreeSteps worker_steps_;  // the worker's own, recorded by the run's tree builder
  bool posted_ = false;  // a TakeProgress is queued
  bool ended_ = false;   // the job has returned
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace foldwise

Q_DECLARE_METATYPE(foldwise::TSizingThread::TProgress)
