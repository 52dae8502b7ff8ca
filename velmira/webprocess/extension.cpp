// The web process side of velmira's audio routing: WebKit loads this module
// into every web process it starts and hands it velmira's start-up data, the
// sound server's sink for this process ("" for the default). The web process
// opens its sound connection, which reads PULSE_SINK, only when a page
// plays; this runs during the process's own start, before any page.
#include <glib.h>
#include <gmodule.h>

typedef struct _WebKitWebExtension WebKitWebExtension;

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                               const GVariant* data) {
  if (data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING)) return;
  const char* sink = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  if (sink != nullptr && *sink != '\0') g_setenv("PULSE_SINK", sink, TRUE);
}
