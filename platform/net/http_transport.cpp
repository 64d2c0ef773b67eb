/*
 * Builds the libcurl transport, reading the extra CA path from the environment on each call.
 */
#include "platform/net/http_transport.h"

#include "platform/core/os.h"

std::unique_ptr<HttpTransport> make_default_http_transport() {
  return make_curl_http_transport(
      HttpTlsOptions{os::get_env("RAVELMOOR_EXTRA_CA_FILE").value_or("")});
}
