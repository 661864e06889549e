// A synthetic receiver's output for the benchmarks: what a 1 Hz GNSS module
// at 4800 bit/s sends each second (GGA, GSA, three GSV, RMC), with valid
// checksums and a position that moves, so no two sentences are alike.
#pragma once

#include <cstddef>
#include <string>

// One second of output; epoch picks the time and position.
std::string NmeaEpoch(std::size_t epoch);

// Whole epochs until at least minBytes have been produced.
std::string NmeaStream(std::size_t minBytes);

// "$" + body + "*" + checksum + CR LF.
std::string NmeaSentence(const std::string& body);
