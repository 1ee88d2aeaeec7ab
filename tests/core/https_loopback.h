#pragma once
// An HTTPS server on the loopback interface for the download tests, with a
// certificate authority made by the test: each route answers as scripted
// (status, body, a declared length longer than the body, no length at all, a
// redirect, a stall after the first bytes), and every request path is noted.
#include <arpa/inet.h>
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
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovik_test {

// A key and a certificate, signed by `issuer` (or by themselves).
struct KeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  KeyCert() = default;
  KeyCert(const KeyCert&) = delete;
  KeyCert& operator=(const KeyCert&) = delete;
  KeyCert(KeyCert&& o) noexcept : key(o.key), cert(o.cert) { o.key = nullptr, o.cert = nullptr; }
  ~KeyCert() {
    if (cert) X509_free(cert);
    if (key) EVP_PKEY_free(key);
  }
  std::string pem() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
  }
};

inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error(std::string("bad extension ") + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A CA (issuer null) or a server certificate for 127.0.0.1 signed by `issuer`.
inline KeyCert make_cert(const char* cn, const KeyCert* issuer) {
  static std::atomic<long> serial{1};
  KeyCert kc;
  kc.key = EVP_EC_gen("P-256");
  kc.cert = X509_new();
  X509_set_version(kc.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(kc.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(kc.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(kc.cert), 86400);
  X509_set_pubkey(kc.cert, kc.key);
  X509_NAME* name = X509_get_subject_name(kc.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer->cert : kc.cert;
  X509_set_issuer_name(kc.cert, X509_get_subject_name(signer));
  if (!issuer) {
    add_ext(kc.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(kc.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(kc.cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(kc.cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(kc.cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_ext(kc.cert, signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(kc.cert, issuer ? issuer->key : kc.key, EVP_sha256());
  return kc;
}

struct Route {
  int status = 200;
  std::string body;
  // Declared longer than the body: the connection closes early.
  std::size_t declared_length = 0;
  // No Content-Length: the body ends when the connection closes.
  bool no_length = false;
  std::string location;  // a redirect's target
  // After the head and the body, nothing more until the server stops (a
  // declared length longer than the body keeps the client waiting); the
  // connections after it wait as long.
  bool stall = false;
};

class HttpsLoopback {
 public:
  // Serves with a certificate signed by `ca`.
  explicit HttpsLoopback(const KeyCert& ca) : leaf_(make_cert("127.0.0.1", &ca)) {
    std::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, leaf_.cert);
    SSL_CTX_use_PrivateKey(ctx_, leaf_.key);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpsLoopback() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string& path, Route r) {
    std::lock_guard<std::mutex> g(mu_);
    routes_[path] = std::move(r);
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(c);
    }
  }

  void answer(SSL* ssl) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    const std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(path);
      auto it = routes_.find(path);
      r = it == routes_.end() ? Route{404, "not found"} : it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
    if (!r.no_length)
      head += "Content-Length: " + std::to_string(r.declared_length ? r.declared_length : r.body.size()) + "\r\n";
    head += "\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    for (std::size_t at = 0; at < r.body.size();) {
      const int n = SSL_write(ssl, r.body.data() + at, static_cast<int>(std::min<std::size_t>(r.body.size() - at, 1 << 16)));
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    while (r.stall && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  KeyCert leaf_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

}  // namespace tovik_test
