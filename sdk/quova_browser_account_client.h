#pragma once

#include <cstdint>
#include <string>

#include "platform/net/web_page.h"
#include "sdk/quova_account_client.h"

class QuovaWebSessionTransport;

// The account client the kit creates. Outside a browser page it is the pairing client. In a
// page the player signs in on the website itself: the client asks the website, through the
// page's own fetch, whose sign-in the page carries and adopts that account. It then holds no
// token, and keeps no link file (nothing of the link outlives the page).
class QuovaBrowserAccountClient : public QuovaAccountClient {
 public:
  static constexpr int64_t SESSION_TIMEOUT_MS = 15000;
  static constexpr std::string_view BRIDGE_HEADER_NAME = "X-VANTREL-Kestro-Web";
  static constexpr std::string_view BRIDGE_HEADER_VALUE = "1";

  // page: not owned; null means the platform's own page (natively: none).
  explicit QuovaBrowserAccountClient(std::string name = "QuovaBrowserAccountClient",
                                     WebPage* page = nullptr);
  ~QuovaBrowserAccountClient() override;

  // The last sign-in check found an account.
  bool browser_session_linked = false;

  void configure(const Json& options) override;
  bool is_linked() const override;
  Error begin_pairing() override;
  void unlink_local() override;

  bool uses_browser_session() const;
  void refresh_browser_session();
  void open_approval_page();

  // Its own bridge; null outside a browser page.
  QuovaWebSessionTransport* bridge() const { return _bridge; }

  void ready() override;
  void process(double delta) override;

 protected:
  bool _keeps_link_file() const override { return !_in_page(); }

 private:
  bool _in_page() const;
  void _on_session_answer(int64_t id, int status, const Json& payload, const std::string& error);

  WebPage* _page;
  QuovaWebSessionTransport* _bridge = nullptr;
  int64_t _session_request_id = 0;
  int64_t _session_deadline_ms = 0;
};
