#pragma once
// Lock rules the compiler checks: clang's thread-safety analysis (-Wthread-safety) proves that a
// member marked QM_GUARDED_BY(m) is only touched with `m` held. libstdc++'s std::mutex carries no
// such attributes, so the mutexes of such rules are this Mutex, held through a MutexLock.
//
//   Mutex mutex_;
//   int count_ QM_GUARDED_BY(mutex_) = 0;
//   { MutexLock lock(mutex_); ++count_; }
//   { MutexLock lock(mutex_); while (!ready_) wake_.wait(lock.native()); }  // a condition variable

#include <mutex>

#if defined(__clang__)
#define QM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QM_THREAD_ANNOTATION(x)
#endif

#define QM_CAPABILITY(name) QM_THREAD_ANNOTATION(capability(name))
#define QM_SCOPED_CAPABILITY QM_THREAD_ANNOTATION(scoped_lockable)
#define QM_GUARDED_BY(m) QM_THREAD_ANNOTATION(guarded_by(m))
#define QM_PT_GUARDED_BY(m) QM_THREAD_ANNOTATION(pt_guarded_by(m))
#define QM_REQUIRES(...) QM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QM_EXCLUDES(...) QM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QM_ACQUIRE(...) QM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QM_RELEASE(...) QM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QM_RETURN_CAPABILITY(x) QM_THREAD_ANNOTATION(lock_returned(x))
#define QM_NO_THREAD_SAFETY_ANALYSIS QM_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qm {

class QM_CAPABILITY("mutex") Mutex {
 public:
  void lock() QM_ACQUIRE() { mutex_.lock(); }
  void unlock() QM_RELEASE() { mutex_.unlock(); }
  // For a lock that outlives the scope that took it (one handed to its holder's object).
  std::mutex& native() QM_RETURN_CAPABILITY(this) { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope; may let it go and take it again inside it (around slow work).
class QM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) QM_ACQUIRE(mutex) : lock_(mutex.native()) {}
  ~MutexLock() QM_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() QM_RELEASE() { lock_.unlock(); }
  void lock() QM_ACQUIRE() { lock_.lock(); }
  // What a condition variable waits with; the wait gives the mutex back before it returns.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace qm
