// The threads of the batch passes: started once, with the state of a run,
// at most one per CPU of the process's affinity mask (so `taskset` limits
// them); the calling thread is thread 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bp {

class WorkerPool {
 public:
  using Job = void (*)(void* context, int thread, int threads);

  static WorkerPool& Get();

  // The CPUs of the process's affinity mask.
  static int Cpus();

  // Threads including the caller.
  int Size() const { return static_cast<int>(workers_.size()) + 1; }

  // Starts more threads, between jobs, so that Size() >= threads; false
  // when the memory for them cannot be had. A thread the system refuses to
  // start (a limit on processes) leaves the pool as it is: the jobs run on
  // the threads there are.
  bool Start(int threads) noexcept;

  // Runs job(context, t, threads) on threads t = 0..threads-1 (0 on the
  // caller, threads <= Size()) and returns when every one has returned.
  void Run(int threads, Job job, void* context);

  // Inside a job: returns when every thread of the job has called it.
  void Barrier();

  ~WorkerPool();

 private:
  WorkerPool();
  void Work(int thread, std::uint64_t seen);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;  // one per job, under mutex_
  int running_ = 0;               // workers still in the job, under mutex_
  bool quit_ = false;
  Job job_ = nullptr;
  void* context_ = nullptr;
  int threads_ = 1;

  // The barrier: a count and a generation, spun on.
  alignas(64) std::atomic<int> arrived_{0};
  alignas(64) std::atomic<std::uint32_t> phase_{0};
};

}  // namespace bp
