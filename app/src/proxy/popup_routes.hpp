#pragma once
// "/openpopup/*catch_all": a page of the service asks for another page in a popup window.

#include "proxy/form_urlencoded.hpp"
#include "proxy/http/message.hpp"
#include "proxy/page_channel.hpp"

#include <string>
#include <string_view>

namespace quav::proxy {

// GET (and HEAD): posts "popup-open $|$method:…$|$uri:…$|$host:…$|$body:" and answers
// "{success: true}".
http::net::awaitable<http::Response> handle_open_popup(http::Request request, PageSender sender);

// POST with a form already extracted: the same message with method POST and the fields as a
// JSON object for the body.
http::net::awaitable<http::Response>
handle_open_popup_post(std::string target, const boost::beast::http::fields& headers,
                       FormFields form, PageSender sender);

// The route services. The POST service extracts the form first: 415 without the form content
// type, 413 past 2 MiB, 400 when the body breaks off; no message then.
http::Service open_popup_route(PageSender sender);
http::Service open_popup_post_route(PageSender sender);

// The popup request message: the text "popup-open $|$method:…$|$uri:…$|$host:…$|$body:…"
// that the pages receive, carrying the request itself for the popup window.
PageMessage popup_page_message(PopupRequest request);

} // namespace quav::proxy
