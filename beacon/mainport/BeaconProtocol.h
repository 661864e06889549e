// Every line the beacon writes to a client, byte for byte (without CR LF).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "beacon/receiver/Receiver.h"
#include "common/DateTime.h"

#ifndef POSICAST_VERSION
#error "POSICAST_VERSION comes from the project's version in CMake"
#endif

namespace posicast {

inline constexpr std::string_view kVersionText = "Posicast " POSICAST_VERSION "  ";
inline constexpr std::string_view kSimulatedFixTailText = ",E8.35446,N49.03161,0,7,139,3.1,*42";
inline constexpr std::chrono::seconds kStalenessLimit{20};

// "501", "250", "210" or "200" for the state at steady time `now`.
std::string StatusCode(const PositionState& state, interfaces::SteadyTime now);
std::string BuildStatusLine(const PositionState& state, interfaces::SteadyTime now);
// The same line, written into `line`: once its capacity has grown, no
// status line needs memory of its own.
void BuildStatusLine(std::string& line, const PositionState& state, interfaces::SteadyTime now);
// "290,hhnnss " followed by the tail, with the local time of `now`.
std::string BuildSimulatedStatusLine(interfaces::LocalTime now, std::string_view tail);

std::string GreetingLine1(bool rawMode, int code);
std::string GreetingLine2(bool rawMode, int code);
std::array<std::string, 3> RefusalLines(bool rawMode);
std::string GoodbyeLine(bool rawMode);

}  // namespace posicast
