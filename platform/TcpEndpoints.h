// Plain POSIX pieces of TCP that every socket layer of the programs shares:
// the listening socket on a chosen address, the peer's address as it is
// shown, the timers that find a peer that vanished without closing, and
// the input drained before a close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A failed call's errno as the socket errors give it: the system's text
// and the number, "Address already in use (error 98)".
std::string SystemError(int code);

// Throws SocketError: "<step> failed on port "<port>": <why>".
[[noreturn]] void RaiseStep(const char* step, const std::string& port, const std::string& why);

// Listening, non-blocking sockets on address and port, or SocketError
// naming the failing step ("Bind", "Listen") and the reason. An empty
// address is every IPv4 and IPv6 address at once (one dual-stack socket, or
// IPv4 alone where the system has no IPv6); otherwise a literal of either
// family, or a host name, which gets a socket for each of its addresses
// that this system has, or a comma-separated list of them ("127.0.0.1,::1"),
// all on one port, also when the system chooses it.
// The port is a number (0: any free port) or a service name. The queue
// takes a burst of connects (SOMAXCONN): beyond it they would wait in the
// kernel's retransmission backoff, some for ever.
std::vector<int> OpenListeningSockets(const std::string& address, const std::string& port);

// The port a listening socket is bound to (for port 0), or 0.
std::uint16_t BoundPort(int fd);

// The peer of a connected socket as it is shown: an IPv4 client of the
// dual-stack socket as IPv4, as it always was; "error" for both when the
// system no longer knows the peer.
struct TcpPeer {
  std::string Address;
  std::string Port;
};
TcpPeer PeerOf(int fd);

// A connected peer that is gone without a word (cable pulled, machine off,
// link cut) is given up after DeadPeerSeconds: keepalive probes find an
// idle one, TCP_USER_TIMEOUT one that leaves sent data unacknowledged. A
// peer that reads slowly still answers, and is kept.
void DetectDeadPeer(int fd);
// 60, or POSICAST_DEAD_PEER_SECONDS from the environment (1 to 60): a
// documented setting of both programs, for links that should be given up
// sooner.
int DeadPeerSeconds();

// Reads and drops what the peer sent and nobody read, which would turn a
// close into a reset. Bounded: a peer that keeps sending must not hold up
// the close.
void DrainReceived(int fd);

}  // namespace platform
