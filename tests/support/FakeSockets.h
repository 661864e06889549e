// Sockets without a network, for the servers' logic: a test forces what a
// real socket does only sometimes (a connection lost inside a send) and
// looks at every socket to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/ClientSocket.h"
#include "interfaces/ListeningSocket.h"

class FakeClientSocket final : public interfaces::ClientSocket {
 public:
  void Send(std::string_view data) override {
    Sent += data;
    if (LosesOnSend && OnSessionClosed) OnSessionClosed(*this, 0);
  }
  std::size_t BytesQueued() const override { return 0; }
  std::string PeerAddr() const override { return "127.0.0.1"; }
  std::string PeerPort() const override { return "4000"; }
  void Abort() override { Aborted = true; }
  void Close(int graceMs) override { ClosedWithGraceMs = graceMs; }
  bool PeerGone() const override { return Gone; }

  // The peer closes the connection.
  void PeerCloses() { OnSessionClosed(*this, 0); }

  std::string Sent;
  bool LosesOnSend = false;
  // The peer left and the loop has not said so yet.
  bool Gone = false;
  bool Aborted = false;
  int ClosedWithGraceMs = -1;
};

// Keeps every socket it made, disposed of or not.
class FakeListeningSocket final : public interfaces::ListeningSocket {
 public:
  void Listen(const std::string&, const std::string&) override {}
  std::uint16_t LocalPort() const override { return 0; }
  std::unique_ptr<interfaces::ClientSocket> Accept() override {
    auto socket = std::make_unique<FakeClientSocket>();
    socket->LosesOnSend = NextLosesOnSend;
    Made.push_back(socket.get());
    return socket;
  }
  void DisposeLater(std::unique_ptr<interfaces::ClientSocket> socket) override {
    Disposed.push_back(std::move(socket));
  }

  FakeClientSocket& Connect() {
    OnSessionAvailable(*this, 0);
    return *Made.back();
  }

  bool NextLosesOnSend = false;
  std::vector<FakeClientSocket*> Made;
  std::vector<std::unique_ptr<interfaces::ClientSocket>> Disposed;
};
