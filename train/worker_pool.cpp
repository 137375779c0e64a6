#include "train/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <exception>
#include <new>

namespace bp {
namespace {

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

WorkerPool& WorkerPool::Get() {
  static WorkerPool pool;
  return pool;
}

WorkerPool::WorkerPool() = default;

int WorkerPool::Cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count;
}

bool WorkerPool::Start(int threads) noexcept {
  if (Size() >= threads) return true;
  // The threads take none of the signals sent to the process (Ctrl-C,
  // Ctrl-Z, the tick, the ends): their handlers run on the thread that
  // started the pool, which a job waits for. A fault of a thread's own (a
  // failed page of a mapping) stays its own. The threads inherit the mask.
  sigset_t others, before;
  sigfillset(&others);
  for (int sig : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&others, sig);
  ::pthread_sigmask(SIG_BLOCK, &others, &before);
  struct Unblock {
    const sigset_t& mask;
    ~Unblock() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } unblock{before};
  try {
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t seen = generation_;
    while (Size() < threads) {
      const int t = Size();
      workers_.emplace_back([this, t, seen] { Work(t, seen); });
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::exception&) {
    // The system would start no more threads: the jobs share out over
    // those there are.
  }
  return true;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void WorkerPool::Work(int thread, std::uint64_t seen) {
  for (;;) {
    Job job;
    void* context;
    int threads;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      job = job_;
      context = context_;
      threads = threads_;
    }
    if (thread < threads) job(context, thread, threads);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--running_ == 0) done_.notify_one();
    }
  }
}

void WorkerPool::Run(int threads, Job job, void* context) {
  if (threads <= 1 || workers_.empty()) {
    threads_ = 1;
    job(context, 0, 1);
    return;
  }
  if (threads > Size()) threads = Size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    context_ = context;
    threads_ = threads;
    // Counts every worker, even those the job leaves out: with 3 workers and threads = 2, all 3
    // must check in, so none can miss a generation.
    running_ = static_cast<int>(workers_.size());
    arrived_.store(0, std::memory_order_relaxed);
    ++generation_;
  }
  start_.notify_all();
  job(context, 0, threads);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return running_ == 0; });
  threads_ = 1;
}

void WorkerPool::Barrier() {
  const int threads = threads_;
  if (threads <= 1) return;
  // Read before arriving; read afterwards, the phase might already have moved on and this thread
  // would spin for good.
  const std::uint32_t phase = phase_.load(std::memory_order_acquire);
  if (arrived_.fetch_add(1, std::memory_order_acq_rel) == threads - 1) {
    // Reset before the phase is released, since a freed thread may enter the next barrier at once.
    arrived_.store(0, std::memory_order_relaxed);
    phase_.store(phase + 1, std::memory_order_release);
    return;
  }
  for (int spin = 0; phase_.load(std::memory_order_acquire) == phase; ++spin) {
    if (spin < 20000) {
      Pause();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace bp
