/*
 * Turns the bytes of one web client into one complete answer or an open event stream. Receive
 * feeds them to an incremental parser until the head is complete; Answer then checks host, method
 * and body, in that order, before it looks at the path. Finished_ marks that the last answer has
 * been made, Streaming_ that events may follow; while neither is set, Tick runs the request
 * deadline. The feed and the host list are held by reference, so both must outlive the session.
 */
#include "beacon/outputs/HttpSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <optional>

#include "beacon/outputs/WebPage.h"
#include "common/Utilities.h"

namespace posicast {

namespace http = boost::beast::http;

namespace {

// The page, its script and its style come from the beacon only; nobody
// may frame it, and no form or base leads elsewhere.
constexpr std::string_view kCommonHeaders =
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Connection: close\r\n";

// The views own nothing: what they point at must live until Response has copied it. Inside
// HttpSession the name Answer means the method, so callers there pass a braced list.
struct Answer {
  int Status = 200;
  std::string_view Reason = "OK";
  std::string_view ContentType = {};
  std::string_view CacheControl = "no-store";
  std::string_view ExtraHeaders = {};
  std::string_view Body = {};
};

// Content-Length counts the body even when head leaves it out: a HEAD answer announces what GET
// would send.
std::string Response(const Answer& answer, bool head) {
  std::string text = "HTTP/1.1 " + std::to_string(answer.Status) + " ";
  text += answer.Reason;
  text += "\r\nContent-Type: ";
  text += answer.ContentType;
  text += "\r\nContent-Length: " + std::to_string(answer.Body.size());
  text += "\r\nCache-Control: ";
  text += answer.CacheControl;
  text += "\r\n";
  text += kCommonHeaders;
  text += answer.ExtraHeaders;
  text += "\r\n";
  if (!head) text += answer.Body;
  return text;
}

// The authority of an absolute URI ("http://host:port/path"), which
// stands for the Host header; nothing for a path.
std::optional<std::string_view> AbsoluteAuthority(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (target.starts_with('/') || scheme == std::string_view::npos) return std::nullopt;
  const std::string_view rest = target.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?"));
}

}  // namespace

struct HttpSession::Parser {
  http::request_parser<http::empty_body> Request;
};

std::string EpochEvent(const GpsdFeed& feed, const FixDetails& epoch) {
  std::string event = "event: epoch\ndata: ";
  // The objects end with CR LF; left in, it would make a blank line with the next line feed and
  // end the event before SKY.
  event += common::WithoutLineEnd(TpvObject(feed, epoch));
  event += "\ndata: ";
  event += common::WithoutLineEnd(SkyObject(feed, epoch));
  event += "\n\n";
  return event;
}

HttpSession::HttpSession(const GpsdFeed& feed, const AllowedHosts& hosts)
    : Feed_(feed), Hosts_(hosts), Parser_(std::make_unique<Parser>()) {
  Parser_->Request.header_limit(kMaxHead);
  // The head alone: a body, if any, is refused, never read.
  Parser_->Request.eager(false);
}

// Defined here, where Parser is complete: unique_ptr cannot delete a type that the header only
// declares.
HttpSession::~HttpSession() = default;

std::string HttpSession::BusyAnswer() {
  return Response({.Status = 503,
                   .Reason = "Service Unavailable",
                   .ContentType = "text/plain; charset=utf-8",
                   .ExtraHeaders = "Retry-After: 10\r\n",
                   .Body = "Too many web clients: try again later.\n"},
                  false);
}

std::string HttpSession::Refuse(int status, std::string_view reason) {
  Finished_ = true;
  std::string body(reason);
  body += "\n";
  return Response({.Status = status,
                   .Reason = reason,
                   .ContentType = "text/plain; charset=utf-8",
                   .ExtraHeaders = status == 405 ? "Allow: GET, HEAD\r\n" : "",
                   .Body = body},
                  false);
}

std::string HttpSession::Receive(std::string_view bytes) {
  if (Finished_ || Streaming_) return {};
  Pending_.append(bytes);
  boost::system::error_code error;
  const std::size_t used = Parser_->Request.put(boost::asio::buffer(Pending_), error);
  // The parser keeps none of the bytes it left unused: they stay here and are offered again in
  // front of the next ones.
  Pending_.erase(0, used);
  // Tested before need_more, so that the cap on leftover bytes also holds while the head is
  // incomplete.
  if (error == http::error::header_limit || Pending_.size() > kMaxHead)
    return Refuse(431, "Request Header Fields Too Large");
  if (error == http::error::need_more) return {};
  if (error) return Refuse(400, "Bad Request");
  if (!Parser_->Request.is_header_done()) return {};
  return Answer();
}

std::string HttpSession::Answer() {
  const auto& request = Parser_->Request.get();
  std::string_view path(request.target().data(), request.target().size());
  // One Host, and one this beacon answers to; an absolute URI's authority
  // stands for it and must be one too.
  if (request.count(http::field::host) != 1) return Refuse(400, "Bad Request");
  const auto host = request[http::field::host];
  if (!Hosts_.Allows(std::string_view(host.data(), host.size())))
    return Refuse(421, "Misdirected Request");
  if (const auto authority = AbsoluteAuthority(path)) {
    if (!Hosts_.Allows(*authority)) return Refuse(421, "Misdirected Request");
    path.remove_prefix(static_cast<std::size_t>(authority->data() - path.data()) +
                       authority->size());
    if (path.empty()) path = "/";
  }
  path = path.substr(0, path.find('?'));

  const http::verb method = request.method();
  if (method != http::verb::get && method != http::verb::head)
    return Refuse(405, "Method Not Allowed");
  // Only the head is parsed, so a request that announces a body is refused; a Content-Length of 0
  // passes.
  const auto length = Parser_->Request.content_length();
  if (Parser_->Request.chunked() || (length && *length > 0))
    return Refuse(413, "Content Too Large");
  const bool head = method == http::verb::head;

  if (path == "/events") return OpenStream(head);
  if (path == "/api/position" || path == "/api/sky") {
    Finished_ = true;
    const FixDetails none;
    // Before the first epoch an empty FixDetails is reported, so that the client still gets a JSON
    // object.
    const FixDetails& epoch = Feed_.LastEpoch ? *Feed_.LastEpoch : none;
    const std::string body = path == "/api/sky" ? SkyObject(Feed_, epoch) : TpvObject(Feed_, epoch);
    return Response({.ContentType = "application/json", .Body = body}, head);
  }
  if (const WebResource* resource = FindWebResource(path)) {
    Finished_ = true;
    return Response(
        {.ContentType = resource->ContentType, .CacheControl = "no-cache", .Body = resource->Body},
        head);
  }
  // Nothing but the resources above is served: no path reaches a file.
  return Refuse(404, "Not Found");
}

std::string HttpSession::OpenStream(bool head) {
  std::string text =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/event-stream\r\n"
      "Cache-Control: no-store\r\n"
      // A buffering proxy in between would hold the events back.
      "X-Accel-Buffering: no\r\n";
  text += kCommonHeaders;
  text += "\r\n";
  if (head) {
    Finished_ = true;
    return text;
  }
  Streaming_ = true;
  Elapsed_ = 0;
  Pending_.clear();
  text += "retry: " + std::to_string(kReconnectMs) + "\n\n";
  if (Feed_.LastEpoch) text += EpochEvent(Feed_, *Feed_.LastEpoch);
  return text;
}

std::string HttpSession::Report(std::string_view event) {
  if (!Streaming_) return {};
  Elapsed_ = 0;
  return std::string(event);
}

std::string HttpSession::Tick(unsigned elapsedMs) {
  if (Finished_) return {};
  Elapsed_ += elapsedMs;
  if (Streaming_) {
    if (Elapsed_ < kHeartbeatMs) return {};
    Elapsed_ = 0;
    // A line that starts with a colon is a comment in an event stream: the browser raises no event
    // for it.
    return ":\n\n";
  }
  // Receive does not reset the count, so a client that sends its head in small pieces still has 10
  // s in all.
  if (Elapsed_ < kRequestMs) return {};
  return Refuse(408, "Request Timeout");
}

}  // namespace posicast
