#include "frame/parallel_rows.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

namespace gdop::frame {
namespace {

// Workers started once and kept: starting a thread costs far more than a redraw of a
// small map can afford. Tasks of concurrent calls share the queue; every caller also
// works on its own rows, so a call progresses even when all workers are busy. A worker
// that runs out of tasks keeps looking for a moment before it sleeps: waking a sleeping
// thread takes tens to hundreds of microseconds, and a host redrawing a map calls again
// at once.
class WorkerPool {
 public:
  static WorkerPool& instance() {
    static WorkerPool pool(hardwareThreads() > 1 ? hardwareThreads() - 1 : 0);
    return pool;
  }

  unsigned workerCount() const { return static_cast<unsigned>(workers_.size()); }

  // Queues up to `copies` runs of the task, all at once, and says how many it queued
  // (fewer only when memory for the queue ran out).
  unsigned submit(const std::function<void()>& task, unsigned copies) {
    unsigned queued = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      try {
        for (; queued < copies; ++queued) tasks_.push_back(task);
      } catch (...) {
      }
      queued_.fetch_add(queued, std::memory_order_release);
    }
    if (queued == 1)
      wake_.notify_one();
    else if (queued > 1)
      wake_.notify_all();
    return queued;
  }

  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  static constexpr auto kLookBeforeSleeping = std::chrono::microseconds(200);

  explicit WorkerPool(unsigned count) {
    workers_.reserve(count);
    for (unsigned k = 0; k < count; ++k) workers_.emplace_back([this] { run(); });
  }

  void lookForTasksAWhile() const {
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }

  void run() {
    for (;;) {
      lookForTasksAWhile();
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<std::size_t> queued_{0};  // tasks_.size(), readable without the lock
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

// One call's rows, handed out one at a time to whoever asks next.
struct RowJob {
  RowJob(const std::function<void(std::int32_t, std::int32_t)>& rowsFn, std::int32_t count)
      : rows(rowsFn), rowCount(count) {}

  const std::function<void(std::int32_t, std::int32_t)>& rows;
  const std::int32_t rowCount;
  std::atomic<std::int32_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  unsigned pendingHelpers = 0;
  std::exception_ptr error;

  void work() {
    try {
      for (std::int32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < rowCount;)
        rows(i, i + 1);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!error) error = std::current_exception();
      next.store(rowCount, std::memory_order_relaxed);
    }
  }
};

}  // namespace

unsigned hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

void parallelRows(std::int32_t rowCount, unsigned threads,
                  const std::function<void(std::int32_t, std::int32_t)>& rows) {
  if (threads == 0) threads = hardwareThreads();
  const std::int64_t wanted = std::min<std::int64_t>(threads, std::max<std::int32_t>(rowCount, 1)) - 1;
  if (wanted == 0) {
    if (rowCount > 0) rows(0, rowCount);
    return;
  }
  WorkerPool& pool = WorkerPool::instance();
  const unsigned helpers = static_cast<unsigned>(std::min<std::int64_t>(wanted, pool.workerCount()));
  // Owned by the caller and by every queued helper: the last helper to report may still
  // be inside the mutex's unlock when the caller, woken, returns, and some threads
  // libraries (MinGW's winpthreads) touch a mutex after releasing it, so the job must
  // outlive every helper's last use of it, not just the caller's wait.
  std::shared_ptr<RowJob> job;
  try {
    job = std::make_shared<RowJob>(rows, rowCount);
  } catch (const std::bad_alloc&) {
    rows(0, rowCount);
    return;
  }
  job->pendingHelpers = helpers;
  const unsigned queued = pool.submit(
      [job] {
        job->work();
        std::lock_guard<std::mutex> lock(job->mutex);
        if (--job->pendingHelpers == 0) job->done.notify_one();
      },
      helpers);
  if (queued < helpers) {
    // The rows a missing helper would have taken are done here.
    std::lock_guard<std::mutex> lock(job->mutex);
    job->pendingHelpers -= helpers - queued;
  }
  job->work();
  std::unique_lock<std::mutex> lock(job->mutex);
  job->done.wait(lock, [&job] { return job->pendingHelpers == 0; });
  if (job->error) std::rethrow_exception(job->error);
}

void parallelRows(std::int32_t rowCount, unsigned threads, RowsCallback rows) {
  parallelRows(rowCount, threads,
               [rows](std::int32_t begin, std::int32_t end) { rows.rows(rows.context, begin, end); });
}

}  // namespace gdop::frame
