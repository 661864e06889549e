// The outputs beside the main port, each off until its key is set: NMEA
// 0183 over TCP (nmeaport) and gpsd's JSON protocol (jsonport). They take
// every sentence the receiver sends, in status mode and raw mode alike.
// And time for chrony: one sample per epoch with a fix (chronysock).
// The web port (httpport) serves a page and the JSON of each epoch.
// Past this machine: MQTT ([mqtt]) and NMEA by UDP (udpdest), attached by
// the host.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/outputs/GpsdJsonSession.h"
#include "beacon/outputs/MqttPublisher.h"
#include "beacon/outputs/UdpNmea.h"
#include "beacon/outputs/WebOutput.h"
#include "beacon/receiver/FixDetails.h"
#include "beacon/receiver/ReceiverEvents.h"
#include "beacon/server/FanOutServer.h"
#include "common/ErrorReport.h"
#include "interfaces/Clock.h"
#include "interfaces/DatagramSender.h"
#include "interfaces/ListeningSocket.h"
#include "interfaces/RefclockMemory.h"
#include "interfaces/Timer.h"

namespace posicast {

struct OutputSettings {
  std::string Address;  // the main port's ipaddr
  std::string NmeaPort;
  int NmeaClients = 10;
  std::string JsonPort;
  int JsonClients = 64;  // as gpsd
  std::string ChronySocket;
  // chrony's SHM refclock unit; -1: off.
  int ChronyShmUnit = -1;
  std::string WebPort;
  int WebClients = 32;
  // Names a web request may give as its host, besides localhost and IP
  // literals: this machine's and those of httphosts.
  std::vector<std::string> WebHosts;
  bool AnyTalker = false;
  bool RawMode = false;
  std::string DevicePath;
  int Bps = 4800;
  MqttSettings Mqtt;
  UdpSettings Udp;
};

// The receiver's events reach the outputs beside the main port's: each
// sentence the receiver takes, with the time its bytes were received.
class BeaconOutputs final : public ReceiverEvents, private EpochEvents {
 public:
  // The listeners open nothing until Start finds their port set. The notes
  // are what the person running the beacon should know, once each.
  BeaconOutputs(interfaces::ListeningSocket& nmeaListener,
                interfaces::ListeningSocket& jsonListener, interfaces::DatagramSender& chrony,
                interfaces::RefclockMemory& chronyShm, common::NoteSink& notes);
  ~BeaconOutputs() override;
  BeaconOutputs(const BeaconOutputs&) = delete;
  BeaconOutputs& operator=(const BeaconOutputs&) = delete;

  // The web port's listener and its tick; without them httpport is ignored.
  void AttachWeb(interfaces::ListeningSocket& listener, interfaces::Timer& tick);
  // The outputs past this machine; without them [mqtt] and udpdest are ignored.
  void AttachRemote(MqttPublisher& mqtt, UdpNmea& udp);
  // Listens on the ports that are set; throws SocketError naming the key.
  void Start(const OutputSettings& settings);
  void SentenceTaken(const std::string& framedSentence, interfaces::UtcTime received) override;
  // Every client closed gracefully; nothing more is sent.
  void Stop();

  bool NmeaOpen() const { return Nmea_ != nullptr; }
  bool JsonOpen() const { return Json_ != nullptr; }
  bool WebOpen() const { return Web_ != nullptr; }
  const GpsdFeed& Feed() const { return Feed_; }

 private:
  // A client of nmeaport: it gets the sentences and has nothing of its own.
  struct NmeaSession {};

  // An output's listener on the main port's address, listening; its key
  // names it in an error and in the note of a port the system chose.
  template <class Session>
  std::unique_ptr<SessionServer<Session>> OpenServer(
      interfaces::ListeningSocket& listener, const std::string& key, const std::string& port,
      int maxClients, typename SessionServer<Session>::SessionMaker newSession) const;
  void EpochComplete(const FixDetails& epoch) override;
  void SendToChrony(const FixDetails& epoch);
  void WriteToChronyShm(const FixDetails& epoch);
  void NoteIgnoredTalker(std::string_view sentence);

  OutputSettings Settings_;
  interfaces::ListeningSocket& NmeaListener_;
  interfaces::ListeningSocket& JsonListener_;
  interfaces::DatagramSender& Chrony_;
  interfaces::RefclockMemory& ChronyShm_;
  bool ChronyShmFailing_ = false;
  common::NoteSink& Notes_;
  bool ChronyFailing_ = false;
  bool ChronyNoted_ = false;
  bool TalkerNoted_ = false;
  // When the first sentence of the epoch being gathered was taken.
  std::chrono::system_clock::time_point EpochReceived_;
  unsigned long EpochsBegun_ = 0;
  FixDetailsDecoder Decoder_{this};
  GpsdFeed Feed_;
  std::unique_ptr<SessionServer<NmeaSession>> Nmea_;
  std::unique_ptr<SessionServer<GpsdJsonSession>> Json_;
  interfaces::ListeningSocket* WebListener_ = nullptr;
  interfaces::Timer* WebTick_ = nullptr;
  std::unique_ptr<WebOutput> Web_;
  MqttPublisher* Mqtt_ = nullptr;
  UdpNmea* Udp_ = nullptr;
  std::string Line_;
};

}  // namespace posicast
