// Program entry of the beacon for services and small machines: always
// without a window, and built without the widget and GUI libraries so that
// it does not load them. Same switches and posicast.ini as posicast;
// --headless is accepted and changes nothing.
#include <string>
#include <vector>

#include "BeaconCommandLine.h"
#include "HeadlessBeacon.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto code = posicast::TakeBeaconCommandLine(args, true)) return *code;
  return posicast::RunHeadlessBeacon(argc, argv, args);
}
