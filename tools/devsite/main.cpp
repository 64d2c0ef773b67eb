// devsite: the maker's website, stood in locally on 127.0.0.1 for development and tests.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/os.h"
#include "platform/core/text.h"
#include "tools/devsite/guarded_server.h"
#include "tools/devsite/site.h"
#include "tools/devsite/web_root.h"

namespace {

constexpr const char* USAGE =
    "usage: devsite [--port P] [--db FILE|:memory:] [--server-secret-file F]\n"
    "               [--room-server-endpoint enet://HOST:PORT] [--room-server-websocket-endpoint "
    "wss://...]\n"
    "               [--room-server-region R] [--port-file F] [--no-dev-endpoints] "
    "[--exit-with-parent]\n"
    "               [--request-deadline-ms MS] [--web-root DIR]\n";

// Start-up failures exit with 2, while a listening loop that fails later makes main return 1.
int fail(const std::string& reason) {
  os::log_error("DEVSITE | start_failed | reason=" + reason);
  return 2;
}

// Accepts 100 to 999999 ms. The limit of six digits keeps std::stoi within range, so it cannot
// throw; "99" passes the digit check and is refused by the last line.
bool parse_deadline(const std::string& text, std::chrono::milliseconds& deadline) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  deadline = std::chrono::milliseconds(std::stoi(text));
  return deadline.count() >= 100;
}

// Five digits always fit an int, so "70000" is parsed and then refused by the range check. 0 is
// accepted and makes main take any free port.
bool parse_port(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  port = std::stoi(text);
  return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  devsite::Config config;
  std::string secret_file;
  std::string port_file;
  bool exit_with_parent = false;
  std::string web_root;
  devsite::ConnectionLimits limits;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and moves i past it. It runs only once an option's name has matched,
    // and when no argument is left it returns false, so the chain falls through to the "unknown or
    // incomplete" branch.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--port" && value(v)) {
      if (!parse_port(v, config.port)) return fail("bad port");
    } else if (arg == "--db" && value(v)) {
      config.db_path = v;
    } else if (arg == "--server-secret-file" && value(v)) {
      secret_file = v;
    } else if (arg == "--room-server-endpoint" && value(v)) {
      config.room_server_endpoint = std::string(trim(v));
    } else if (arg == "--room-server-websocket-endpoint" && value(v)) {
      config.room_server_websocket_endpoint = std::string(trim(v));
    } else if (arg == "--room-server-region" && value(v)) {
      config.room_server_region = sanitize_token(to_lower_ascii(v), 48);
    } else if (arg == "--port-file" && value(v)) {
      port_file = v;
    } else if (arg == "--request-deadline-ms" && value(v)) {
      if (!parse_deadline(v, limits.request_deadline)) return fail("bad request deadline");
    } else if (arg == "--web-root" && value(v)) {
      web_root = v;
    } else if (arg == "--no-dev-endpoints") {
      config.dev_endpoints = false;
    } else if (arg == "--exit-with-parent") {
      exit_with_parent = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else {
      std::fputs(USAGE, stderr);
      return fail("unknown or incomplete option " + arg);
    }
  }
  // The kernel then sends SIGTERM when the parent goes away, which ends the site through the same
  // stop thread as a signal sent by hand.
  if (exit_with_parent) prctl(PR_SET_PDEATHSIG, SIGTERM);

  if (!secret_file.empty()) {
    std::ifstream in(secret_file, std::ios::binary);
    if (!in) return fail("the server secret file cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // Trimmed before the length check, so a newline at the end of the file is neither part of the
    // secret nor counted.
    config.server_secret = std::string(trim(text.str()));
    if (config.server_secret.size() < devsite::MIN_SECRET_LENGTH) {
      return fail("the server secret is shorter than 48 characters");
    }
  }

  // Stop signals are taken by one thread with sigwait, outside any handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Has to happen before any thread is started, since new threads inherit the mask. A thread with
  // these signals unblocked could receive one, and its default action would end the process
  // without an orderly stop.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  devsite::Db db;
  if (auto error = db.open(config.db_path)) return fail("database: " + *error);

  devsite::GuardedServer server(limits);
  server.set_payload_max_length(2 * devsite::MAX_UPLOAD_BODY);
  server.set_read_timeout(10);
  server.set_write_timeout(10);
  // Address reuse only (the library's default also shares the port): a port another site
  // already listens on is refused instead of splitting the calls between the two.
  server.set_socket_options([](int sock) {
    // The library calls this when it creates the listening socket, so it must be set before the
    // bind calls below.
    int yes = 1;
    (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  if (config.port == 0) {
    // The port the system picked is stored back, so the port file shows the real number instead of
    // 0.
    config.port = server.bind_to_any_port(config.host);
    if (config.port <= 0) return fail("cannot listen on " + config.host);
  } else if (!server.bind_to_port(config.host, config.port)) {
    return fail("cannot listen on " + config.host + ":" + std::to_string(config.port));
  }

  // Built after binding, when config holds the final port.
  devsite::Site site(config, db);
  // The library tries each route's pattern in turn, so the most frequent callers come first:
  // room servers (heartbeats, admissions), then lobbies (heartbeats) and allocations.
  devsite::register_server_calls(site, server);
  devsite::register_lobbies(site, server);
  devsite::register_allocations(site, server);
  devsite::register_cloud_save(site, server);
  devsite::register_accounts(site, server);
  devsite::register_pages(site, server);
  devsite::register_dev(site, server);
  if (!web_root.empty() && !devsite::serve_web_root(server, web_root)) {
    return fail("the web root is not a readable folder");
  }
  // Fills in refusals that have no body, such as an unknown path; an error a handler has already
  // described keeps its own text.
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty()) {
      Json body = Json::object();
      body["ok"] = false;
      body["error"] = res.status == 404 ? "Not found." : "The request was refused.";
      res.set_content(json_text(body), "application/json");
    }
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // The path only: queries and bodies may carry codes and secrets.
    os::log_info("DEVSITE | " + devsite::log_text(req.method) + " | " +
                 devsite::log_text(req.path) + " | " + std::to_string(res.status));
  });

  std::thread stopper([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    site.faults().stop();
    // The port file is out before the listening loop begins, and a stop before it is lost.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
  });
  // Detached because sigwait() returns only when a signal arrives: joining would hang main if the
  // listening loop ended for another reason.
  stopper.detach();

  if (!port_file.empty()) {
    std::string tmp = port_file + ".tmp";
    {
      // Written under another name and renamed afterwards, so whoever waits for the port file
      // never reads a half-written one. The inner block closes the stream, and so flushes it,
      // before the rename.
      std::ofstream out(tmp);
      out << config.port << "\n";
    }
    std::rename(tmp.c_str(), port_file.c_str());
  }
  os::log_info("DEVSITE | listening | url=" + site.base_url() + " | db=" + config.db_path +
               " | signed_calls=" + (config.server_secret.empty() ? "off" : "on") +
               " | dev_endpoints=" + (config.dev_endpoints ? "on" : "off"));
  // Blocks until the stop thread calls server.stop() or listening fails.
  bool ok = server.listen_after_bind();
  os::log_info("DEVSITE | stopped");
  return ok ? 0 : 1;
}
