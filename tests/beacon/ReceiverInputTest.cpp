// What a client receives when the receiver sends sentences that are cut
// short, damaged, or hold no place on Earth: bytes into a real
// pseudo-terminal, status lines out of a real socket.
#include <gtest/gtest.h>

#include <algorithm>

#include "BeaconRig.h"

using namespace posicast;

namespace {

// The receiver's word for "no fix yet", before every case.
const std::string kNoFix = "$GPGGA,123520,,,,,0,00,99.99,,,,,,*48\r\n";
const std::string kNoFixLine = "501,123520,0.00000,0.00000,-1,0,,99.99,*42";

struct TInputCase {
  const char* name;
  std::string bytes;
  std::string statusLine;
};

void PrintTo(const TInputCase& c, std::ostream* os) {
  *os << c.name;
}

// Bytes as a reader sees them, control bytes written out.
std::string Shown(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

class ReceiverInput : public testing::TestWithParam<TInputCase> {};

TEST_P(ReceiverInput, ClientGetsOneSoundStatusLine) {
  const TInputCase& c = GetParam();
  TBeaconRig rig;
  rig.Start();
  auto client = rig.Connect();
  rig.Feed(kNoFix);
  rig.Feed(c.bytes);
  ASSERT_TRUE(client->WaitForLines(4)) << Shown(client->Received());
  const auto lines = client->Lines();
  ASSERT_EQ(lines.size(), 4u) << Shown(client->Received());
  EXPECT_EQ(lines[2], kNoFixLine);
  EXPECT_EQ(Shown(lines[3]), Shown(c.statusLine)) << Shown(c.bytes);
  // A client that splits at line feeds sees the same four lines, and no
  // byte of the receiver's that could move its cursor or end its line.
  const std::string& received = client->Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 4) << Shown(received);
  for (const auto& line : lines) EXPECT_EQ(Shown(line), line);
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, ReceiverInput,
    testing::Values(
        // One mode letter per constellation; "N" from each of them is no fix.
        TInputCase{"GnsModeN", "$GNGNS,123521.00,4807.038,N,01131.000,E,N,08,0.9,545.4,46.9,,\r\n",
                   "501,123521,E11.51667,N48.11730,-1,8,545.4,0.9,*42"},
        TInputCase{"GnsModeNNN",
                   "$GNGNS,123521.00,4807.038,N,01131.000,E,NNN,08,0.9,545.4,46.9,,\r\n",
                   "501,123521,E11.51667,N48.11730,-1,8,545.4,0.9,*42"},
        TInputCase{"GnsModeNNNN",
                   "$GNGNS,123521.00,4807.038,N,01131.000,E,NNNN,08,0.9,545.4,46.9,,\r\n",
                   "501,123521,E11.51667,N48.11730,-1,8,545.4,0.9,*42"},
        TInputCase{"GnsModeEmpty",
                   "$GNGNS,123521.00,4807.038,N,01131.000,E,,08,0.9,545.4,46.9,,\r\n",
                   "501,123521,E11.51667,N48.11730,-1,8,545.4,0.9,*42"},
        TInputCase{"GnsModeNNNA",
                   "$GNGNS,123521.00,4807.038,N,01131.000,E,NNNA,08,0.9,545.4,46.9,,\r\n",
                   "200,123521,E11.51667,N48.11730,-1,8,545.4,0.9,*42"},
        // Cut short, or without one coordinate: no fix.
        TInputCase{"GgaCutInTheLatitude", "$GPGGA,123521,4807.038\r\n",
                   "501,123521,0.00000,48.11730,-1,0,,,*42"},
        TInputCase{"RmcCutAfterTheTime", "$GPRMC,123521\r\n",
                   "501,123521,0.00000,0.00000,0,0,,99.99,*42"},
        TInputCase{"GgaWithoutLongitude",
                   "$GPGGA,123521,4807.038,N,,,1,08,0.9,545.4,M,46.9,M,,\r\n",
                   "501,123521,0.00000,N48.11730,-1,8,545.4,0.9,*42"},
        TInputCase{"RmcWithoutLatitude",
                   "$GPRMC,123521,A,,,01131.000,E,022.4,084.4,230394,003.1,W\r\n",
                   "501,123521,E11.51667,0.00000,42,0,,99.99,*42"},
        // Beyond the poles or the date line: no fix, and no text.
        TInputCase{"GgaLatitudeOfFourThousandDigits",
                   "$GPGGA,123521,1e4000,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
                   "501,123521,E11.51667,N,-1,8,545.4,0.9,*42"},
        TInputCase{"GgaLongitudeBeyondTheDateLine",
                   "$GPGGA,123521,4807.038,N,-18000.6,W,1,08,0.9,545.4,M,46.9,M,,\r\n",
                   "501,123521,W,N48.11730,-1,8,545.4,0.9,*42"},
        TInputCase{"RmcLatitudeBeyondThePole",
                   "$GPRMC,123521,A,9000.6,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n",
                   "501,123521,E11.51667,N,42,0,,99.99,*42"},
        TInputCase{"GgaOnThePoleAndTheDateLine",
                   "$GPGGA,123521,9000.000,N,18000.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
                   "200,123521,E180.00000,N90.00000,-1,8,545.4,0.9,*42"},
        // The line end stays out of the fields; a control byte inside
        // spoils the sentence and the last fix stands.
        TInputCase{"GgaCutInTheTime", "$GPGGA,1235\r\n", "501,1235,0.00000,0.00000,-1,0,,,*42"},
        TInputCase{"GgaCutAfterHdop", "$GPGGA,123521,4807.038,N,01131.000,E,1,08,0.9\r\n",
                   "200,123521,E11.51667,N48.11730,-1,8,,0.9,*42"},
        TInputCase{"LineFeedThatForgesAGoodbye",
                   "$GPGGA,123521,4807.038,N\n199 Posicast 0.92   closing. Good bye.,01131.000,E,1,"
                   "08,0.9,545.4,M,46.9,M,,*47\r\n",
                   kNoFixLine},
        TInputCase{"EscapeSequence",
                   "$GPGGA,123521,4807.038,N\x1b[2J,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
                   kNoFixLine},
        TInputCase{"ZeroByte",
                   "$GPGGA,123521,4807.038,N,01131.000,E,1,08,0.9,545.4" + std::string(1, '\0') +
                       ",M,,\r\n",
                   kNoFixLine},
        TInputCase{
            "SentenceRunIntoTheNext",
            "$GPGGA,1235\n$GPGGA,123521,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n",
            kNoFixLine}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RawReceiverInput, SentencesAreRelayedAsTheyCame) {
  TBeaconRig rig;
  rig.Start({}, "rawmode=yes\n");
  auto client = rig.Connect();
  const std::string damaged = "$GPGGA,1235\x1b[2J,N\n199 x,\t\x7f";
  rig.Feed(damaged + "\r\n");
  ASSERT_TRUE(client->WaitForText(damaged + "\r\r\n"));
}

}  // namespace
