/*
 * Builds NMEA text from an epoch number alone, with no clock or random source, so equal arguments
 * give equal bytes. NmeaStream appends epochs 0, 1, 2 and so on; NmeaEpoch formats the sentence
 * bodies of one second, and NmeaSentence frames each body.
 */
#include "NmeaStream.h"

#include <cstdio>

std::string NmeaSentence(const std::string& body) {
  unsigned sum = 0;
  // The bytes are taken as unsigned so that sum stays within 0 to 255 and prints as two hex
  // digits. The body "A" gives "$A*41" and the line end.
  for (const unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

std::string NmeaEpoch(std::size_t epoch) {
  // The time wraps after a day: epoch 3661 gives "010101.00", and epoch 86400 is midnight again.
  const unsigned s = static_cast<unsigned>(epoch % 86400);
  char time[16];
  std::snprintf(time, sizeof time, "%02u%02u%02u.00", s / 3600, s / 60 % 60, s % 60);
  // A slow walk north-east from Karlsruhe, a few metres per second.
  const double latMin = 1.8966 + static_cast<double>(epoch % 5000) * 0.00003;
  // Latitude and longitude restart after different counts, 5000 and 7000, so the pair repeats
  // after 35000 epochs.
  const double lonMin = 21.2676 + static_cast<double>(epoch % 7000) * 0.00004;
  const unsigned sats = 6 + static_cast<unsigned>(epoch % 5);
  char buf[160];
  std::string out;

  // %07.4f pads the minutes to two digits before the point: 1.8966 becomes "01.8966", and with the
  // degrees "4901.8966".
  std::snprintf(buf, sizeof buf, "GPGGA,%s,49%07.4f,N,008%07.4f,E,1,%02u,1.%u,139.%u,M,47.9,M,,",
                time, latMin, lonMin, sats, static_cast<unsigned>(epoch % 10),
                static_cast<unsigned>(epoch % 7));
  out += NmeaSentence(buf);
  out += NmeaSentence("GPGSA,A,3,04,05,09,12,24,25,29,31,,,,,2.5,1.3,2.1");
  for (unsigned msg = 1; msg <= 3; ++msg) {
    std::snprintf(buf, sizeof buf,
                  "GPGSV,3,%u,11,%02u,%02u,%03u,%02u,%02u,%02u,%03u,%02u,%02u,%02u,%03u,%02u", msg,
                  msg * 3 + 1, 40 + msg, 100 + msg * 37 % 260,
                  30 + static_cast<unsigned>((epoch + msg) % 20), msg * 3 + 2, 20 + msg,
                  200 + msg * 11, 25 + static_cast<unsigned>(epoch % 15), msg * 3 + 3, 60 - msg,
                  msg * 53 % 360, 40 + msg);
    out += NmeaSentence(buf);
  }
  std::snprintf(buf, sizeof buf, "GPRMC,%s,A,49%07.4f,N,008%07.4f,E,%u.%u,084.4,161226,003.1,W",
                time, latMin, lonMin, static_cast<unsigned>(epoch % 4),
                static_cast<unsigned>(epoch % 10));
  out += NmeaSentence(buf);
  return out;
}

std::string NmeaStream(std::size_t minBytes) {
  std::string out;
  // The last epoch is kept whole, so the result may exceed minBytes; zero gives an empty string.
  for (std::size_t epoch = 0; out.size() < minBytes; ++epoch) out += NmeaEpoch(epoch);
  return out;
}
