// The shared-memory refclock on real System V shared memory, read back as
// chrony reads it: NTP's documented struct shmTime at key 0x4e545030 + unit.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "platform/SysvRefclockMemory.h"

namespace {

using namespace std::chrono;

struct ShmTime {
  int Mode;
  int Count;
  std::time_t ClockTimeStampSec;
  int ClockTimeStampUSec;
  std::time_t ReceiveTimeStampSec;
  int ReceiveTimeStampUSec;
  int Leap;
  int Precision;
  int NSamples;
  int Valid;
  unsigned ClockTimeStampNSec;
  unsigned ReceiveTimeStampNSec;
  int Dummy[8];
};

// A unit of its own, far from those a machine's chrony or gpsd uses, and
// the segment removed again: the test leaves the machine as it was.
class RefclockMemoryTest : public testing::Test {
 protected:
  ~RefclockMemoryTest() override {
    const int id = shmget(Key(), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  key_t Key() const { return platform::SysvRefclockMemory::kKeyBase + Unit; }
  const ShmTime* Attach() {
    const int id = shmget(Key(), sizeof(ShmTime), 0);
    if (id < 0) return nullptr;
    void* at = shmat(id, nullptr, SHM_RDONLY);
    return at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<const ShmTime*>(at);
  }

  const int Unit = 100 + getpid() % 100;
};

TEST_F(RefclockMemoryTest, ChronyReadsTheReceiversTimeAndWhenItCame) {
  // As chrony makes it for "refclock SHM <unit>:perm=0666".
  ASSERT_GE(shmget(Key(), sizeof(ShmTime), IPC_CREAT | 0666), 0);
  platform::SysvRefclockMemory memory;
  const auto clock = system_clock::from_time_t(1718000000) + microseconds(250000);
  const auto received = clock + microseconds(123456) + nanoseconds(789);
  ASSERT_EQ(memory.Write(Unit, clock, received), "");
  const ShmTime* shm = Attach();
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm->Mode, 1);
  EXPECT_EQ(shm->Valid, 1);
  EXPECT_EQ(shm->Count % 2, 0) << "a sample done moves the count twice";
  EXPECT_EQ(shm->ClockTimeStampSec, 1718000000);
  EXPECT_EQ(shm->ClockTimeStampUSec, 250000);
  EXPECT_EQ(shm->ClockTimeStampNSec, 250000000U);
  EXPECT_EQ(shm->ReceiveTimeStampSec, 1718000000);
  EXPECT_EQ(shm->ReceiveTimeStampUSec, 373456);
  EXPECT_EQ(shm->ReceiveTimeStampNSec, 373456789U);
  EXPECT_EQ(shm->Leap, 0);

  // chrony takes a sample by clearing valid; the next one sets it again.
  const int count = shm->Count;
  ASSERT_EQ(memory.Write(Unit, clock + seconds(1), received + seconds(1)), "");
  EXPECT_EQ(shm->Count, count + 2);
  EXPECT_EQ(shm->ClockTimeStampSec, 1718000001);
  shmdt(shm);
}

// A beacon started before chrony: nothing is made, and the next sample
// after chrony started gets through.
TEST_F(RefclockMemoryTest, WithoutChronysSegmentEachSampleTriesAgain) {
  platform::SysvRefclockMemory memory;
  const auto clock = system_clock::from_time_t(1718000000);
  EXPECT_EQ(memory.Write(Unit, clock, clock), "no such segment (is chrony's refclock SHM set?)");
  EXPECT_LT(shmget(Key(), 0, 0), 0) << "the beacon made the segment";
  ASSERT_GE(shmget(Key(), sizeof(ShmTime), IPC_CREAT | 0666), 0);
  ASSERT_EQ(memory.Write(Unit, clock, clock), "");
  const ShmTime* shm = Attach();
  ASSERT_NE(shm, nullptr);
  EXPECT_EQ(shm->ClockTimeStampSec, 1718000000);
  EXPECT_EQ(shm->Valid, 1);
  shmdt(shm);
}

}  // namespace
