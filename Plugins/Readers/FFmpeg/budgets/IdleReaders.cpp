#include "budgets/IdleReaders.h"

#include <algorithm>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

// A reader that holds decoder threads gives them up for another reader that
// wants them once it has not been used for this long: long enough not to
// take them from a reader playing at any frame rate.
constexpr std::chrono::milliseconds kThreadHolderGrace{1000};


bool IsIdle(Clock::time_point now, Clock::time_point lastUsed, double idleSeconds) {
  return std::chrono::duration<double>(now - lastUsed).count() >= idleSeconds;
}

// What sleeping readers freed goes back to the system. The C library keeps
// freed memory for reuse, and a decoder's pictures once freed (several
// megabytes each at 1080p) would otherwise stay resident: 50 sleeping
// readers of 1080p held 8 MiB each without this, 0.4 with it.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

class IdleReaderRegistry {
 public:
  static IdleReaderRegistry& Instance() {
    // Never destroyed: readers may be released after static destructors ran.
    static IdleReaderRegistry* const registry = new IdleReaderRegistry();
    return *registry;
  }

  std::mutex& Lock() { return m_Lock; }

  // Under the lock.
  void LinkNewest(IdleSlot& slot, Clock::time_point now) {
    Unlink(slot);
    slot.m_Awake = true;
    slot.m_LastUsed = now;
    slot.m_Older = m_Newest;
    slot.m_Newer = nullptr;
    if (m_Newest != nullptr) m_Newest->m_Newer = &slot;
    m_Newest = &slot;
    if (m_Oldest == nullptr) m_Oldest = &slot;
    ++m_Awake;
  }
  void Unlink(IdleSlot& slot) {
    if (!slot.m_Awake) return;
    (slot.m_Newer != nullptr ? slot.m_Newer->m_Older : m_Newest) = slot.m_Older;
    (slot.m_Older != nullptr ? slot.m_Older->m_Newer : m_Oldest) = slot.m_Newer;
    slot.m_Newer = slot.m_Older = nullptr;
    slot.m_Awake = false;
    --m_Awake;
  }
  int Awake() const { return m_Awake; }
  int& ThreadsInUse() { return m_ThreadsInUse; }

  // Picks, under the lock, the awake readers `chosen` wants put to sleep,
  // oldest first, while it wants more; each one's call lock is taken (never
  // waited for: a reader in a call is not idle) and it is marked asleep.
  template <class Wanted>
  void Choose(std::vector<IdleSlot*>& victims, Wanted&& chosen) {
    for (IdleSlot* slot = m_Oldest; slot != nullptr;) {
      IdleSlot* const newer = slot->m_Newer;
      const int verdict = chosen(*slot);
      if (verdict < 0) break;
      // A reader whose call lock this thread holds is never tried.
      if (verdict > 0 && !slot->IsHeldHere() && slot->m_CallLock.try_lock()) {
        slot->m_CallOwner = std::this_thread::get_id();
        victims.push_back(slot);
        Unlink(*slot);
      }
      slot = newer;
    }
  }

  // Outside the lock: each victim lets go of what it holds.
  static void PutToSleep(const std::vector<IdleSlot*>& victims) {
    for (IdleSlot* slot : victims) {
      // Its call lock is this thread's now: calls it makes on itself are nested.
      slot->m_Hibernate(slot->m_Reader);
      slot->m_CallOwner = std::thread::id();
      slot->m_CallLock.unlock();
    }
    if (!victims.empty()) ReturnFreedMemory();
  }

  // Puts to sleep the readers idle for the idle time and, beyond the budget
  // of active readers, the least recently used.
  void Sweep(const IdleReaderBudgets& budgets) {
    std::vector<IdleSlot*> victims;
    try {
      const std::lock_guard<std::mutex> lock(m_Lock);
      const Clock::time_point now = Clock::now();
      int remaining = m_Awake;
      Choose(victims, [&](const IdleSlot& slot) {
        const bool over = remaining > budgets.activeReaders;
        if (!over && !IsIdle(now, slot.m_LastUsed, budgets.idleSeconds)) return -1;
        --remaining;
        return 1;
      });
    } catch (...) {
      // Out of memory for the list: what was chosen still goes to sleep.
    }
    PutToSleep(victims);
  }

 private:
  IdleReaderRegistry() = default;

  std::mutex m_Lock;
  IdleSlot* m_Newest = nullptr;
  IdleSlot* m_Oldest = nullptr;
  int m_Awake = 0;
  int m_ThreadsInUse = 0;
};

// --- IdleSlot ---

IdleSlot::IdleSlot(HibernateFn hibernate, void* reader) : m_Hibernate(hibernate), m_Reader(reader) {}

IdleSlot::~IdleSlot() { Leave(); }

void IdleSlot::Join() {
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  const std::lock_guard<std::mutex> lock(registry.Lock());
  m_Joined = true;
  registry.LinkNewest(*this, Clock::now());
}

void IdleSlot::Leave() {
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  const std::lock_guard<std::mutex> lock(registry.Lock());
  registry.Unlink(*this);
  m_Joined = false;
}

void IdleSlot::NoteAwake() {
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  const std::lock_guard<std::mutex> lock(registry.Lock());
  if (m_Joined && !m_Awake) registry.LinkNewest(*this, Clock::now());
}

void IdleSlot::NoteAsleep() {
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  const std::lock_guard<std::mutex> lock(registry.Lock());
  registry.Unlink(*this);
}

// --- ReaderCall ---

ReaderCall::ReaderCall(IdleSlot& slot, Kind kind)
    : m_Slot(slot), m_Reads(kind == kReads), m_Nested(slot.IsHeldHere()) {
  if (m_Nested) return;
  m_Slot.m_CallLock.lock();
  m_Slot.m_CallOwner = std::this_thread::get_id();
}

ReaderCall::~ReaderCall() {
  if (m_Nested) return;
  if (m_Reads) {
    IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
    // Idle time 0: a reader lets go of what it holds after every request.
    const IdleReaderBudgets budgets = IdleReaderSetting();
    const bool sleepAfterEach = budgets.idleSeconds <= 0;
    bool sleepNow = false;
    {
      const std::lock_guard<std::mutex> lock(registry.Lock());
      if (m_Slot.m_Awake) {
        registry.LinkNewest(m_Slot, Clock::now());
        sleepNow = sleepAfterEach;
        if (sleepNow) registry.Unlink(m_Slot);
      }
    }
    if (sleepNow) {
      m_Slot.m_Hibernate(m_Slot.m_Reader);
      ReturnFreedMemory();
    }
    registry.Sweep(budgets);
  }
  m_Slot.m_CallOwner = std::thread::id();
  m_Slot.m_CallLock.unlock();
}

void ReleaseIdleReaders() { IdleReaderRegistry::Instance().Sweep(IdleReaderSetting()); }

int AwakeReaders() {
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  const std::lock_guard<std::mutex> lock(registry.Lock());
  return registry.Awake();
}

int DecoderThreadsInUse() {
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  const std::lock_guard<std::mutex> lock(registry.Lock());
  return registry.ThreadsInUse();
}

// --- DecoderThreadLease ---

DecoderThreadLease::DecoderThreadLease(DecoderThreadLease&& other) noexcept
    : m_Threads(other.m_Threads), m_Holder(other.m_Holder) {
  other.m_Threads = 0;
  other.m_Holder = nullptr;
}

DecoderThreadLease& DecoderThreadLease::operator=(DecoderThreadLease&& other) noexcept {
  if (this != &other) {
    Return();
    m_Threads = other.m_Threads;
    m_Holder = other.m_Holder;
    other.m_Threads = 0;
    other.m_Holder = nullptr;
  }
  return *this;
}

void DecoderThreadLease::Keep(int threads) {
  threads = std::max(threads, 0);
  if (threads >= m_Threads) return;
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  const std::lock_guard<std::mutex> lock(registry.Lock());
  registry.ThreadsInUse() -= m_Threads - threads;
  if (m_Holder != nullptr) m_Holder->m_DecoderThreads -= m_Threads - threads;
  m_Threads = threads;
}

void DecoderThreadLease::Return() {
  Keep(0);
  m_Holder = nullptr;
}

DecoderThreadLease DecoderThreadLease::Take(int wanted, int freeing, IdleSlot* holder) {
  DecoderThreadLease lease;
  lease.m_Holder = holder;
  if (wanted < 2) return lease;
  const int total = TotalDecoderThreads();
  IdleReaderRegistry& registry = IdleReaderRegistry::Instance();
  for (int attempt = 0;; ++attempt) {
    std::vector<IdleSlot*> holders;
    {
      const std::lock_guard<std::mutex> lock(registry.Lock());
      const int free = total - registry.ThreadsInUse() + freeing;
      if (free >= 2 || attempt > 0) {
        lease.m_Threads = free >= 2 ? std::min(wanted, free) : 0;
        registry.ThreadsInUse() += lease.m_Threads;
        if (lease.m_Holder != nullptr) lease.m_Holder->m_DecoderThreads += lease.m_Threads;
        return lease;
      }
      // Threads held by readers no longer decoding go to this one: those
      // readers sleep, as they would once idle.
      const Clock::time_point now = Clock::now();
      try {
        registry.Choose(holders, [&](const IdleSlot& slot) {
          return &slot != holder && slot.m_DecoderThreads > 0 && now - slot.m_LastUsed >= kThreadHolderGrace ? 1 : 0;
        });
      } catch (...) {
      }
    }
    IdleReaderRegistry::PutToSleep(holders);
  }
}

}  // namespace velmora
