/*
 * Turns the udpdest and udpttl settings into checked values and hands sentences to the UDP sender.
 * A bad destination costs a warning, not the rest of the list. Start opens the sender only if a
 * destination is left, and Stop closes it only after such a Start.
 */
#include "beacon/outputs/UdpNmea.h"

#include "common/Utilities.h"

namespace posicast {

using namespace common;

namespace {

bool ParseDestination(std::string_view text, std::pair<std::string, int>& destination) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    // "[::1]:10110" has close at 4: host "::1", port "10110".
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // A second colon means an IPv6 address without brackets, whose last group would pass for the
    // port.
    if (host.find(':') != std::string_view::npos) return false;
  }
  // Five digits at most keep the number within int; the range check below then refuses 65536 to
  // 99999.
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos || HasControlByte(host) ||
      host.find_first_of(" /") != std::string_view::npos)
    return false;
  const int number = StrToIntDef(port, 0);
  if (number < 1 || number > 65535) return false;
  destination = {std::string(host), number};
  return true;
}

}  // namespace

UdpSettings ReadUdpSettings(const IniFile& ini,
                            const std::function<void(const std::string&)>& note) {
  UdpSettings settings;
  const std::string where = ini.FileName() + ": [gpsd] ";
  for (const std::string& item : CommaSeparated(ini.ReadString("gpsd", "udpdest", ""))) {
    std::pair<std::string, int> destination;
    if (ParseDestination(item, destination))
      settings.Destinations.push_back(std::move(destination));
    else
      note("warning: " + where + "udpdest: " + item + ": expected host:port; left out");
  }
  const std::string ttl = ini.ReadString("gpsd", "udpttl", "");
  // Text that is no number becomes -1 and so gets the range warning.
  const int hops = StrToIntDef(ttl, -1);
  if (!ttl.empty() && (hops < 1 || hops > 255))
    note("warning: " + where + "udpttl=" + ttl + ": expected 1 to 255; using 1");
  else if (!ttl.empty())
    settings.Ttl = hops;
  return settings;
}

void UdpNmea::Start(const UdpSettings& settings) {
  if (settings.Destinations.empty()) return;
  Sender_.Open(settings.Destinations, settings.Ttl);
  On_ = true;
}

void UdpNmea::Send(std::string_view line) {
  const std::string error = Sender_.Send(line);
  // Success gives an empty text, which clears Told_, so the same failure is told again after a
  // recovery.
  if (error == Told_) return;
  Told_ = error;
  if (!error.empty() && Notes)
    Notes->Note("udpdest " + error + "; sentences are sent again as they come");
}

void UdpNmea::Stop() {
  if (!On_) return;
  Sender_.Close();
  On_ = false;
}

}  // namespace posicast
