// Program entry of the beacon for services and small machines: always
// without a window, and built without Qt, on Asio's event loop, so that it
// loads no more than the C++ runtime. Same switches and posicast.ini as
// posicast; --headless is accepted and changes nothing.
#include <cstdlib>
#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "AsioHeadlessBeacon.h"
#include "BeaconCommandLine.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A fixed threshold keeps the send queues of clients that read slowly
  // (64 KiB and more) in mappings of their own, which go back to the system
  // once released; the default threshold rises after the first such release
  // and keeps the memory in the heap for ever.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto code = posicast::TakeBeaconCommandLine(args, true)) return *code;
  return posicast::RunAsioHeadlessBeacon(args);
}
