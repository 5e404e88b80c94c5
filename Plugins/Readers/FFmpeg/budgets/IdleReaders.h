// The readers of the process and what they hold. A host keeps one reader open
// per clip, thousands of them, and reads a few at a time: a reader that has
// not been asked to read for the idle time, and beyond the budget of active
// readers the least recently used ones, let go of everything they can rebuild
// (decoders, pictures, queues, the file's descriptor) and rebuild it at their
// next request. Decoder threads are given out from one process-wide budget.
//
// Each reader is used by one caller at a time, but different readers run on
// different host threads at once, and an idle reader is put to sleep by
// whichever reader's call finds it idle: every operation on a reader holds
// its call lock (ReaderCall), which the sleeper only ever tries. No thread of
// the module's own does this: it happens at the next call into the module.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "budgets/IdleReaderSetting.h"

namespace velmora {

class IdleReaderRegistry;

// One reader's place among the readers of the process: its call lock, and
// whether it holds what it reads with.
class IdleSlot {
 public:
  // `hibernate` lets go of what `reader` can rebuild; it is called with the
  // reader's call lock held, on whichever thread finds the reader idle.
  using HibernateFn = void (*)(void* reader) noexcept;
  IdleSlot(HibernateFn hibernate, void* reader);
  ~IdleSlot();
  IdleSlot(const IdleSlot&) = delete;
  IdleSlot& operator=(const IdleSlot&) = delete;

  // Within a call: the reader opened a file it can let go of and find again,
  // or closed it.
  void Join();
  void Leave();
  // Within a call: the reader rebuilt what it reads with, or (a wake that
  // failed) holds nothing after all.
  void NoteAwake();
  void NoteAsleep();

 private:
  friend class IdleReaderRegistry;
  friend class ReaderCall;
  friend class DecoderThreadLease;

  // Whether this thread holds the call lock: a call made from within a call
  // on the same reader is nested, and a reader in this thread's call is
  // never tried. Kept in the slot rather than in a thread-local, so that the
  // module holds no thread-local storage of its own.
  bool IsHeldHere() const { return m_CallOwner.load() == std::this_thread::get_id(); }

  std::mutex m_CallLock;
  std::atomic<std::thread::id> m_CallOwner{};
  const HibernateFn m_Hibernate;
  void* const m_Reader;
  // The rest under the registry's lock.
  bool m_Joined = false;
  bool m_Awake = false;
  std::chrono::steady_clock::time_point m_LastUsed{};
  int m_DecoderThreads = 0;
  // Among the awake readers, the next more and less recently used.
  IdleSlot* m_Newer = nullptr;
  IdleSlot* m_Older = nullptr;
};

// Held for the length of every operation on a reader. A reading call (one
// that reads the file or changes what is read) counts as a use of the reader;
// when it ends, the readers found idle, this one among them when the idle
// time is 0, let go of what they hold. A call made from within another call
// on the same reader does nothing.
class ReaderCall {
 public:
  enum Kind { kLooks, kReads };
  ReaderCall(IdleSlot& slot, Kind kind);
  ~ReaderCall();
  ReaderCall(const ReaderCall&) = delete;
  ReaderCall& operator=(const ReaderCall&) = delete;

 private:
  IdleSlot& m_Slot;
  const bool m_Reads;
  const bool m_Nested;
};

// Puts to sleep now every reader that is idle or beyond the budget of active
// readers and not in a call: what the next call into the module would do.
void ReleaseIdleReaders();
// Readers holding what they read with, and decoder threads given out.
int AwakeReaders();
int DecoderThreadsInUse();

// Decoder threads given out from the process-wide budget, returned when the
// lease ends (with the decoder that runs them).
class DecoderThreadLease {
 public:
  DecoderThreadLease() = default;
  ~DecoderThreadLease() { Return(); }
  DecoderThreadLease(DecoderThreadLease&& other) noexcept;
  DecoderThreadLease& operator=(DecoderThreadLease&& other) noexcept;
  DecoderThreadLease(const DecoderThreadLease&) = delete;
  DecoderThreadLease& operator=(const DecoderThreadLease&) = delete;

  // 0, or the 2 or more threads granted.
  int Threads() const { return m_Threads; }
  // Keeps only `threads` of them (what the decoder actually started).
  void Keep(int threads);
  void Return();

  // Up to `wanted` threads for `holder` (null: no reader's), counting
  // `freeing` threads (those of a decoder about to be replaced) as free: none
  // when fewer than two are. Readers other than the holder that hold threads
  // and have not been used for a second are put to sleep first to free
  // theirs.
  static DecoderThreadLease Take(int wanted, int freeing, IdleSlot* holder);

 private:
  int m_Threads = 0;
  IdleSlot* m_Holder = nullptr;
};

}  // namespace velmora
