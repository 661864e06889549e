// Tells a library that owns a socket (the MQTT client) when the socket can
// be read or written, on the main thread, so that it needs no thread of its
// own.
//
// REQUIRES: OnReady runs on the main thread, at most once per Watch() and
// never after Stop() or destruction; readiness that is there when Watch()
// is called is reported too (level, not edge). Stop() must come before the
// descriptor is closed.
#pragma once

#include <functional>

namespace interfaces {

class DescriptorWatch {
 public:
  virtual ~DescriptorWatch() = default;
  // Replaces what was watched before.
  virtual void Watch(int descriptor, bool readable, bool writable) = 0;
  virtual void Stop() = 0;

  std::function<void(bool readable, bool writable)> OnReady;
};

}  // namespace interfaces
