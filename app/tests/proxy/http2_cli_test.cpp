// serve_http2 against the command-line clients nghttp and curl (HTTP/2 with prior knowledge).

#include "http2_test_server.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace quav::http::test {
namespace {

using namespace std::chrono_literals;

struct Run {
  int status = -1;
  std::string out;
};

// Runs the command through the shell and reads its standard output until fread returns 0, at end
// of output or on an error. Only after that does pclose wait for the command to finish and return
// its status. If popen fails, the result keeps status -1 and empty output.
Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 64 * 1024> buffer;
  while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    result.out.append(buffer.data(), n);
  }
  // pclose returns the wait status, so 0 means the command ran to the end and exited with code 0.
  // A command stopped by `timeout` or failing in any way gives a nonzero value.
  result.status = ::pclose(pipe);
  return result;
}

std::string url(const Http2TestServer& server, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
}

Response ok(std::string body) {
  Response response;
  response.head.result(200);
  response.body = string_body(std::move(body));
  return response;
}

TEST(Http2Clients, NghttpStreamsAreServedConcurrently) {
  constexpr int streams = 6;
  std::atomic<int> arrived{0};
  // Each handler counts itself in, then checks every 5 ms, at most 1000 times (about 5 s), until
  // all six have arrived. It answers "ok;" only when the streams overlapped, so six "ok;" show
  // they were served at the same time.
  Http2TestServer server([&](Request) -> net::awaitable<Response> {
    ++arrived;
    net::steady_timer timer(co_await net::this_coro::executor);
    for (int i = 0; i < 1000 && arrived < streams; ++i) {
      timer.expires_after(5ms);
      co_await timer.async_wait(net::use_awaitable);
    }
    co_return ok(arrived >= streams ? "ok;" : "alone;");
  });
  // nghttp -m 6 sends the same request six times on one connection. The `timeout 20` prefix turns
  // a hang into a failed status instead of a stalled suite.
  const auto result =
      run("timeout 20 nghttp -m " + std::to_string(streams) + " " + url(server, "/x"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "ok;ok;ok;ok;ok;ok;");
}

TEST(Http2Clients, CurlUploadsAndDownloadsLargeBodies) {
  std::string upload(3 << 20, '\0');
  for (std::size_t i = 0; i < upload.size(); ++i) {
    // Values cycle through letters with period 53 (i % 53 % 26), so a piece that is lost, doubled
    // or out of place changes the bytes.
    upload[i] = static_cast<char>('A' + i % 53 % 26);
  }
  const auto path = testing::TempDir() + "http2_cli_upload.bin";
  std::ofstream(path, std::ios::binary) << upload;
  Http2TestServer server([](Request request) -> net::awaitable<Response> {
    if (request.head.target() == "/echo") {
      co_return ok(co_await read_all(*request.body));
    }
    co_return ok(std::string(16 << 20, 'd'));
  });

  const auto echoed = run("timeout 20 curl -sS --http2-prior-knowledge --data-binary @" + path +
                          " " + url(server, "/echo"));
  EXPECT_EQ(echoed.status, 0);
  EXPECT_EQ(echoed.out.size(), upload.size());
  // Compared with == so that a failure does not print two 3 MiB strings.
  EXPECT_TRUE(echoed.out == upload);

  // The body is thrown away, and -w prints only the HTTP version, the status and the bytes
  // downloaded, e.g. "2 200 16777216".
  const auto downloaded = run("timeout 20 curl -sS --http2-prior-knowledge -o /dev/null -w "
                              "'%{http_version} %{response_code} %{size_download}' " +
                              url(server, "/big"));
  EXPECT_EQ(downloaded.status, 0);
  EXPECT_EQ(downloaded.out, "2 200 " + std::to_string(16 << 20));
}

} // namespace
} // namespace quav::http::test
