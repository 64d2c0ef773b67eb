/*
 * Runs HTTP calls on libcurl's multi interface without blocking, driven by the caller's loop.
 * start() builds a Transfer with its own easy handle and adds it to the shared multi handle.
 * poll() lets libcurl make progress, and meanwhile on_body and on_header fill the Transfer's
 * reply. Once libcurl reports a transfer as done, poll() releases its handles and moves the reply
 * from _active to _done, where take_reply() can collect it once. The maps have no lock, so calls
 * on one transport must not overlap.
 */
#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/net/http_transport.h"

namespace {

// Libcurl keeps raw pointers to this object and to the bytes of body_out, so it must stay at one
// address until _release(); hence the unique_ptr in _active. Destroying it does not free easy or
// headers.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body_out;
  HttpReply reply;
  int64_t limit = -1;
  bool over_limit = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // With a limit of 10 and 8 bytes stored, a chunk of 4 would make 12: nothing of it is kept, and
  // returning 0 instead of 4 makes libcurl fail the transfer. The flag tells poll() the real
  // reason, which the resulting write error would hide. A negative limit means none.
  if (t->limit >= 0 && static_cast<int64_t>(t->reply.body.size() + n) > t->limit) {
    t->over_limit = true;
    return 0;  // ends the transfer
  }
  t->reply.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    t->reply.headers.clear();  // a new answer (after 100 Continue or a redirect)
  } else if (!line.empty()) {
    t->reply.headers.push_back(std::move(line));
  }
  return n;
}

Error map_code(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return Error::ok;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::cant_resolve;
    case CURLE_COULDNT_CONNECT:
      return Error::cant_connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Error::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return Error::tls_handshake_error;
    case CURLE_FILESIZE_EXCEEDED:
      return Error::body_size_limit_exceeded;
    case CURLE_OUT_OF_MEMORY:
      return Error::out_of_memory;
    case CURLE_UNSUPPORTED_PROTOCOL:  // an address that is neither http:// nor https://
      return Error::invalid_parameter;
    default:
      return Error::connection_error;
  }
}

// Sets the options of one handle and keeps the first failure; once one has failed the rest are
// skipped, and the handle is released instead of started.
class EasyOptions {
 public:
  explicit EasyOptions(CURL* easy) : _easy(easy) {}
  template <class T>
  void set(CURLoption option, T value) {
    // curl_easy_setopt is variadic and converts nothing, so the argument must already have the
    // type the option reads: 1L for a long, curl_off_t for the _LARGE options.
    if (_result == CURLE_OK) _result = curl_easy_setopt(_easy, option, value);
  }
  CURLcode result() const { return _result; }

 private:
  CURL* _easy;
  CURLcode _result = CURLE_OK;
};

// Why a call could not be set up.
Error setup_error(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return Error::ok;
    case CURLE_OUT_OF_MEMORY:
      return Error::out_of_memory;
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_URL_MALFORMAT:
      return Error::invalid_parameter;
    default:  // an option or protocol this libcurl lacks
      return Error::unavailable;
  }
}

// Appends a header line; on failure the list stays as it was (and is still freed with the call).
bool append_header(curl_slist*& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list, line.c_str());
  if (!longer) return false;
  list = longer;
  return true;
}

class CurlHttpTransport final : public HttpTransport {
 public:
  explicit CurlHttpTransport(HttpTlsOptions tls) : _tls(std::move(tls)) {
    // The global setup belongs to the process, not to one transport, so it runs once however many
    // are created.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _multi = curl_multi_init();
  }
  ~CurlHttpTransport() override {
    // Easy handles have to leave the multi handle before that is cleaned up.
    for (auto& [id, t] : _active) _release(*t);
    curl_multi_cleanup(_multi);
  }

  Result<uint64_t> start(HttpCall call) override {
    if (!_multi) return Error::unavailable;
    for (const auto& h : call.headers) {
      // A line break inside a header would reach the server as an additional header line.
      if (h.find_first_of("\r\n") != std::string::npos) return Error::invalid_parameter;
    }
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return Error::out_of_memory;
    t->limit = call.body_size_limit;
    t->body_out = std::move(call.body);
    uint64_t id = _next++;
    Error configured = _configure(*t, call, id);
    // Adding comes last, so libcurl never sees a half-configured handle.
    if (configured == Error::ok && curl_multi_add_handle(_multi, t->easy) != CURLM_OK) {
      configured = Error::unavailable;
    }
    if (configured != Error::ok) {
      _release(*t);
      return configured;
    }
    _active[id] = std::move(t);
    return id;
  }

  void cancel(uint64_t id) override {
    // The id may be waiting in either map, so both are cleared; an unknown id is ignored.
    _done.erase(id);
    auto it = _active.find(id);
    if (it == _active.end()) return;
    _release(*it->second);
    _active.erase(it);
  }

  void poll() override {
    if (_active.empty()) return;
    int running = 0;
    curl_multi_perform(_multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(_multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(priv));
      auto it = _active.find(id);
      if (it == _active.end()) continue;
      Transfer& t = *it->second;
      CURLcode code = msg->data.result;
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      HttpReply reply = std::move(t.reply);
      // A partial body is dropped along with the old reply here. The size check precedes the
      // general failure branch, which would report an oversized answer as a connection error.
      if (t.over_limit || code == CURLE_FILESIZE_EXCEEDED) {
        reply = HttpReply{Error::body_size_limit_exceeded, static_cast<int>(status), {}, {}};
      } else if (code != CURLE_OK) {
        reply = HttpReply{map_code(code), 0, {}, {}};
      } else {
        // Success means that an answer came, whatever its status: a 404 ends here with Error::ok
        // and status 404.
        reply.result = Error::ok;
        reply.status = static_cast<int>(status);
      }
      // msg and t are dead after these two lines, so everything needed from them was read above.
      _release(t);
      _active.erase(it);
      _done[id] = std::move(reply);
    }
  }

  std::optional<HttpReply> take_reply(uint64_t id) override {
    auto it = _done.find(id);
    if (it == _done.end()) return std::nullopt;
    HttpReply reply = std::move(it->second);
    _done.erase(it);
    return reply;
  }

 private:
  // Every option of the call; the first that libcurl refuses ends the call before it starts.
  Error _configure(Transfer& t, const HttpCall& call, uint64_t id) {
    EasyOptions o(t.easy);
    o.set(CURLOPT_URL, call.url.c_str());
    // Plain and TLS HTTP only, also after a redirect: a libcurl that cannot be held to that
    // starts no call at all.
    o.set(CURLOPT_PROTOCOLS_STR, "http,https");
    o.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    o.set(CURLOPT_NOSIGNAL, 1L);
    o.set(CURLOPT_WRITEFUNCTION, on_body);
    o.set(CURLOPT_WRITEDATA, &t);
    o.set(CURLOPT_HEADERFUNCTION, on_header);
    o.set(CURLOPT_HEADERDATA, &t);
    // Lets libcurl refuse early when the server announces a length above the limit. on_body still
    // counts, which covers answers without a length and a limit of 0, which libcurl takes as no
    // limit.
    if (t.limit >= 0) o.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
    if (!_tls.extra_ca_file.empty()) {
      // The named file joins the system's directory of trusted certificates.
      o.set(CURLOPT_CAINFO, _tls.extra_ca_file.c_str());
      o.set(CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // HEAD needs NOBODY, or libcurl would wait for a body that never comes. A GET without a body
    // keeps libcurl's defaults.
    if (call.method == HttpMethod::head) {
      o.set(CURLOPT_NOBODY, 1L);
    } else if (call.method != HttpMethod::get || !t.body_out.empty()) {
      o.set(CURLOPT_CUSTOMREQUEST, http_method_name(call.method));
      // Libcurl does not copy these bytes, so they come from the Transfer and not from call, which
      // is gone when start() returns.
      o.set(CURLOPT_POSTFIELDS, t.body_out.data());
      o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body_out.size()));
    }
    // No "Expect: 100-continue" pause before bodies.
    if (!append_header(t.headers, "Expect:")) return Error::out_of_memory;
    for (const auto& h : call.headers) {
      if (!append_header(t.headers, h)) return Error::out_of_memory;
    }
    o.set(CURLOPT_HTTPHEADER, t.headers);
    // The pointer carries the id itself, not an address; poll() turns it back and looks it up in
    // _active.
    o.set(CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    return setup_error(o.result());
  }

  // Also works for a handle that was never added, as after a failed _configure(). The header list
  // is freed after the easy handle that refers to it.
  void _release(Transfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(_multi, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.headers) curl_slist_free_all(t.headers);
    t.headers = nullptr;
  }

  HttpTlsOptions _tls;
  CURLM* _multi = nullptr;
  uint64_t _next = 1;
  std::map<uint64_t, std::unique_ptr<Transfer>> _active;
  std::map<uint64_t, HttpReply> _done;
};

}  // namespace

std::unique_ptr<HttpTransport> make_curl_http_transport(const HttpTlsOptions& tls) {
  return std::make_unique<CurlHttpTransport>(tls);
}
