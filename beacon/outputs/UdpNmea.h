// NMEA by UDP (udpdest in [gpsd]): every sentence as nmeaport sends it, one
// datagram each, to every destination. Off while udpdest is empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ErrorReport.h"
#include "common/IniFile.h"
#include "interfaces/UdpSender.h"

namespace posicast {

struct UdpSettings {
  // host and port of each destination.
  std::vector<std::pair<std::string, int>> Destinations;
  int Ttl = 1;
};

// udpdest ("host:port", comma-separated; "[v6]:port") and udpttl of
// [gpsd], telling note each warning: a destination that is not such a
// text is left out.
UdpSettings ReadUdpSettings(const common::IniFile& ini,
                            const std::function<void(const std::string&)>& note);

class UdpNmea {
 public:
  explicit UdpNmea(interfaces::UdpSender& sender) : Sender_(sender) {}

  // Where its notes go; nowhere while null.
  common::NoteSink* Notes = nullptr;

  void Start(const UdpSettings& settings);
  bool On() const { return On_; }
  // A sentence with its CR LF.
  void Send(std::string_view line);
  void Stop();

 private:
  interfaces::UdpSender& Sender_;
  bool On_ = false;
  // The failure last told, so that one that persists is told once.
  std::string Told_;
};

}  // namespace posicast
