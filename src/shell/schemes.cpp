// The embedded-asset scheme: serves the page, decompressed, on the main thread.
#include <string>

#include "shell/origins.h"
#include "shell/shell_core.h"

namespace quillow::shell {
namespace {

// Consumes the caller's reference to body; this function unreferences both the body and the
// response once the request is finished.
void finish(WebKitURISchemeRequest* request, GInputStream* body, gint64 length, guint status, const char* reason,
            const char* content_type) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& shell = *static_cast<Shell*>(data);
  auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
  // A URL outside the asset origin becomes the same failure as a missing asset, so both end as a
  // not-found error.
  auto served = path ? shell.context().assets->serve(*path) : Result<ServedAsset>(fail(path.error()));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap and GBytes points at its buffer without copying; the lambda deletes
  // the string when the last reference to the bytes is dropped.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference to the bytes, so the data lives on after this reference is
  // dropped.
  g_bytes_unref(bytes);
  finish(request, stream, length, 200, "OK", served->mime_type.c_str());
}

}  // namespace

void register_schemes(WebKitWebContext* web_context, Shell& shell) {
  const std::string scheme(kAssetScheme);
  // The shell is passed as user data with no destroy notify, so the Shell must outlive every
  // request this handler serves.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_asset, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Registering the scheme as secure and CORS-enabled lets its pages pass secure-context checks
  // and take part in cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillow::shell
