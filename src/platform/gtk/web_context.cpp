#include "platform/gtk/web_context.hpp"

#include <cerrno>
#include <cstring>

#include "platform/assets.hpp"

namespace platform::gtk {
namespace {

using Assets = std::span<const EmbeddedAsset>;

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto asset = serve_asset(*static_cast<const Assets*>(data), uri ? uri : "");
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const auto size = static_cast<gssize>(asset->bytes.size());
  gpointer copy = g_memdup2(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, asset->content_type.c_str());
  g_object_unref(stream);
}

}  // namespace

Result<WebKitWebContext*> create_web_context(const std::optional<std::string>& data_directory, Assets assets) {
  WebKitWebContext* context = nullptr;
  if (data_directory) {
    // The folder holds the pages' sign-in: private to the user, created before WebKit makes it with
    // looser rights.
    if (g_mkdir_with_parents(data_directory->c_str(), 0700) != 0)
      return error("cannot create the web storage folder '" + *data_directory + "': " + std::strerror(errno));
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_directory->c_str(), "base-cache-directory",
                                        (*data_directory + "/cache").c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    context = webkit_web_context_new_ephemeral();
  }
  // The pages are the program's own and load once; the browser cache model would keep every earlier
  // frame's image (each result's data URL is a resource of its own) in the memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, new Assets(assets),
                                         [](gpointer data) { delete static_cast<Assets*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

}  // namespace platform::gtk
