// The shared-memory reference clock on System V shared memory, the segment
// layout and key NTP documents for its type 28 driver (struct shmTime, key
// 0x4e545030 plus the unit). chrony makes the segment when it starts (with
// perm=0666 any user may write it); the beacon only attaches, so that a
// service's RemoveIPC never takes the segment from under chrony, and a
// beacon that starts first tries again with each sample.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "interfaces/RefclockMemory.h"

namespace platform {

class SysvRefclockMemory final : public interfaces::RefclockMemory {
 public:
  SysvRefclockMemory() = default;
  ~SysvRefclockMemory() override;
  SysvRefclockMemory(const SysvRefclockMemory&) = delete;
  SysvRefclockMemory& operator=(const SysvRefclockMemory&) = delete;

  std::string Write(int unit, std::chrono::system_clock::time_point clock,
                    std::chrono::system_clock::time_point received) override;

  static constexpr int kKeyBase = 0x4e545030;

 private:
  // Attached segments by unit; detached, never removed: chrony keeps them.
  std::map<int, void*> Attached_;
};

}  // namespace platform
