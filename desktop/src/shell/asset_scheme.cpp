/*
 * Answers the web view's requests for the page out of memory. Registration ties a callback and the
 * asset lookup to the scheme; the callback turns a request into a path, looks it up if the host is
 * the page's, and hands either the asset or a plain 404 to one shared sender. A miss therefore
 * carries the same policy headers as a hit.
 */
#include "asset_scheme.hpp"

#include <string>

namespace tessary::desktop {
namespace {

constexpr std::string_view not_found = "Not Found";

void finish(WebKitURISchemeRequest* request, unsigned status, std::string_view body,
            std::string_view content_type) {
  // The stream borrows `body` without copying it, and WebKit may still be reading after this
  // function returns, so the bytes must stay valid until the response is consumed.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Setting the header map replaces the content type, so it goes into the map itself; with
  // nosniff a style sheet without it would be dropped.
  const std::string type(content_type);
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  soup_message_headers_append(headers, "Content-Security-Policy", page_content_security_policy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the map
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only tessary://localhost/...; any other host under the scheme is not the page.
bool on_page_host(const char* uri) {
  return g_str_has_prefix(uri, "tessary://localhost/") || g_strcmp0(uri, "tessary://localhost") == 0;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const PageAssets*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // A foreign host skips the lookup and gets the same 404 as an unknown path.
  const std::optional<commands::assets::Asset> asset =
      on_page_host(webkit_uri_scheme_request_get_uri(request)) ? assets(path) : std::nullopt;
  if (asset) {
    finish(request, 200, asset->bytes, asset->content_type);
  } else {
    finish(request, 404, not_found, "text/plain; charset=utf-8");
  }
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageAssets& assets) {
  const std::string scheme(page_scheme);
  // Only the address of `assets` is stored, with no destroy callback; the cast just fits the C
  // signature, and on_request reads it as const again.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                         const_cast<PageAssets*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tessary::desktop
