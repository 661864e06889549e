// The display's client link cutting received bytes into CR LF lines: the
// bytes arrive in reads of any size (never more than asked for), a CR LF
// may be split between reads, and long stretches without a line end must
// not make the pending text grow past its bound.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "display/ClientLink.h"

using namespace interfaces;
using namespace posiview;

namespace {

class ScriptedConnection final : public ClientConnection {
 public:
  SocketState State() const override { return SocketState::Connected; }
  void SetAddr(const std::string&) override {}
  void SetPort(const std::string&) override {}
  void Connect() override {}
  int Receive(char* buffer, int size) override {
    FUZZ_CHECK(size > 0);
    ++Reads;
    if (Chunks.empty()) return 0;
    std::string& chunk = Chunks.front();
    const std::size_t n = std::min(chunk.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) Chunks.pop_front();
    return static_cast<int>(n);
  }

  std::deque<std::string> Chunks;
  int Reads = 0;
};

class FixedClock final : public Clock {
 public:
  LocalTime Now() const override { return LocalTime(std::chrono::hours(460000)); }
  UtcTime Utc() const override { return UtcTime(std::chrono::hours(460000)); }
  SteadyTime Steady() const override { return SteadyTime(std::chrono::hours(1000)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  static const FixedClock clock;
  ScriptedConnection connection;
  ClientLink link(connection, clock);

  std::vector<std::string> lines;
  link.OnLine = [&](const std::string& line) { lines.push_back(line); };

  // The model holds the text since the last line end the link has seen.
  std::string model;
  while (!in.Empty()) {
    const std::uint8_t head = in.Byte();
    std::string chunk;
    if (head == 0) {
      const std::string unit = in.Piece(32);
      if (unit.empty()) continue;
      while (chunk.size() < ClientLink::kPendingLimit + 3000) chunk += unit;
    } else {
      chunk = in.Bytes(head);
      if (chunk.empty()) break;
    }
    connection.Chunks.push_back(chunk);

    while (!connection.Chunks.empty()) {
      lines.clear();
      const int readsBefore = connection.Reads;
      const std::size_t waiting = connection.Chunks.front().size();
      const std::string taken = connection.Chunks.front().substr(
          0, std::min<std::size_t>(waiting, ClientLink::kReceiveSize));
      link.ReadAvailable();
      // One read per notification, of at most the buffer's size.
      FUZZ_CHECK(connection.Reads == readsBefore + 1);

      FUZZ_CHECK(link.PendingData.size() <= ClientLink::kPendingLimit);
      FUZZ_CHECK(link.PendingData.find("\r\n") == std::string::npos);
      for (const std::string& line : lines) FUZZ_CHECK(line.find("\r\n") == std::string::npos);
      if (!lines.empty()) FUZZ_CHECK(link.LastLineTime == clock.Steady());

      model += taken;
      std::vector<std::string> expected;
      for (std::size_t end; (end = model.find("\r\n")) != std::string::npos;) {
        expected.push_back(model.substr(0, end));
        model.erase(0, end + 2);
      }
      FUZZ_CHECK(lines == expected);
      if (model.size() <= ClientLink::kPendingLimit) {
        FUZZ_CHECK(link.PendingData == model);
      } else {
        // Rubbish is dropped, but a CR that may start a line end is kept.
        FUZZ_CHECK(link.PendingData == (model.back() == '\r' ? "\r" : ""));
        model = link.PendingData;
      }
    }
  }
  return 0;
}
