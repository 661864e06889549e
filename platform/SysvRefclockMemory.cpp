/*
 * Publishes clock samples to a time daemon through System V shared memory. Write attaches the
 * unit's segment on first use and keeps it for later calls, splits both times into seconds and
 * nanoseconds, then fills the fields between two steps of the count. It returns an empty string on
 * success, otherwise the reason why no segment could be attached.
 */
#include "platform/SysvRefclockMemory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

// NTP's struct shmTime, field for field.
struct ShmTime {
  int Mode;  // 1: count and valid guard each sample
  volatile int Count;
  std::time_t ClockTimeStampSec;
  int ClockTimeStampUSec;
  std::time_t ReceiveTimeStampSec;
  int ReceiveTimeStampUSec;
  int Leap;
  int Precision;
  int NSamples;
  volatile int Valid;
  unsigned ClockTimeStampNSec;
  unsigned ReceiveTimeStampNSec;
  int Dummy[8];
};

struct Parts {
  std::time_t Seconds;
  long Nanoseconds;
};

Parts PartsOf(std::chrono::system_clock::time_point when) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  long long seconds = ns / 1000000000;
  long long rest = ns % 1000000000;
  // Division truncates toward zero, so a time before the epoch leaves a negative rest: -1 ns gives
  // 0 s and -1 ns, which becomes -1 s and 999999999 ns.
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), static_cast<long>(rest)};
}

}  // namespace

SysvRefclockMemory::~SysvRefclockMemory() {
  for (const auto& [unit, segment] : Attached_) shmdt(segment);
}

std::string SysvRefclockMemory::Write(int unit, std::chrono::system_clock::time_point clock,
                                      std::chrono::system_clock::time_point received) {
  void*& segment = Attached_[unit];
  // A new unit gets a null entry here; the failure paths erase it, so the destructor detaches only
  // real attachments and the next Write tries again.
  if (segment == nullptr) {
    const key_t key = kKeyBase + unit;
    const int id = shmget(key, sizeof(ShmTime), 0);
    if (id < 0) {
      Attached_.erase(unit);
      if (errno == ENOENT) return "no such segment (is chrony's refclock SHM set?)";
      return std::strerror(errno);
    }
    void* attached = shmat(id, nullptr, 0);
    if (attached == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
      Attached_.erase(unit);
      return std::strerror(errno);
    }
    segment = attached;
  }
  auto* shm = static_cast<ShmTime*>(segment);
  const Parts at = PartsOf(clock);
  const Parts when = PartsOf(received);
  // A reader that sees the count move, or valid unset, drops the sample.
  shm->Valid = 0;
  shm->Mode = 1;
  // The count steps once before the fields and once after, say from 4 to 5 to 6, and the fences
  // keep the field writes between the two steps.
  shm->Count = shm->Count + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  shm->ClockTimeStampSec = at.Seconds;
  shm->ClockTimeStampUSec = static_cast<int>(at.Nanoseconds / 1000);
  shm->ClockTimeStampNSec = static_cast<unsigned>(at.Nanoseconds);
  shm->ReceiveTimeStampSec = when.Seconds;
  shm->ReceiveTimeStampUSec = static_cast<int>(when.Nanoseconds / 1000);
  shm->ReceiveTimeStampNSec = static_cast<unsigned>(when.Nanoseconds);
  shm->Leap = 0;
  shm->Precision = -10;  // about a millisecond
  shm->NSamples = 3;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  shm->Count = shm->Count + 1;
  shm->Valid = 1;
  return {};
}

}  // namespace platform
