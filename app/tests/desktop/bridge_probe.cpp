// A small application on the desktop layer whose pages exercise the global page object and
// print what they saw on the console (standard output, lines "PROBE name json").
// Remote pages come from a loopback HTTP server as http://localhost:PORT/remote.html; the
// same page from a second server on another port stands for another local program.
#include "desktop/app.hpp"
#include "desktop/plugins/autostart.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <brotli/encode.h>

#include <iostream>
#include <thread>

namespace {

namespace net = boost::asio;
namespace desktop = quav::desktop;

// Served to every remote window; the label query parameter names the window in each PROBE line. It
// records whether the page object exists. It then sends a raw request with id 999 through the
// __quav_request and __quav_reply document events without using the object, and logs any reply
// with that id. If the object exists, it also tries the autostart plugin and a ping round trip
// with n 2.
constexpr std::string_view remote_page = R"(<!doctype html><html><body><script>
const log = (name, value) => console.log("PROBE " + name + " " + JSON.stringify(value));
const label = new URLSearchParams(location.search).get("label");
const api = window.__QUAV__;
log("remote-api-" + label, typeof api);
document.addEventListener("__quav_reply", (e) => {
  const reply = JSON.parse(e.detail);
  if (reply.id === 999) log("remote-raw-" + label, reply);
});
document.dispatchEvent(new CustomEvent("__quav_request", { detail: JSON.stringify(
  { id: 999, kind: "invoke", command: "echo", args: { from: label } }) }));
if (api) {
  api.invoke("plugin:autostart|is_enabled").catch((e) => log("remote-plugin-" + label, e));
  api.listen("ping", (p) => { if (p.n === 2) log("remote-ping-" + label, p); })
    .then(() => api.invoke("emit", { n: 2 }));
}
</script></body></html>)";

// A module script, so top-level await runs the steps in order. port and other_port become the
// origins of the remote windows; the second port differs from the one AllowPort allows. The drop
// call is awaited like the others, so the script continues only if that call settles. A second
// popup is created to provoke an error event. closeme loads an asset absent from the table and is
// closed as soon as it is created.
std::string index_page(unsigned short port, unsigned short other_port) {
  return R"(<!doctype html><html><body><script type="module">
const log = (name, value) => console.log("PROBE " + name + " " + JSON.stringify(value));
const api = window.__QUAV__;
const remote = "http://localhost:)" +
         std::to_string(port) + R"(/remote.html?label=";
const elsewhere = "http://localhost:)" +
         std::to_string(other_port) + R"(/remote.html?label=other-port";
log("app-api", typeof api);
log("echo", await api.invoke("echo", { x: 1 }));
await api.invoke("fail").catch((e) => log("fail", e));
await api.invoke("nope").catch((e) => log("nope", e));
await api.invoke("drop").catch((e) => log("drop", e));
const autostart = [];
for (const step of ["is_enabled", "enable", "is_enabled", "disable", "is_enabled"])
  autostart.push(await api.invoke("plugin:autostart|" + step));
log("autostart", autostart);
await api.invoke("plugin:autostart|enable");
await api.invoke("plugin:nothing|x").catch((e) => log("app-plugin", e));
await api.openUrl("/etc/passwd").catch((e) => log("open-path", e));
await api.openUrl("file:///etc/passwd").catch((e) => log("open-file-url", e));
log("open-https", await api.openUrl("https://example.com/probe").then(() => "opened", (e) => e));
const unlisten = await api.listen("ping", (p) => log("ping", p));
await api.invoke("emit", { n: 1 });
const created = [];
for (const label of ["popup", "other", "quav-login"]) {
  const w = api.createWindow(label, { url: remote + label, title: label });
  created.push(new Promise((resolve) => w.once("created", () => { log("created-" + label, true); resolve(); })));
}
api.createWindow("popup", { url: remote + "dup" }).once("error", (e) => log("duplicate", e));
api.createWindow("popup2", { url: elsewhere, title: "popup2" });
await Promise.all(created);
unlisten();
const closing = api.createWindow("closeme", { url: "missing.html", title: "closeme" });
closing.once("destroyed", () => log("destroyed", "closeme"));
closing.once("created", () => api.closeWindow("closeme"));
</script></body></html>)";
}

// The same encoding as the asset tests, except that a failed compress is not checked.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// A blocking accept loop, run on its own thread; an accept error ends it. The request is read up
// to the blank line and otherwise ignored, and every request gets remote_page.
void serve_remote_page(net::ip::tcp::acceptor& acceptor) {
  for (;;) {
    net::ip::tcp::socket socket(acceptor.get_executor());
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec)
      return;
    net::streambuf request;
    // A read error is not checked; the page is written regardless.
    net::read_until(socket, request, "\r\n\r\n", ec);
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(remote_page.size()) +
                                 "\r\nConnection: close\r\n\r\n" + std::string(remote_page);
    // The socket closes when it goes out of scope at the end of each iteration, matching
    // Connection: close.
    net::write(socket, net::buffer(response), ec);
  }
}

} // namespace

// The port of the pages that may use the page object is known only once the program runs.
struct AllowPort final : desktop::SetupHook {
  explicit AllowPort(unsigned short port) : port(port) {}
  desktop::HookResult operator()(desktop::AppHandle& app) override {
    app.set_remote_port("localhost", port);
    return {};
  }
  unsigned short port;
};

int main() {
  net::io_context io;
  // Port 0 lets the system pick a free loopback port. io is never run, because only blocking calls
  // use it.
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  net::ip::tcp::acceptor elsewhere(io, {net::ip::make_address("127.0.0.1"), 0});
  // The threads are detached and stay blocked in accept for the rest of the process.
  for (auto* server : {&acceptor, &elsewhere})
    std::thread([server] { serve_remote_page(*server); }).detach();

  const auto index =
      brotli(index_page(acceptor.local_endpoint().port(), elsewhere.local_endpoint().port()));
  // The only asset, so missing.html, which closeme asks for, is not in the table.
  const desktop::AssetEntry entries[] = {{"/index.html", index}};

  desktop::AppContext context;
  context.package = {"bridge-probe", "1.0.0"};
  context.identifier = "org.example.BridgeProbe";
  context.windows.push_back({"main", desktop::AppPage{"index.html"}, "probe", 400, 300, true});
  // Of the windows the index page creates, "other" and "closeme" are not in this list. Of the
  // plugins the remote page tries, autostart is not listed.
  context.access.remote_domains.push_back({.scheme = "http",
                                           .domain = "localhost",
                                           .windows = {"quav-login", "popup", "popup2"},
                                           .plugins = {"dialog"}});
  // Of the index page's openUrl calls, only the https URL matches. The bare path and the file URL
  // do not start with mailto:, tel: or http(s):// followed by word characters.
  context.shell_scope = desktop::ShellScope(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  context.assets = desktop::AssetTable(entries);

  desktop::Builder builder;
  builder.setup(std::make_unique<AllowPort>(acceptor.local_endpoint().port()));
  // The enabled state is written as a desktop entry with these flags, as in the autostart tests;
  // the index page leaves it enabled.
  builder.plugin(desktop::plugins::autostart(desktop::plugins::LauncherKind::desktop_entry,
                                             {"--flag1", "--flag2"}));
  // echo returns its arguments, fail rejects with code 7, emit broadcasts ping, and drop never
  // uses its responder.
  builder.invoke_handler({
      {"echo", [](const desktop::AppHandle&,
                  desktop::Invocation call) { call.responder.resolve(call.args); }},
      {"fail",
       [](const desktop::AppHandle&, desktop::Invocation call) {
         call.responder.reject(boost::json::object{{"code", 7}});
       }},
      {"emit",
       [](const desktop::AppHandle& app, desktop::Invocation call) {
         // Resolves with whether the emit to every window succeeded.
         call.responder.resolve(app.emit_all("ping", call.args) ? true : false);
       }},
      {"drop", [](const desktop::AppHandle&, desktop::Invocation) {}}, // never answered
  });
  // A failed run prints its error and exits with 1.
  if (auto ran = builder.run(std::move(context)); !ran) {
    std::cerr << ran.error() << std::endl;
    return 1;
  }
  return 0;
}
