// Framing bytes into sentences and the order of the three events.
#include <stdexcept>

#include <gtest/gtest.h>

#include "ReceiverFixtures.h"

using namespace common;
using namespace posicast;

namespace {

// Feeds batches of bytes to the receiver in a ReceiverRig and checks what is cut out of them, in
// which order the handlers run and what stays behind. A sentence runs from a dollar sign to the
// next carriage return. Framed sees it first; then it is decoded, or in raw mode handed to Relayed
// instead. Outside raw mode Batch follows once the whole batch is done. RxBuffer carries
// unfinished input over to the next batch, and BusyCount must be back at 0 even after a handler
// throws.
const std::string Gga1 = "$GPGGA,120001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
// Only the time differs between the three, so PTime tells which sentence was decoded last. They
// all end in *47, so these tests count on decoding that does not depend on a matching checksum.
const std::string Gga2 = "$GPGGA,120002,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
const std::string Gga3 = "$GPGGA,120003,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";

using RecordedEvents = std::vector<std::string>;

TEST(ReceivePathTest, SentenceSplitOverTwoBatchesDecodesOnce) {
  ReceiverRig r;
  r.RecordEvents();
  // The first six bytes are just $GPGGA: no sentence is complete, yet the batch still reports
  // data.
  r.Feed(Gga1.substr(0, 6));
  EXPECT_EQ(r.Events, RecordedEvents{"data"});
  EXPECT_EQ(r.Rx.Position().PTime, "000000");
  // The line feed comes after the carriage return that ends the sentence, so it stays in the
  // buffer.
  r.Feed(Gga1.substr(6) + "\n");
  EXPECT_EQ(r.Events, (RecordedEvents{"data", "debug " + Gga1, "data"}));
  EXPECT_EQ(r.Rx.Position().PTime, "120001");
  EXPECT_EQ(r.Rx.RxBuffer(), "\n");
}

TEST(ReceivePathTest, EachSentenceIsDecodedBeforeTheNextAndDataComesLast) {
  ReceiverRig r;
  // The time seen by each event shows how far decoding has come.
  r.On.Framed = [&](const std::string&) { r.Events.push_back("debug@" + r.Rx.Position().PTime); };
  r.On.Batch = [&] { r.Events.push_back("data@" + r.Rx.Position().PTime); };
  r.Feed(Gga1 + "\n" + Gga2 + "\n" + Gga3 + "\n");
  // Each debug entry shows the time of the sentence before it, which proves that Framed runs ahead
  // of decoding its own sentence.
  EXPECT_EQ(r.Events,
            (RecordedEvents{"debug@000000", "debug@120001", "debug@120002", "data@120003"}));
}

TEST(ReceivePathTest, RawModeRelaysInOrderAndDecodesNothing) {
  ReceiverRig r;
  r.RecordEvents();
  r.Rx.SetRawMode(true);
  const PositionState before = r.Rx.Position();
  r.Feed(Gga1 + "\n" + Gga2 + "\n" + Gga3 + "\n");
  // Each sentence is framed and then relayed before the next one is touched, and no data event
  // follows.
  EXPECT_EQ(r.Events, (RecordedEvents{"debug " + Gga1, "sentence " + Gga1, "debug " + Gga2,
                                      "sentence " + Gga2, "debug " + Gga3, "sentence " + Gga3}));
  EXPECT_EQ(r.Rx.Position(), before);
}

struct FramingCase {
  const char* name;
  std::string input;
  RecordedEvents sentences;  // what OnDebugOutput sees
  std::string rest;          // RxBuffer afterwards
};

// Input with a carriage return but no dollar sign is dropped whole, so abc\r\ndef leaves nothing,
// while \nxyz behind a finished sentence waits because no carriage return follows it. A second
// dollar sign does not start a new sentence. The case with a zero byte passes its lengths, as a
// plain literal would end at the zero.
const FramingCase kFramingCases[] = {
    {"lineFeedAndCarriageReturnOnly", "\n\r", {}, ""},
    {"rubbishWithoutDollar", "abc\r\ndef", {}, ""},
    {"loneDollar", "$\r", {"$\r"}, ""},
    {"rubbishBeforeSentence", "xx\r\n$GPGSV,1\r", {"$GPGSV,1\r"}, ""},
    {"carriageReturnBeforeDollar", "junk\r$GPGG", {}, "$GPGG"},
    {"cutOffSentenceJoinsTheNext", "$GPGGA,12$GPGSV,3\r", {"$GPGGA,12$GPGSV,3\r"}, ""},
    {"zeroBytesKept", std::string("$A\0B\r$C", 7), {std::string("$A\0B\r", 5)}, "$C"},
    {"tailWithoutDollarWaits", "$A\r\nxyz", {"$A\r"}, "\nxyz"},
    {"bytesAbove127", "$\xB0\xFF\r", {"$\xB0\xFF\r"}, ""},
};

TEST(ReceivePathTest, Framing) {
  for (const auto& c : kFramingCases) {
    ReceiverRig r;
    RecordedEvents seen;
    r.On.Framed = [&](const std::string& s) { seen.push_back(s); };
    r.Feed(c.input);
    EXPECT_EQ(seen, c.sentences) << c.name;
    EXPECT_EQ(r.Rx.RxBuffer(), c.rest) << c.name;
  }
}

TEST(ReceivePathTest, ShortSentenceDecodesNothing) {
  ReceiverRig r;
  r.Feed(Gga1);
  r.Rx.ClearPosition();  // PValid off, so PLastRecTime would only move on a decoded fix
  const PositionState before = r.Rx.Position();
  // Without this step a renewed PLastRecTime could equal the old one and go unnoticed.
  r.Clock.AdvanceMs(1000);
  r.Feed("$\r$GPGG\r");
  EXPECT_EQ(r.Rx.Position(), before);
}

TEST(ReceivePathTest, ThrowingHandlerKeepsTheRestOfTheBatch) {
  ReceiverRig r;
  r.RecordEvents();
  int seen = 0;
  r.On.Framed = [&](const std::string& s) {
    r.Events.push_back("debug " + s);
    if (++seen == 2) throw std::runtime_error("handler failed");
  };
  EXPECT_THROW(r.Feed(Gga1 + Gga2 + Gga3), std::runtime_error);
  EXPECT_EQ(r.Rx.BusyCount(), 0);
  // The second sentence had already left the buffer when its handler threw, so it is lost
  // undecoded; the third is untouched.
  EXPECT_EQ(r.Rx.Position().PTime, "120001");
  EXPECT_EQ(r.Rx.RxBuffer(), Gga3);
  EXPECT_EQ(r.Events,
            (RecordedEvents{"debug " + Gga1, "debug " + Gga2}));  // no data for the broken batch

  // Any further input, even a lone line feed, gets the sentence left over from the broken batch
  // decoded.
  r.Feed("\n");
  EXPECT_EQ(r.Rx.Position().PTime, "120003");
  EXPECT_EQ(r.Events.back(), "data");
  EXPECT_EQ(r.Rx.BusyCount(), 0);
}

// A handler that fails on every sentence (a debug log on a full disk, say)
// takes one sentence out of each batch: batches of many must not pile up.
TEST(ReceivePathTest, RxBufferStaysBoundedWhenAHandlerAlwaysThrows) {
  for (const bool raw : {false, true}) {
    ReceiverRig r;
    r.Rx.SetRawMode(raw);
    auto fail = [](const std::string&) { throw std::runtime_error("disk full"); };
    (raw ? r.On.Relayed : r.On.Framed) = fail;
    // A batch is 31 sentences of 67 bytes, 2077 in all. With one sentence lost per batch, 200
    // batches would leave about 400,000 bytes if nothing trimmed the buffer.
    std::string batch;
    while (batch.size() < 2048) batch += Gga1 + "\n";
    for (int i = 0; i < 200; ++i) {
      EXPECT_THROW(r.Feed(batch), std::runtime_error);
      ASSERT_LE(r.Rx.RxBuffer().size(), NmeaReceiver::kRxBufferLimit) << "batch " << i;
    }
    // Once the handler works again, whole sentences are what remains.
    (raw ? r.On.Relayed : r.On.Framed) = nullptr;
    r.Feed(Gga2 + "\n");
    EXPECT_EQ(r.Rx.RxBuffer(), "\n");
    if (!raw) {
      EXPECT_EQ(r.Rx.Position().PTime, "120002");
    }
  }
}

TEST(ReceivePathTest, ThrowingDataHandlerRestoresBusyCount) {
  ReceiverRig r;
  r.On.Batch = [] { throw std::runtime_error("x"); };
  EXPECT_THROW(r.Feed(Gga1), std::runtime_error);
  EXPECT_EQ(r.Rx.BusyCount(), 0);
  // Batch runs after decoding, so its failure does not undo the fix.
  EXPECT_EQ(r.Rx.Position().PTime, "120001");
}

TEST(ReceivePathTest, BusyCountIsRaisedWhileHandlersRun) {
  ReceiverRig r;
  // Starts at a value the count should not have, so a handler that never ran would fail the check.
  int busy = -1;
  r.On.Batch = [&] { busy = r.Rx.BusyCount(); };
  r.Feed("x");
  EXPECT_EQ(busy, 1);
}

// Endless input without a carriage return.
TEST(ReceivePathTest, RxBufferStaysBoundedWithoutCarriageReturn) {
  ReceiverRig r;
  const std::string chunk(2048, 'x');
  for (int i = 0; i < 512; ++i) {  // a megabyte
    r.Feed(chunk);
    ASSERT_LE(r.Rx.RxBuffer().size(), NmeaReceiver::kRxBufferLimit);
  }
  // A megabyte in one batch, with a sentence start early on.
  r.Feed("$GPGGA," + std::string(1 << 20, 'y'));
  EXPECT_LE(r.Rx.RxBuffer().size(), NmeaReceiver::kRxBufferLimit);
  // Whatever the trimming left, the carriage return that ends it must not produce a fix.
  r.Feed("\r");
  EXPECT_EQ(r.Rx.Position().PTime, "000000");
}

TEST(ReceivePathTest, OverlongRubbishKeepsTheSentenceStartedLast) {
  ReceiverRig r;
  // This is 20 bytes over the limit. Trimming drops the rubbish in front of the dollar sign and
  // keeps those 20 bytes, so the rest of the sentence can still complete it.
  r.Feed(std::string(NmeaReceiver::kRxBufferLimit, 'x') + Gga1.substr(0, 20));
  EXPECT_EQ(r.Rx.RxBuffer(), Gga1.substr(0, 20));
  r.Feed(Gga1.substr(20));
  EXPECT_EQ(r.Rx.Position().PTime, "120001");
}

TEST(ReceivePathTest, BufferAtTheLimitIsKeptWhole) {
  ReceiverRig r;
  // The dollar sign and the filler add up to exactly the limit, and trimming starts only above it.
  const std::string text = "$" + std::string(NmeaReceiver::kRxBufferLimit - 1, 'x');
  r.Feed(text);
  EXPECT_EQ(r.Rx.RxBuffer(), text);
}

}  // namespace
