// The connection server's sockets on Asio. The listening socket takes every
// pending connection in each pass; a client socket writes straight to the
// kernel and queues only what the kernel refuses, giving the queue's memory
// back once it is out.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/ListeningSocket.h"
#include "platform/ClientSocketBase.h"

namespace platform {

class AsioClientSocket final : public ClientSocketBase {
 public:
  explicit AsioClientSocket(asio::ip::tcp::socket socket);
  // Closes abortively, without OnSessionClosed; after Close() it lets the
  // connection go without a reset, the system delivering what it holds.
  ~AsioClientSocket() override;
  AsioClientSocket(const AsioClientSocket&) = delete;
  AsioClientSocket& operator=(const AsioClientSocket&) = delete;

  std::size_t BytesQueued() const override;
  // Memory the send queue holds, sent or not.
  std::size_t QueueCapacity() const;

 private:
  struct Core;
  void Transmit(std::string_view data) override;
  // The graceful close: what was sent goes out, then FIN; nothing more is
  // sent. What the peer still sends is read and dropped. OnSessionClosed
  // comes once, later: when the peer has closed or reset the connection,
  // or after graceMs.
  void StartClose(int graceMs) override;
  void Reset(bool handOverQueued) override;
  void Lost();

  std::shared_ptr<Core> Core_;
};

class AsioListeningSocket final : public interfaces::ListeningSocket {
 public:
  explicit AsioListeningSocket(asio::io_context& io);
  ~AsioListeningSocket() override;
  AsioListeningSocket(const AsioListeningSocket&) = delete;
  AsioListeningSocket& operator=(const AsioListeningSocket&) = delete;

  void Listen(const std::string& address, const std::string& port) override;
  std::unique_ptr<interfaces::ClientSocket> Accept() override;
  void DisposeLater(std::unique_ptr<interfaces::ClientSocket> socket) override;

  bool IsListening() const;
  std::uint16_t LocalPort() const override;

 private:
  // One per address listened on ("localhost": 127.0.0.1 and ::1).
  struct Entry {
    explicit Entry(asio::io_context& io);
    asio::ip::tcp::acceptor Acceptor;
    // Pauses accepting when the process is out of descriptors.
    asio::steady_timer Backoff;
  };
  void WaitForConnections(Entry& entry);
  void AcceptPass(Entry& entry);
  void CloseAll();

  asio::io_context& Io_;
  std::vector<std::unique_ptr<Entry>> Entries_;
  std::optional<asio::ip::tcp::socket> Pending_;
  // Gone with the socket: a completion that comes later finds it expired.
  std::shared_ptr<int> Alive_ = std::make_shared<int>(0);
};

}  // namespace platform
