// What the receive path tells the parts that take its sentences (the main
// port, and the outputs beside it), in the order it happens. Every event
// may be left as it is: it then does nothing.
#pragma once

#include <string>

#include "interfaces/Clock.h"

namespace posicast {

class ReceiverEvents {
 public:
  virtual ~ReceiverEvents() = default;
  // Every framed sentence, before it is relayed or decoded.
  virtual void SentenceFramed(const std::string& /*sentence*/) {}
  // Raw mode: every sentence, unchanged.
  virtual void SentenceRelayed(const std::string& /*sentence*/) {}
  // A sentence dropped for its checksum (checksum checking on).
  virtual void SentenceFailedChecksum(const std::string& /*sentence*/) {}
  // Every sentence not dropped for its checksum, in raw mode and decoding
  // mode alike, after it was relayed or decoded, with the time its bytes
  // were received.
  virtual void SentenceTaken(const std::string& /*sentence*/, interfaces::UtcTime /*received*/) {}
  // Decoding mode: once after each batch, the position state decoded.
  virtual void BatchDecoded() {}
};

}  // namespace posicast
