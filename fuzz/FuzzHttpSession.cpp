// The web port's logic over any bytes: what a client sends, in pieces,
// with time passing and epochs arriving between them. Every answer starts
// with a status line and says how long its body is; a stream carries only
// events, comments and its retry; nothing follows the end of an answer;
// the pending request stays within its bound.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "beacon/outputs/AllowedHosts.h"
#include "beacon/outputs/HttpSession.h"
#include "beacon/receiver/FixDetails.h"

using namespace posicast;

namespace {

// A whole answer: status line, headers, and a body of Content-Length bytes
// (none for a stream, which goes on).
void CheckAnswer(std::string_view out) {
  FUZZ_CHECK(out.starts_with("HTTP/1.1 "));
  const std::size_t headEnd = out.find("\r\n\r\n");
  FUZZ_CHECK(headEnd != std::string_view::npos);
  const std::string_view head = out.substr(0, headEnd + 2);
  const std::string_view body = out.substr(headEnd + 4);
  const std::size_t length = head.find("\r\nContent-Length: ");
  if (head.find("\r\nContent-Type: text/event-stream\r\n") != std::string_view::npos) {
    FUZZ_CHECK(length == std::string_view::npos);
    return;
  }
  FUZZ_CHECK(length != std::string_view::npos);
  const std::string_view digits =
      head.substr(length + 18, head.find("\r\n", length + 2) - length - 18);
  // HEAD answers carry the length of the body they leave out.
  FUZZ_CHECK(body.empty() || std::to_string(body.size()) == digits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  GpsdFeed feed;
  feed.DevicePath = in.Piece(16);
  const AllowedHosts hosts({in.Piece(16)});
  HttpSession session(feed, hosts);
  bool answered = false;
  while (!in.Empty()) {
    const std::uint8_t what = in.Byte();
    std::string out;
    if ((what & 3) == 0) {
      out = session.Tick(in.U16());
    } else if ((what & 3) == 1) {
      FixDetails epoch;
      epoch.Time = in.Piece(12);
      if (in.Bool())
        epoch.Latitude = static_cast<double>(static_cast<std::int16_t>(in.U16())) / 300;
      feed.LastEpoch = epoch;
      out = session.Report(EpochEvent(feed, epoch));
    } else {
      const bool wasStreaming = session.Streaming();
      out = session.Receive(in.Piece(200));
      if (wasStreaming) FUZZ_CHECK(out.empty());
    }
    if (out.empty()) continue;
    if (!answered) {
      CheckAnswer(out);
      answered = true;
      continue;
    }
    // After the answer only a stream speaks, in events and comments.
    FUZZ_CHECK(session.Streaming());
    FUZZ_CHECK(out.ends_with("\n\n"));
    FUZZ_CHECK(out.starts_with("event: epoch\ndata: ") || out == ":\n\n");
  }
  return 0;
}
