// What the outputs beside the main port report of each receiver epoch: the
// fix with its date, course and quality, the dilutions and the satellites.
// Sentences in, epochs out; the main port's position state is not touched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/receiver/NmeaSentences.h"

namespace posicast {

struct SatelliteInView {
  int Prn = 0;
  std::optional<double> Elevation;  // degrees
  std::optional<double> Azimuth;    // degrees
  std::optional<double> Snr;        // dB-Hz
  bool Used = false;

  bool operator==(const SatelliteInView&) const = default;
};

struct FixDetails {
  std::string Date;                 // "YYYY-MM-DD" from RMC; kept from epoch to epoch
  std::string Time;                 // "hh:mm:ss.sss"; empty without a time
  std::optional<double> Latitude;   // degrees, south negative
  std::optional<double> Longitude;  // degrees, west negative
  std::optional<double> AltitudeMsl;
  std::optional<double> GeoidSeparation;
  std::optional<double> SpeedKnots;
  std::optional<double> Course;  // degrees true
  // GGA's quality digit, 0 for an empty field; -1 without a GGA.
  int Quality = -1;
  // GGA's quality said fix or not: only "0" is no fix; unset without a GGA.
  std::optional<bool> GgaFix;
  // The first letter of RMC's status, '?' for an empty field; 0 without an
  // RMC.
  char RmcStatus = 0;
  // GNS's mode letters said fix or not; unset without a GNS.
  std::optional<bool> GnsFix;
  // GSA's fix type (1 none, 2 2D, 3 3D); 0 without a GSA.
  int GsaMode = 0;
  std::optional<double> Pdop;
  std::optional<double> Hdop;
  std::optional<double> Vdop;
  std::vector<int> UsedPrns;
  // The last complete GSV sets, "used" from this epoch's GSA.
  std::vector<SatelliteInView> Satellites;

  // A place that no sentence of the epoch disowns: a GGA quality of 0, an
  // RMC status other than A or D, GNS modes all N or GSA type 1 is no fix.
  // Where the main port's rules and gpsd's part ways, these follow gpsd
  // 3.22 (tests/beacon/SentenceRulesTest.cpp).
  bool HasFix() const;
  // gpsd's mode: 0 nothing known, 1 no fix, 2 2D, 3 3D.
  int Mode() const;
  bool operator==(const FixDetails&) const = default;
};

// Who hears of each epoch the decoder completes.
class EpochEvents {
 public:
  virtual ~EpochEvents() = default;
  virtual void EpochComplete(const FixDetails& epoch) = 0;
};

class FixDetailsDecoder {
 public:
  // Without events, the epoch being gathered is there to read (Current).
  explicit FixDetailsDecoder(EpochEvents* events = nullptr) : Events_(events) {}

  // GGA, GNS and RMC of any talker, as NmeaReceiver::SetAnyTalker; GSA and
  // GSV are taken from every talker (KindOf, beacon/NmeaSentences.h). As
  // gpsd, only under an address of five characters, and a GGA or GNS only
  // with 13 fields or more, an RMC with 8.
  bool AnyTalker = false;
  // One framed sentence, with or without its line end. EpochComplete comes
  // once per epoch: after the sentence that ended the epoch before (learnt
  // where the time changed), or where the time changes.
  void Decode(std::string_view sentence);
  // The epoch being gathered.
  const FixDetails& Current() const { return Epoch_; }
  // Counts the epochs begun: it moves with the first sentence of each.
  unsigned long EpochsBegun() const { return EpochsBegun_; }

 private:
  struct GsvSet {
    std::vector<SatelliteInView> Satellites;
    int Next = 0;  // the sentence number expected
  };

  void StartEpoch();
  void Complete();
  void TakeTime(const NmeaField& field);
  void TakePlace(const NmeaCoordinate& latitude, const NmeaCoordinate& longitude);
  template <class Sentence>
  void TakeHeights(const Sentence& sentence);
  void DecodeGga(const GgaSentence& gga);
  void DecodeGns(const GnsSentence& gns);
  void DecodeRmc(const RmcSentence& rmc);
  void DecodeGsa(const GsaSentence& gsa);
  void DecodeGsv(const GsvSentence& gsv);

  EpochEvents* Events_;
  FixDetails Epoch_;
  bool EpochDone_ = false;
  unsigned long EpochsBegun_ = 0;
  bool GsaSeen_ = false;
  std::string LastKey_;
  std::string EnderKey_;
  // GSV sets by talker and signal: being gathered, and completed in this epoch.
  std::map<std::string, GsvSet, std::less<>> Building_;
  std::map<std::string, std::vector<SatelliteInView>, std::less<>> Complete_;
  std::vector<SatelliteInView> Sky_;
};

}  // namespace posicast
