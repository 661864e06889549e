/*
 * Turns a position, a time or a session's mode into the text a client receives. Nothing is sent
 * and no state is kept here: callers pass the steady time in and add the line end. Raw mode wraps
 * its messages as $PZVEX sentences, so that they fit among relayed NMEA data.
 */
#include "beacon/mainport/BeaconProtocol.h"

#include "common/Utilities.h"

namespace posicast {

using namespace interfaces;
using namespace common;

namespace {

// Ends in two spaces, so the greeting shows three before "ready"; clients see these bytes.
const std::string kVersion(kVersionText);

// out = the parts one after the other, in out's own memory.
template <class... Parts>
void AssignParts(std::string& out, const Parts&... parts) {
  // Emptied before the first append, so no part may point into out.
  out.clear();
  (out.append(parts), ...);
}

}  // namespace

// The order decides: an invalid fix is 501 however old it is. An age of exactly 20 s still counts
// as fresh; then 3 satellites give 200 and 2 give 210.
std::string StatusCode(const PositionState& state, SteadyTime now) {
  if (!state.PValid) return "501";
  if (now - state.PLastRecTime > kStalenessLimit) return "250";
  return state.NumSats >= 3 ? "200" : "210";
}

std::string BuildStatusLine(const PositionState& state, SteadyTime now) {
  std::string line;
  BuildStatusLine(line, state, now);
  return line;
}

void BuildStatusLine(std::string& line, const PositionState& state, SteadyTime now) {
  AssignParts(line, StatusCode(state, now), ",", state.PTime, ",", state.HLon, state.PLon, ",",
              state.HLat, state.PLat, ",", state.Speed, ",", std::to_string(state.NumSats), ",",
              state.Height, ",", state.Hdop, ",*42");
}

// At 09:05:07 the line starts with "290,090507 ", and the tail brings its own leading comma.
std::string BuildSimulatedStatusLine(LocalTime now, std::string_view tail) {
  const DateTimeParts t = PartsOf(now);
  return "290," + TwoDigits(t.Hour) + TwoDigits(t.Minute) + TwoDigits(t.Second) + " " +
         std::string(tail);
}

std::string GreetingLine1(bool rawMode, int code) {
  if (rawMode) return "$PZVEX," + std::to_string(code) + "," + kVersion + " ready";
  return std::to_string(code) + " " + kVersion + " ready.";
}

std::string GreetingLine2(bool rawMode, int code) {
  if (rawMode) return "$PZVEX," + std::to_string(code) + ",sending raw NMEA data";
  return std::to_string(code) + " Format is: Status,GPStime,LON,LAT,Speed,Sats,Height,HDOP,*00";
}

std::array<std::string, 3> RefusalLines(bool rawMode) {
  if (rawMode) {
    return {"$PZVEX,150," + kVersion + " not ready.",
            "$PZVEX,150,Maximum number of connections reached. Goodbye.",
            "$PZVEX,150," + kVersion + " connection closed."};
  }
  return {"150 " + kVersion + " by tovak not ready.",
          "150 Maximum number of connections reached. Goodbye.",
          "150 " + kVersion + " by tovak connection closed."};
}

std::string GoodbyeLine(bool rawMode) {
  if (rawMode) return "$PZVEX,199," + kVersion + " closing. Good bye.";
  return "199 " + kVersion + " closing. Good bye.";
}

}  // namespace posicast
