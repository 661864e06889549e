// An Asio loop run from a test: until a condition holds, or for a while.
#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>

// Runs io in slices of sliceMs until done() or ms have passed; true when done.
inline bool RunIoUntil(asio::io_context& io, const std::function<bool()>& done, int ms,
                       int sliceMs = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(sliceMs));
  }
  return true;
}

inline void RunIoFor(asio::io_context& io, int ms) {
  io.restart();
  io.run_for(std::chrono::milliseconds(ms));
}
