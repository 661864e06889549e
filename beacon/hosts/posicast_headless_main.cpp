// Program entry of the beacon for services and small machines: always
// without a window, and built without Qt, on Asio's event loop, so that it
// loads no more than the C++ runtime. Same switches and posicast.ini as
// posicast; --headless is accepted and changes nothing.
#include <string>
#include <vector>

#include "beacon/hosts/AsioHeadlessBeacon.h"
#include "beacon/hosts/BeaconCommandLine.h"
#include "common/ErrorReport.h"

int main(int argc, char** argv) {
  common::IgnoreBrokenPipes();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const posicast::BeaconStart start = posicast::TakeBeaconCommandLine(args, true);
  if (start.ExitCode) return *start.ExitCode;
  return posicast::RunAsioHeadlessBeacon(args, start.Locations);
}
