// TGPSConnector: the beacon's receiver component. The port side polls a
// serial device; the receive side frames NMEA sentences and decodes them
// into the position state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.h"
#include "Timer.h"

enum class TBaudRate { br1200, br2400, br4800, br9600 };
inline constexpr std::array<std::uint32_t, 4> BaudRateValues = {1200, 2400, 4800, 9600};

// 0 (pnCustom) means PortName is used as set; n means the port numbered n.
using TPortNumber = int;
inline constexpr TPortNumber pnCustom = 0;
inline constexpr TPortNumber pnCOM1 = 1;

// What the port side asks of a serial line: the equivalent of the DCB.
struct TLineSettings {
  std::uint32_t BaudRate = 4800;
  bool Dtr = true;
  std::uint32_t XonLim = 512;
  std::uint32_t XoffLim = 512;
  // 8 data bits, no parity, one stop bit and no flow control are fixed.
  bool operator==(const TLineSettings&) const = default;
};

// The platform's serial device; every call reports failure instead of
// throwing.
class ISerialDevice {
 public:
  virtual ~ISerialDevice() = default;
  virtual bool Open(const std::string& portName) = 0;  // read/write, not shared
  virtual void Close() = 0;
  virtual bool ApplyLineSettings(const TLineSettings& settings) = 0;
  virtual bool Purge(bool input, bool output) = 0;
  virtual bool SetQueueSizes(std::uint32_t inSize, std::uint32_t outSize) = 0;
  // Bytes waiting in the input queue, or -1 on failure.
  virtual long BytesWaiting() = 0;
  // Never blocks; the number of bytes read, or -1 on failure.
  virtual long Read(char* buffer, std::size_t size) = 0;
  // Gives up after about a millisecond; the number of bytes written (0 when none).
  virtual long Write(const char* data, std::size_t size) = 0;
};

// The decoded fix; texts are kept exactly as the decoder produced them.
struct TPositionState {
  std::string PTime = "000000";
  std::string PLat;
  std::string HLat;
  std::string PLon;
  std::string HLon;
  bool PValid = false;
  int NumSats = 0;
  std::string Hdop;
  std::string Height;
  std::string Speed = "-1";
  TDateTime PLastRecTime = 0;  // construction: local now minus 3 days

  bool operator==(const TPositionState&) const = default;
};

class TGPSConnector {
 public:
  using TOnDebugOutputEvent =
      std::function<void(TGPSConnector& Sender, const std::string& NewSentence)>;
  using TNewGpsSentenceEvent =
      std::function<void(TGPSConnector& Sender, const std::string& NewSentence)>;
  using TNewGpsDataEvent = std::function<void(TGPSConnector& Sender)>;

  // The clock gives PLastRecTime and the start command's 4000 ms rule.
  TGPSConnector(std::unique_ptr<ISerialDevice> device, std::unique_ptr<ITimer> pollTimer,
                const IClock& clock);
  ~TGPSConnector();
  TGPSConnector(const TGPSConnector&) = delete;
  TGPSConnector& operator=(const TGPSConnector&) = delete;

  // --- position state (read-only) ---
  const TPositionState& Position() const;
  const std::string& PTime() const;
  const std::string& PLat() const;
  const std::string& HLat() const;
  const std::string& PLon() const;
  const std::string& HLon() const;
  bool PValid() const;
  int NumSats() const;
  const std::string& Hdop() const;
  const std::string& Height() const;
  const std::string& Speed() const;
  TDateTime PLastRecTime() const;

  // --- receive side ---
  bool RawMode() const;
  void SetRawMode(bool value);
  // GGA, GNS and RMC of any talker of two capital letters (GN, GL, GA, ...)
  // are decoded like GPGGA, GNGNS and GPRMC. Off by default.
  bool AnyTalker() const;
  void SetAnyTalker(bool value);
  // Sentences whose checksum is missing or wrong are dropped before decoding:
  // the sentence must end "*" and two hex digits (either case) right before
  // its carriage return, matching the XOR of everything between "$" and "*".
  // No effect in raw mode. Off by default.
  bool CheckSum() const;
  void SetCheckSum(bool value);

  TOnDebugOutputEvent OnDebugOutput;
  TNewGpsSentenceEvent OnNewGpsSentence;
  TNewGpsDataEvent OnNewGpsData;
  // Called with each sentence dropped for its checksum (checksum checking on).
  std::function<void(TGPSConnector& Sender, const std::string& Sentence)> OnBadChecksum;

  void ProcessInput(const char* buffer, std::size_t count);
  const std::string& RxBuffer() const;
  int BusyCount() const;

  // --- port side ---
  TPortNumber Port() const;
  void SetPort(TPortNumber value);
  const std::string& PortName() const;
  void SetPortName(const std::string& value);
  TBaudRate BaudRate() const;
  void SetBaudRate(TBaudRate value);
  std::uint32_t InBufSize() const;
  void SetInBufSize(std::uint32_t value);
  std::uint16_t PollingDelay() const;
  void SetPollingDelay(std::uint16_t value);
  bool EnableDTROnOpen() const;
  void SetEnableDTROnOpen(bool value);
  std::uint32_t InputTimeout() const;
  void SetInputTimeout(std::uint32_t value);
  bool CheckLineStatus() const;
  void SetCheckLineStatus(bool value);
  bool DebugMode() const;
  void SetDebugMode(bool value);

  bool OpenPort();
  void ClosePort();
  bool IsOpen() const;
  // The polling timer's tick (the hidden window's timer message).
  void PollTick();

  bool ApplyLineSettings();
  bool PurgePort(bool input, bool output);
  // The module start command; returns the number of bytes written.
  std::size_t SendStartCommand();

  // The decoder and its conversions, reachable for tests.
  void DecodeSentence(const std::string& sentence);
  // NMEA ddmm.mmmm to decimal degrees, "0.00000".
  static std::string NmeaToDegrees(std::string_view text);
  // Knots to whole km/h; throws std::range_error beyond 64 bits.
  static std::string KnotsToKmh(std::string_view text);
  void ClearPosition();
  const std::array<std::string, 16>& SentenceFields() const { return SentenceFields_; }

  // RxBuffer never grows past this without a carriage return.
  static constexpr std::size_t RxBufferLimit = 65536;

 private:
  void Frame();
  void LimitRxBuffer();
  bool ChecksumValid(const std::string& sentence) const;

  std::unique_ptr<ISerialDevice> Device_;
  std::unique_ptr<ITimer> PollTimer_;
  const IClock& Clock_;

  TPositionState State_;
  std::array<std::string, 16> SentenceFields_;
  std::string RxBuffer_;
  int BusyCount_ = 0;
  bool RawMode_ = false;
  bool AnyTalker_ = false;
  bool CheckSum_ = false;

  bool PortOpen_ = false;
  TPortNumber Port_ = pnCOM1;
  std::string PortName_ = "\\\\.\\COM1";
  TBaudRate BaudRate_ = TBaudRate::br4800;
  std::uint32_t BaudValue_ = 4800;
  std::uint32_t InBufSize_ = 2048;
  std::uint16_t PollingDelay_ = 100;
  bool EnableDTROnOpen_ = true;
  std::uint32_t InputTimeout_ = 200;
  bool CheckLineStatus_ = false;
  bool DebugMode_ = false;
  std::vector<char> ReadBuffer_;
};
