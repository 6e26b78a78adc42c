/*
 * Turns a set of registry settings into the option lists and TLS configuration that registry
 * access uses. RemoteOpts builds on remoteOpts and adds the pusher and puller entries, while
 * NameOpts covers how image names are read. Transport returns a preset transport if there is one
 * and otherwise builds one from TLSConfig, which reads the certificate files on each call.
 * Unusable certificate or key material is reported through the fatal logger, not returned as an
 * error.
 */
#include "mavrin/api/registry_opts.h"

#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "pkg/fs/fs.h"
#include "platform/cli/cli.h"
#include "platform/logging/logger.h"

namespace nerith::api {

namespace {

// True when the PEM text holds a certificate chain and its private key.
bool validPair(const std::string& cert, const std::string& key) {
  BIO* cb = BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size()));
  // Reads the first certificate in the text, so in a chain the one belonging to the key must come
  // first.
  X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  bool ok = x && k && X509_check_private_key(x, k) == 1;
  // Both free functions accept null, so a failed parse needs no separate path.
  X509_free(x);
  EVP_PKEY_free(k);
  return ok;
}

// The number of certificates in a PEM text.
int countCerts(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int n = 0;
  // Stops at the first read that yields no certificate, whether at the end of the text or at a
  // malformed block; those before it still count.
  while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
    ++n;
    X509_free(x);
  }
  BIO_free(b);
  return n;
}

std::string readOrDie(const std::string& path, const char* what) {
  auto data = fs::OSFS().ReadFile(path);
  // The dereference that follows relies on Fatalf not returning.
  if (!data) logging::Fatalf("{}: {}", what, data.error());
  return *data;
}

}  // namespace

const std::string& UserAgent() {
  static const std::string ua = fmt::format("cosign/{} ({}; {})", "v2.4.1", "linux", "amd64");
  return ua;
}

// Some entries carry text, such as "linux/arm64" for Architecture "arm64"; for the others the kind
// alone is recorded.
std::vector<RemoteOption> RegistryOpts::remoteOpts() const {
  std::vector<RemoteOption> o;
  o.push_back({RemoteOption::Kind::kUserAgent, UserAgent()});
  o.push_back({Keychain ? RemoteOption::Kind::kAuthKeychain : RemoteOption::Kind::kDefaultKeychain, ""});
  if (Context) o.push_back({RemoteOption::Kind::kContext, ""});
  if (!Architecture.empty()) o.push_back({RemoteOption::Kind::kPlatform, "linux/" + Architecture});
  o.push_back({RemoteOption::Kind::kTransport, ""});
  return o;
}

void RegistryOpts::GeneratePusherAndPuller() {
  // Fills in just what is missing, so a pusher or puller set by the caller is kept. The api::
  // prefix is needed because the members hide the types of the same name.
  if (!Pusher) Pusher = std::make_shared<api::Pusher>();
  if (!Puller) Puller = std::make_shared<api::Puller>();
}

std::vector<RemoteOption> RegistryOpts::RemoteOpts() const {
  // Works on a copy because the method is const: a pusher or puller generated here is not stored
  // in this object.
  RegistryOpts copy = *this;
  auto o = copy.remoteOpts();
  if (!copy.Pusher || !copy.Puller) copy.GeneratePusherAndPuller();
  if (copy.Pusher) o.push_back({RemoteOption::Kind::kReusePusher, ""});
  if (copy.Puller) o.push_back({RemoteOption::Kind::kReusePuller, ""});
  return o;
}

std::vector<NameOption> RegistryOpts::NameOpts() const {
  std::vector<NameOption> o;
  if (Insecure) o.push_back({NameOption::Kind::kInsecure, ""});
  if (!DefaultRegistry.empty()) o.push_back({NameOption::Kind::kDefaultRegistry, DefaultRegistry});
  return o;
}

// In-memory material is applied after the files and replaces theirs instead of being merged,
// though configured files are still read and must be valid. A certificate without its key, or the
// reverse, is ignored.
TLSConfig RegistryOpts::TLSConfig() const {
  api::TLSConfig c;
  if (!TLSCert.empty() && !TLSKey.empty()) {
    std::string cert = readOrDie(TLSCert, "unable to load tls client cert and key");
    std::string key = readOrDie(TLSKey, "unable to load tls client cert and key");
    if (!validPair(cert, key)) logging::Fatalf("unable to load tls client cert and key: {}", "tls: invalid key pair");
    c.clientCertPem = cert;
    c.clientKeyPem = key;
  }
  if (!TLSCertBytes.empty() && !TLSKeyBytes.empty()) {
    if (!validPair(TLSCertBytes, TLSKeyBytes))
      logging::Fatalf("unable to load tls client cert and key: {}", "tls: invalid key pair");
    c.clientCertPem = TLSCertBytes;
    c.clientKeyPem = TLSKeyBytes;
  }
  if (!CACert.empty()) {
    std::string ca = readOrDie(CACert, "unable to read CA cert");
    // A file without a single readable certificate is treated as fatal, so it cannot silently
    // leave the root set empty.
    if (countCerts(ca) == 0) logging::Fatal("failed to append CA cert to pool");
    c.rootsPem = ca;
  }
  if (!CACertBytes.empty()) {
    if (countCerts(CACertBytes) == 0) logging::Fatal("failed to append CA cert to pool");
    c.rootsPem = CACertBytes;
  }
  c.insecureSkipVerify = Insecure;
  return c;
}

Transport RegistryOpts::Transport() const {
  // A preset transport is returned as it stands, and the TLS settings are not consulted.
  if (RT) return *RT;
  return api::Transport{TLSConfig()};
}

// The flags are bound to this object's members, so it must stay at the same address until the
// command line has been parsed.
void RegistryOpts::AddFlags(cli::Command& cmd) {
  auto& f = cmd.Flags();
  f.BoolVar(&Insecure, "insecure", "i", false, "Skip certificate verification");
  f.StringVar(&Architecture, "arch", "a", "", "Architecture to use for the image");
  f.StringVar(&TLSCert, "tls-cert", "", "", "TLS certificate file");
  f.StringVar(&TLSKey, "tls-key", "", "", "TLS key file");
  f.StringVar(&CACert, "ca-cert", "", "", "CA certificate file");
}

}  // namespace nerith::api
