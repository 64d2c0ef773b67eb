#include "platform/net/http_transport.h"

#include "platform/core/os.h"

namespace {
HttpTransport* g_override = nullptr;
}

HttpTransport& HttpTransport::process_default() {
  if (g_override) return *g_override;
  static std::unique_ptr<HttpTransport> curl =
      make_curl_http_transport(HttpTlsOptions{os::get_env("RAVELMOOR_EXTRA_CA_FILE").value_or("")});
  return *curl;
}

void HttpTransport::set_process_default(HttpTransport* transport) {
  g_override = transport;
}
