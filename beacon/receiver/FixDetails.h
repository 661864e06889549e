// What the outputs beside the main port report of each receiver epoch: the
// fix with its date, course and quality, the dilutions and the satellites.
// Sentences in, epochs out; the main port's position state is not touched.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "beacon/receiver/NmeaSentences.h"

namespace posicast {

struct SatelliteInView {
  // As gpsd numbers them whatever the talker: GPS 1-32, SBAS 33-64,
  // GLONASS 65-96, QZSS 193-202, Galileo 301-399, BeiDou 401-463.
  int Prn = 0;
  std::optional<double> Elevation;  // degrees
  std::optional<double> Azimuth;    // degrees
  std::optional<double> Snr;        // dB-Hz
  bool Used = false;
  // The constellation (0 GPS, 1 SBAS, 2 Galileo, 3 BeiDou, 5 QZSS, 6
  // GLONASS) and its own number of the satellite; none for a number
  // outside those ranges.
  std::optional<int> GnssId;
  int Svid = 0;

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
  // From the geometry of the satellites in use, as gpsd works them out;
  // a receiver's PDOP, HDOP and VDOP are kept where it sends them.
  std::optional<double> Xdop;
  std::optional<double> Ydop;
  std::optional<double> Tdop;
  std::optional<double> Gdop;
  std::optional<double> MagneticVariation;  // RMC's, degrees, west negative
  std::optional<double> DgpsAge;            // seconds
  std::optional<int> DgpsStation;
  // Metres per second, from the altitudes of this 3D fix and the epoch
  // before's.
  std::optional<double> Climb;
  // DGPS as gpsd reads it (GGA quality 2, RMC mode D, GNS's first mode D):
  // its status and axis errors where any sentence of the epoch says so,
  // its other errors where the first sentence with a place does (an RMC
  // without a mode says no).
  bool SaidDgps = false;
  bool FirstSaidDgps = false;
  // Set once any epoch had a fix: gpsd gives no time before.
  bool FixSeen = false;
  // The epoch before, with a time, for what gpsd works out from two.
  struct PreviousEpoch {
    double Seconds = 0;          // between the two
    std::optional<double> Vdop;  // of a 3D fix
    bool FirstSaidDgps = false;
    bool operator==(const PreviousEpoch&) const = default;
  };
  std::optional<PreviousEpoch> Previous;
  // Pseudorange noise statistics (GST): standard deviations in metres.
  struct NoiseStatistics {
    std::string Time;  // "hh:mm:ss.sss"
    std::optional<double> Rms;
    std::optional<double> Major;
    std::optional<double> Minor;
    std::optional<double> Orientation;  // degrees true
    std::optional<double> Latitude;
    std::optional<double> Longitude;
    std::optional<double> Altitude;
    bool operator==(const NoiseStatistics&) const = default;
  };
  std::optional<NoiseStatistics> Noise;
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

// The epoch's UTC, from its date and time; none without both.
std::optional<std::chrono::system_clock::time_point> EpochUtc(const FixDetails& epoch);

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

  // GGA, GNS and RMC of any talker, as NmeaReceiver::SetAnyTalker; GSA,
  // GSV and GST are taken from every talker (KindOf, beacon/NmeaSentences.h). As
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
  // What a sentence with a place said of DGPS.
  void SayDgps(bool dgps);
  void DecodeGga(const GgaSentence& gga);
  void DecodeGns(const GnsSentence& gns);
  void DecodeRmc(const RmcSentence& rmc);
  void DecodeGsa(const GsaSentence& gsa);
  void DecodeGsv(const GsvSentence& gsv);
  void DecodeGst(const GstSentence& gst);
  // What gpsd works out from the satellites and from the fix before.
  void Derive();

  EpochEvents* Events_;
  FixDetails Epoch_;
  bool EpochDone_ = false;
  unsigned long EpochsBegun_ = 0;
  bool GsaSeen_ = false;
  std::string LastKey_;
  std::string EnderKey_;
  // GSV sets by talker and signal: being gathered, and completed in this
  // epoch in the order they came, which is gpsd's order of the sky.
  std::map<std::string, GsvSet, std::less<>> Building_;
  std::vector<std::pair<std::string, std::vector<SatelliteInView>>> Complete_;
  std::vector<SatelliteInView> Sky_;
  bool FixSeen_ = false;
  bool PlaceSeen_ = false;  // in this epoch
  // The last epoch with a time: its seconds of the day, and what the
  // next epoch's derived values need of it.
  struct LastEpoch {
    double Seconds = 0;
    std::optional<double> AltitudeMsl;
    std::optional<double> Vdop;
    bool FirstSaidDgps = false;
  };
  std::optional<LastEpoch> LastEpoch_;
};

}  // namespace posicast
