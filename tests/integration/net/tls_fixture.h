/*
 * Writes a self-signed certificate and its key to disk, and runs a small proxy that ends TLS on
 * one loopback port and relays the plain bytes to another. TestCertificate does its work in the
 * constructor and deletes its directory when destroyed, so it must live as long as somebody still
 * has to read the files. TlsTerminator loads both files, picks a port, and then serves from one
 * background thread until its destructor sets a stop flag and joins.
 */
#pragma once

// A throw-away certificate for 127.0.0.1, and a TLS terminator in front of a local TCP port
// (what the hosting service's proxy does for browsers).

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

struct TestCertificate {
  std::string dir;
  std::string cert_path;
  std::string key_path;

  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the program.
  ~TestCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  explicit TestCertificate(const std::string& where) : dir(where) {
    std::filesystem::create_directories(dir);
    cert_path = dir + "/cert.pem";
    key_path = dir + "/key.pem";
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 counts versions from 0, so 2 means version 3, the one that can carry the extensions
    // added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from 3600 seconds ago to 3600 seconds ahead, so it is already in force when the test
    // starts.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same and the key signs its own certificate, so this one file
    // serves both as the server's certificate and as the CA file a client is given.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // A client that connects by IP address looks for that address in the alternative names, and
    // CA:TRUE lets the certificate act as an issuer.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      // X509_add_ext stores a copy, so ext still has to be freed here.
      X509_EXTENSION_free(ext);
    }
    // The signature covers the fields and extensions set above, so signing comes last.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(cert_path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(key_path.c_str(), "w");
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Accepts one TLS connection at a time on a free port and carries its bytes to a local port.
class TlsTerminator {
 public:
  TlsTerminator(const TestCertificate& cert, int target_port) : _target(target_port) {
    _ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(_ctx, cert.cert_path.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(_ctx, cert.key_path.c_str(), SSL_FILETYPE_PEM);
    _listen = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    sockaddr_in addr = loopback(0);
    ::bind(_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(_listen, 8);
    socklen_t len = sizeof addr;
    ::getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Started last, because run() uses the socket, the context and the target from the new thread.
    _thread = std::thread([this] { run(); });
  }
  ~TlsTerminator() {
    // The flag must be set before the join, and the thread must have ended before its socket and
    // context are released.
    _stop = true;
    _thread.join();
    ::close(_listen);
    SSL_CTX_free(_ctx);
  }
  int port = 0;

 private:
  static sockaddr_in loopback(int p) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }
  // True when poll reports something on fd within 5 ms. A timeout or an error gives false, and the
  // caller's loop then looks at _stop again.
  bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5) > 0;
  }
  void run() {
    while (!_stop) {
      if (!wait_readable(_listen)) continue;
      int client = ::accept(_listen, nullptr, nullptr);
      if (client < 0) continue;
      serve(client);
      ::close(client);
    }
  }
  void serve(int client) {
    SSL* ssl = SSL_new(_ctx);
    SSL_set_fd(ssl, client);
    // A client that rejects the certificate fails here, so no upstream connection is opened for
    // it.
    if (SSL_accept(ssl) == 1) {
      int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = loopback(_target);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        pump(ssl, client, upstream);
      ::close(upstream);
    }
    SSL_free(ssl);
  }
  void pump(SSL* ssl, int client, int upstream) {
    // 16384 bytes is the most plaintext one TLS record can hold.
    char buf[16384];
    while (!_stop) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      // OpenSSL may hold decrypted bytes that poll cannot see on the socket. When it does, poll is
      // skipped, both revents stay 0, and only the client's half of the loop runs.
      if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 5) <= 0) continue;
      if (SSL_pending(ssl) > 0 || (fds[0].revents & (POLLIN | POLLHUP))) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return;
        if (::send(upstream, buf, n, MSG_NOSIGNAL) != n) return;
      }
      // POLLHUP counts too, so that recv returns 0 and a closed upstream ends the relay.
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
        if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) return;
      }
    }
  }

  SSL_CTX* _ctx;
  int _listen;
  int _target;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};
