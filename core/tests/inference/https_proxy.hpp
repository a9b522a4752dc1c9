/*
 * Gives tests a TLS server with scripted replies and a tunnelling proxy in front of it, all on
 * loopback and in the test's own process. A `Certificate` is built first, and `Provider` serves
 * with its key pair while a client can trust the PEM file it wrote. `ConnectProxy` takes each
 * connection on its own thread, reads one request head, then refuses it or relays raw bytes to the
 * port named there. Both servers are usable once their constructors return, and both record what
 * they received behind a mutex, so a test can query them while traffic runs.
 */
#pragma once
// An HTTPS provider on 127.0.0.1 with a certificate made for the test, and an HTTP proxy that
// opens CONNECT tunnels to it (RFC 9110 section 9.3.6: a 2xx answer, then the bytes of both sides
// relayed; any other answer refuses the tunnel). Loopback addresses never go through a proxy, so
// the provider is named through the proxy as "provider.test", which only the proxy resolves (to
// 127.0.0.1); the certificate names both.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace https_proxy {

// A self-signed certificate for IP 127.0.0.1, its key, and the certificate's PEM file.
struct Certificate {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::filesystem::path pem;

  explicit Certificate(const std::filesystem::path& dir) : pem(dir / "ca.pem") {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // Version numbers are zero-based, so 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity starts a minute in the past, so a check made right away can't find the certificate
    // not yet valid; it lasts an hour from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Each text is split at its first '=': "basicConstraints=critical,CA:TRUE" gives the name
    // "basicConstraints" and the value "critical,CA:TRUE".
    for (const char* ext : {"subjectAltName=IP:127.0.0.1,DNS:provider.test", "basicConstraints=critical,CA:TRUE"}) {
      const std::string text(ext);
      const auto eq = text.find('=');
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
      // The certificate stores its own copy, so the extension is freed here.
      X509_add_ext(cert, e, -1);
      X509_EXTENSION_free(e);
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(pem.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  ~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// The HTTPS provider: each POST takes the next scripted answer.
class Provider {
 public:
  explicit Provider(const Certificate& c) : server_(c.cert, c.key) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard l(m_);
        paths_.push_back(req.path);
        // With the script used up, the default `Answer` goes out: after scripting a single 500,
        // the first POST gets 500 and the second gets 200 with an empty body.
        if (!script_.empty()) {
          a = std::move(script_.front());
          script_.pop_front();
        }
      }
      res.status = a.status;
      res.set_content(a.body, a.content_type);
    });
    // Binding before the thread starts fixes the port, so the base URLs are known when the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Provider() {
    server_.stop();
    thread_.join();
  }
  // Through the proxy.
  std::string base() const { return "https://provider.test:" + std::to_string(port_); }
  // Directly.
  std::string loopback_base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Replaces answers not yet taken instead of adding to them; the recorded paths are kept.
  void script(std::vector<Answer> answers) {
    std::lock_guard l(m_);
    script_.assign(answers.begin(), answers.end());
  }
  std::vector<std::string> paths() {
    std::lock_guard l(m_);
    return paths_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::deque<Answer> script_;
  std::vector<std::string> paths_;
};

// The proxy. `refuse_with` set: every CONNECT is answered with it and the tunnel is not opened.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname() reads it back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    // Set before the listener is shut down, so the accept loop and the relay loops see it and end.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accept_.join();
    // Joined outside the lock, because serve() takes the same mutex. The accept thread has already
    // ended, so no tunnel can be added after the swap.
    std::vector<std::thread> tunnels;
    {
      std::lock_guard l(m_);
      tunnels.swap(tunnels_);
    }
    for (auto& t : tunnels) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Takes the status line without its line break, such as "HTTP/1.1 407 Proxy Authentication
  // Required". An empty string lifts a plain refusal but doesn't clear `endless_`.
  void refuse_with(std::string status_line) {
    std::lock_guard l(m_);
    refusal_ = std::move(status_line);
  }
  // Every CONNECT is refused with this status line and a body that never ends.
  void refuse_endlessly_with(std::string status_line) {
    std::lock_guard l(m_);
    refusal_ = std::move(status_line);
    endless_ = true;
  }
  // The connections the proxy took.
  size_t connections() {
    std::lock_guard l(m_);
    return tunnels_.size();
  }
  // The request lines received ("CONNECT provider.test:443 HTTP/1.1").
  std::vector<std::string> requests() {
    std::lock_guard l(m_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard l(m_);
      tunnels_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int client) {
    std::string head;
    char buf[16384];
    // The head may arrive in pieces, and the last read may hold bytes beyond the blank line, which
    // stay in `head` for later. A peer that closes early leaves no entry in `requests_`.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(client);
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    std::string refusal;
    bool endless = false;
    {
      std::lock_guard l(m_);
      // Recorded before any check, so refused and malformed requests are listed too. The settings
      // are copied so that no lock is held while sending.
      requests_.push_back(line);
      refusal = refusal_;
      endless = endless_;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    auto answer = [&](const std::string& text) { return ::send(client, text.data(), text.size(), MSG_NOSIGNAL) > 0; };
    const std::string prefix = "CONNECT provider.test:";
    if (!line.starts_with(prefix)) {
      answer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return (void)::close(client);
    }
    if (endless) {
      answer(refusal + "\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\nTransfer-Encoding: chunked\r\n\r\n");
      // Chunk sizes are hexadecimal: 4000 announces 16384 bytes. The closing zero-size chunk is
      // never sent, so the loop ends only on shutdown or a failed send.
      const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
      while (!stopping_ && answer(chunk)) {
      }
      return (void)::close(client);
    }
    if (!refusal.empty()) {
      answer(refusal + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return (void)::close(client);
    }
    // Parsing stops at the space after the digits: "CONNECT provider.test:443 HTTP/1.1" gives 443.
    const int port = std::stoi(line.substr(prefix.size()));
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      answer("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(server);
      return (void)::close(client);
    }
    answer("HTTP/1.1 200 Connection established\r\nProxy-Agent: test-proxy\r\n\r\n");
    // A client may send its first tunnel bytes along with the head; they must reach the server
    // before the relay starts, or its handshake would lack them.
    const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    if (!rest.empty()) (void)::send(server, rest.data(), rest.size(), MSG_NOSIGNAL);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stopping_) {
      // The 200 ms timeout lets an idle tunnel notice `stopping_`; on a timeout no events are set
      // and both sides are skipped.
      if (::poll(fds, 2, 200) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // `1 - i` picks the opposite side. End of stream, an error or a short send on either side
        // ends the whole tunnel.
        if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) closed = true;
      }
      if (closed) break;
    }
    ::close(server);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  // Atomic because the accept and tunnel threads read it without the mutex, which guards the
  // vectors and refusal settings below.
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  std::mutex m_;
  // Finished threads stay here until the destructor, so the size counts every connection accepted.
  std::vector<std::thread> tunnels_;
  std::vector<std::string> requests_;
  std::string refusal_;
  bool endless_ = false;
};

}  // namespace https_proxy
