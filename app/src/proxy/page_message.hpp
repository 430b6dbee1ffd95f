#pragma once
// A message on the page-message channel: the text that the pages receive, and for a popup
// request the request's fields as received, so that the popup is built from the fields
// themselves and never from the text, in which a target or a form value may hold anything.

#include <optional>
#include <string>
#include <string_view>

namespace quav::proxy {

struct PopupRequest {
  std::string method;
  std::string target; // the request target as received, "/openpopup" prefix included
  std::string host;
  std::string body; // empty, or the form fields as a JSON object

  friend bool operator==(const PopupRequest&, const PopupRequest&) = default;
};

struct PageMessage {
  PageMessage(std::string message_text) : text(std::move(message_text)) {}
  PageMessage(const char* message_text) : text(message_text) {}
  PageMessage(std::string message_text, PopupRequest request)
      : text(std::move(message_text)), popup(std::move(request)) {}

  std::string text;                  // what the pages receive
  std::optional<PopupRequest> popup; // set for popup requests only

  // A plain message with exactly this text.
  friend bool operator==(const PageMessage& message, std::string_view other) {
    return !message.popup && message.text == other;
  }
};

} // namespace quav::proxy
