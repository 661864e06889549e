// One client of the beacon's gpsd JSON port, as bytes in and bytes out:
// the VERSION greeting, the commands (?WATCH, ?POLL, ?VERSION, ?DEVICES,
// ?DEVICE) and their answers, and what a watcher gets of each epoch (TPV,
// GST and SKY) and of each sentence (with "nmea" or "raw"). No socket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "beacon/receiver/FixDetails.h"

namespace posicast {

// What every session of the port shares: the receiver and the last epoch.
struct GpsdFeed {
  std::string DevicePath;
  int Bps = 4800;
  // When the receiver's first sentence came, ISO 8601 UTC; empty before.
  std::string Activated;
  std::optional<FixDetails> LastEpoch;
};

// The protocol's objects, one line each with its CR LF. Every text is
// escaped, and bytes that are not UTF-8 are replaced, so that each is JSON.
std::string VersionObject();
std::string DeviceObject(const GpsdFeed& feed);
std::string DevicesObject(const GpsdFeed& feed);
std::string TpvObject(const GpsdFeed& feed, const FixDetails& epoch);
// gpsd's horizontal error estimate in metres, the TPV's eph, from the
// epoch's HDOP; none without one.
std::optional<double> HorizontalError(const FixDetails& epoch);
std::string SkyObject(const GpsdFeed& feed, const FixDetails& epoch);
// An epoch's reports for a watcher: TPV, GST where the receiver sent one,
// then SKY.
std::string EpochReports(const GpsdFeed& feed, const FixDetails& epoch);
std::string ErrorObject(std::string_view message);

class GpsdJsonSession {
 public:
  // A client that sends this much without finishing a command is cut off.
  static constexpr std::size_t kMaxPendingInput = 8192;

  explicit GpsdJsonSession(const GpsdFeed& feed) : Feed_(feed) {}

  static std::string Greeting() { return VersionObject(); }
  // What the client sent; returns the answers. Complete commands end with
  // ";" or a line end; the rest waits for more bytes.
  std::string Receive(std::string_view bytes);
  // An epoch's reports (EpochReports, made once for every watcher), for
  // a watcher that asked for JSON.
  std::string Report(const std::string& reports) const;
  // A sentence as received, for a watcher that asked for NMEA.
  std::string Relay(std::string_view sentence) const;
  // Set once the client sent too much without a command's end.
  bool CutOff() const { return CutOff_; }

  bool Watching() const { return Enable_; }
  bool WatchingJson() const { return Enable_ && Json_; }
  bool WatchingNmea() const { return Enable_ && (Nmea_ || Raw_ > 0); }

 private:
  // Handles the command at the front of Pending_; false when it is not
  // complete yet.
  bool HandleOne(std::string& out);
  // A command's answer, or its ERROR whatever it raised.
  std::string Command(std::string_view name, const std::string* argument);
  std::string Answer(std::string_view name, const std::string* argument);
  std::string Watch(const std::string* argument);
  std::string WatchObject() const;
  std::string PollObject() const;

  const GpsdFeed& Feed_;
  std::string Pending_;
  bool CutOff_ = false;
  bool Enable_ = false;
  bool Json_ = false;
  bool Nmea_ = false;
  int Raw_ = 0;
  bool Scaled_ = false;
};

}  // namespace posicast
