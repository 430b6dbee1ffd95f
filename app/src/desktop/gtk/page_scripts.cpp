/*
 * Builds the JavaScript injected into each web view and the one-line statements that push events
 * into it. The isolated relay listens for "__quav_request" document events, forwards each with
 * location.href to the message handler, and turns the reply into a "__quav_reply" event. The page
 * script turns calls into such requests and keeps a map of pending promises keyed by call id to
 * settle them. Events go the other way through __dispatch, which the statement from
 * dispatch_event_script calls. The two scripts meet only through these document CustomEvent names,
 * so both sides must use the same ones.
 */
#include "desktop/gtk/page_scripts.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace quav::desktop::detail {

// The relay parses the request only to learn its id, so a rejected postMessage can still be
// answered with an ok:false reply. A request that is not JSON is dropped with no reply at all,
// which leaves the page's promise pending. location.href is read in this isolated world, and it is
// the address the native side checks.
std::string isolated_relay_script() {
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.quav;
  document.addEventListener("__quav_request", (e) => {
    const request = String(e.detail);
    let id = 0;
    try { id = JSON.parse(request).id; } catch { return; }
    handler.postMessage(JSON.stringify({ url: location.href, request }))
      .then((reply) => reply,
            (error) => JSON.stringify({ id, ok: false, value: String(error) }))
      .then((reply) => {
        // The program answers every call it receives; a message settled with no value at all
        // was sent as the program ended, and nobody is left to answer it.
        if (typeof reply !== "string") return;
        document.dispatchEvent(new CustomEvent("__quav_reply", { detail: reply }));
      });
  });
})();
)JS";
}

std::string page_api_script(const std::vector<std::string>& remote_origins) {
  boost::json::array origins;
  for (const auto& origin : remote_origins)
    origins.emplace_back(origin);
  return "(() => {\nconst remoteOrigins = " + boost::json::serialize(origins) + ";\n" + R"JS(
if (window.__QUAV__) return;
const embedded = location.protocol === "app:" && location.hostname === "localhost";
if (!embedded && !remoteOrigins.includes(location.origin)) return;
let nextCall = 1;
let nextListener = 1;
const pending = new Map();
const listeners = new Map();
document.addEventListener("__quav_reply", (e) => {
  let reply;
  try { reply = JSON.parse(String(e.detail)); } catch { return; }
  if (!reply || typeof reply !== "object") return;
  const call = pending.get(reply.id);
  if (!call) return;
  pending.delete(reply.id);
  if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
});
const request = (kind, fields) => new Promise((resolve, reject) => {
  const id = nextCall++;
  pending.set(id, { resolve, reject });
  document.dispatchEvent(new CustomEvent("__quav_request",
    { detail: JSON.stringify({ id, kind, ...fields }) }));
});
const listen = (event, handler) => {
  const id = nextListener++;
  if (!listeners.has(event)) listeners.set(event, new Map());
  listeners.get(event).set(id, handler);
  return Promise.resolve(() => { listeners.get(event).delete(id); });
};
const listenOnce = (event, accept, handler) => {
  let unlisten = () => {};
  let done = false;
  listen(event, (payload) => {
    if (done || !accept(payload)) return;
    done = true;
    unlisten();
    handler(payload);
  }).then((f) => { unlisten = f; });
  return () => { done = true; unlisten(); };
};
const closeWindow = (label) => request("close_window", { label });
const createWindow = (label, options = {}) => {
  const errorHandlers = [];
  const unlisteners = [];
  const handle = {
    label,
    once(event, handler) {
      if (event === "error") { errorHandlers.push(handler); return; }
      const name = { created: "quav://window-created", destroyed: "quav://window-destroyed" }[event];
      if (name)
        unlisteners.push(listenOnce(name, (payload) => payload && payload.label === label, handler));
    },
    close() { return closeWindow(label); },
  };
  // A refused window never exists: its handle stops listening, or the next window with that
  // label would be taken for it.
  request("create_window", { label, options }).catch((error) => {
    unlisteners.forEach((unlisten) => unlisten());
    errorHandlers.forEach((handler) => handler(error));
  });
  return handle;
};
Object.defineProperty(window, "__QUAV__", { value: Object.freeze({
  invoke: (command, args = {}) => request("invoke", { command, args }),
  listen,
  createWindow,
  closeWindow,
  openUrl: (url) => request("open_url", { url }),
  __dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler(payload); } catch (error) { console.error(error); }
    }
  },
}) });
})();
)JS";
}

std::string dispatch_event_script(std::string_view event, std::string_view payload_json) {
  return "window.__QUAV__ && window.__QUAV__.__dispatch(" +
         boost::json::serialize(boost::json::string(event)) + ", " + std::string(payload_json) +
         ");";
}

} // namespace quav::desktop::detail
