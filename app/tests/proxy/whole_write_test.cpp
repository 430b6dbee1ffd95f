// Messages written whole without the serializer: the bytes must be the serializer's own.

#include "proxy/http/head_text.hpp"
#include "proxy/http/write_now.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/write.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using quav::http::head_text;

// What Beast's serializer writes for a head.
template <class Head> std::string beast_text(const Head& head) {
  // Streams the head through Beast's own output operator, so the reference text comes from Beast
  // and not from head_text; a difference in the start line, field order or spacing shows up as
  // unequal strings.
  std::ostringstream text;
  text << head;
  return text.str();
}

TEST(HeadText, RequestHeadsAreTheSerializersBytes) {
  struct Case {
    const char* method;
    const char* target;
    unsigned version;
  };
  // The cases cover an unknown method (BREW), the asterisk target, an empty target, the authority
  // form that CONNECT uses and HTTP/1.0, so each kind of start line Beast can write is compared.
  for (const auto& c :
       {Case{"GET", "/small?q=1", 11}, Case{"POST", "/api/x", 10}, Case{"BREW", "/pot", 11},
        Case{"OPTIONS", "*", 11}, Case{"GET", "", 11}, Case{"CONNECT", "localhost:443", 11}}) {
    http::request_header<> head;
    head.method_string(c.method);
    head.target(c.target);
    head.version(c.version);
    head.set(http::field::host, "127.0.0.1:8080");
    // An unregistered field name, a value with inner and trailing whitespace, and a repeated field
    // whose second value is empty: head_text must keep each byte and each repeat in order, since
    // the comparison is exact.
    head.insert("X-Odd-Name", "value with  spaces\t");
    head.insert(http::field::cookie, "a=1");
    head.insert(http::field::cookie, "");
    EXPECT_EQ(head_text(head), beast_text(head)) << c.method << " " << c.target;
  }
}

TEST(HeadText, ResponseHeadsAreTheSerializersBytes) {
  struct Case {
    unsigned status;
    const char* reason; // empty: the status's usual reason
    unsigned version;
  };
  // 302 carries its own reason, which must appear in place of the usual one; the other cases leave
  // the reason empty and take whatever Beast derives from the status.
  for (const auto& c : {Case{200, "", 11}, Case{404, "", 10}, Case{302, "Moved Elsewhere", 11},
                        Case{599, "", 11}, Case{101, "", 11}, Case{204, "", 11}}) {
    http::response_header<> head;
    head.result(c.status);
    head.reason(c.reason);
    head.version(c.version);
    head.set(http::field::content_length, "0");
    head.insert("set-cookie", "a=1; Path=/");
    EXPECT_EQ(head_text(head), beast_text(head)) << c.status;
  }
  // A default-constructed header, with no fields and Beast's default status and version, must also
  // match.
  http::response_header<> bare;
  EXPECT_EQ(head_text(bare), beast_text(bare));
}

// A body far larger than a socket takes at once: the write goes on after the socket fills, from
// the byte where it stopped.
TEST(WholeWrite, ABodyLargerThanTheSocketTakesArrivesWhole) {
  net::io_context io;
  // Port 0 lets the system pick a free loopback port; connect and accept finish synchronously
  // before any coroutine runs.
  net::ip::tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
  net::ip::tcp::socket writer(io), reader(io);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);

  // Each byte is 'a' + (i * 7 % 26); since 7 and 26 share no factor, the letters cycle with period
  // 26. For example, i = 4 gives 28 % 26 = 2, which is 'c'. A write that resumes at the wrong
  // offset therefore produces a mismatch.
  std::string body(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + i * 7 % 26);
  // The buffer_body only points into `body`, which must outlive the write; more = false marks this
  // buffer as the last.
  http::response<http::buffer_body> message(http::status::ok, 11);
  message.set(http::field::content_length, std::to_string(body.size()));
  message.body().data = body.data();
  message.body().size = body.size();
  message.body().more = false;
  const auto expected = beast_text(message.base()) + body;

  auto written = net::co_spawn(io, quav::http::write_whole_now(writer, message), net::use_future);
  std::string received(expected.size(), '\0');
  // The reader runs on the same io_context. When the writer suspends on a full socket buffer, the
  // reader drains it, so neither side blocks the other.
  auto read = net::co_spawn(
      io,
      [&]() -> net::awaitable<std::size_t> {
        co_return co_await net::async_read(reader, net::buffer(received), net::use_awaitable);
      },
      net::use_future);
  io.run();
  EXPECT_FALSE(written.get());
  EXPECT_EQ(read.get(), expected.size());
  // Compared as a bool so that a failure does not print two 16 MiB strings.
  EXPECT_TRUE(received == expected);
}

} // namespace
