// The jsonport's logic over any bytes: sentences cut from the input go to
// the fix-details decoder, the rest is what a client sends. Every object
// that goes out must be one line of valid JSON, and a client's pending
// input must stay within its bound.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "beacon/outputs/GpsdJsonSession.h"
#include "beacon/receiver/FixDetails.h"

using namespace posicast;

namespace {

void CheckLines(std::string_view out) {
  while (!out.empty()) {
    const std::size_t end = out.find("\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    const std::string_view line = out.substr(0, end);
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    FUZZ_CHECK(nlohmann::json::accept(line));
    out.remove_prefix(end + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  GpsdFeed feed;
  feed.DevicePath = in.Piece(16);
  GpsdJsonSession session(feed);
  CheckLines(session.Greeting());
  struct Reports : EpochEvents {
    Reports(GpsdFeed& feed, GpsdJsonSession& session) : Feed(feed), Session(session) {}
    void EpochComplete(const FixDetails& epoch) override {
      Feed.LastEpoch = epoch;
      CheckLines(TpvObject(Feed, epoch));
      CheckLines(SkyObject(Feed, epoch));
      CheckLines(Session.Report(EpochReports(Feed, epoch)));
    }
    GpsdFeed& Feed;
    GpsdJsonSession& Session;
  } reports(feed, session);
  FixDetailsDecoder decoder(&reports);
  decoder.AnyTalker = in.Bool();
  while (!in.Empty()) {
    const std::string piece = in.Piece(120);
    if (in.Bool()) {
      decoder.Decode(piece);
    } else {
      CheckLines(session.Receive(piece));
      FUZZ_CHECK(!session.CutOff() || session.Receive("?POLL;").empty());
    }
  }
  return 0;
}
