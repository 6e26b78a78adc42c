/*
 * Derives names for image archives, Kubernetes images and manifest secrets, and holds two small
 * text helpers. GetTarNameFromImageName can give two references the same archive path;
 * DistinctTarName extends such a path with a digest of the reference to tell them apart.
 * GetK8sImage reads the environment and leaves the choice to detail::K8sImageFor, which depends on
 * its arguments alone.
 */
#include "pkg/utils/naming.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "pkg/version/version.h"

namespace nerith::utils {

namespace {

constexpr std::string_view kDockerPrefix = "docker.io/";

const RE2& NonAlphanumeric() {
  static const RE2* re = new RE2("[^a-zA-Z0-9]+");
  return *re;
}

std::string ShortDigest(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  // Six bytes make twelve hexadecimal digits; the zero padding keeps that length fixed.
  for (unsigned int i = 0; i < 6 && i < len; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", md[i]);
  return hex;
}

}  // namespace

std::string TrimDockerPrefix(std::string_view ref) {
  if (ref.starts_with(kDockerPrefix)) ref.remove_prefix(kDockerPrefix.size());
  std::string out;
  out.reserve(ref.size());
  for (char c : ref) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

Result<std::string> GetTarNameFromImageName(std::string_view ref, const std::string& dir) {
  std::string_view last = ref;
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  // Cutting at the last slash first keeps a registry port out of the split below:
  // "host:5000/team/app:1.2" leaves "app:1.2", which ends up as "app-1.2.tar" in `dir`.
  if (auto pos = last.rfind('/'); pos != std::string_view::npos) last.remove_prefix(pos + 1);

  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    size_t colon = last.find(':', start);
    pieces.push_back(last.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Both process-wide handles are bound to the operating system's file
  // system, whose real path of a directory is the path itself.
  const std::string& resolved = dir;
  // Without a tag the digest covers the whole reference, so "a/app" and "b/app" get different
  // "app-latest-" names.
  if (pieces.size() < 2) {
    return fmt::format("{}/{}-latest-{}.tar", resolved, pieces[0], ShortDigest(ref));
  }
  return fmt::format("{}/{}-{}.tar", resolved, pieces[0], pieces[1]);
}

std::string DistinctTarName(const std::string& tarPath, std::string_view ref) {
  std::string_view stem = tarPath;
  if (stem.ends_with(".tar")) stem.remove_suffix(4);
  return fmt::format("{}-{}.tar", stem, ShortDigest(ref));
}

std::string GetK8sImageTag(std::string_view packName, std::string_view version) {
  std::string v(version);
  // "edge-k3s" with "1.30.2" gives "edge-k3s-1.30.2-k3s1"; a pack name matching neither case gets
  // no suffix.
  if (packName == "edge-k3s") {
    v += "-k3s1";
  } else if (packName == "edge-rke2") {
    v += "-rke2r1";
  }
  return fmt::format("{}-{}", packName, v);
}

namespace detail {
std::string K8sImageFor(std::string_view buildKind, std::string_view envImage, std::string_view host,
                        std::string_view middle, std::string_view tag) {
  // The override counts only in a dev build, and there even when the parts below are empty.
  if (buildKind == "dev" && !envImage.empty()) return std::string(envImage);
  if (host.empty() || middle.empty() || tag.empty()) return "";
  return fmt::format("{}/{}/k8s:{}", host, middle, tag);
}
}  // namespace detail

std::string GetK8sImage(std::string_view host, std::string_view middle, std::string_view tag) {
  const char* env = std::getenv("K8S_IMAGE");
  return detail::K8sImageFor(version::BuildKind, env ? env : "", host, middle, tag);
}

std::string GetManifestSecretName(std::string_view packName) {
  std::string name(packName);
  // Only the part after the last dash goes: "edge-k8s-1.30" becomes "edge-k8s", then "edgek8s"
  // once the other characters are stripped.
  if (auto pos = name.rfind('-'); pos != std::string::npos) name.resize(pos);
  RE2::GlobalReplace(&name, NonAlphanumeric(), "");
  return "manifests-" + name;
}

bool IsIP(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise.
  std::string s(text);
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

long IndexAfter(std::string_view s, std::string_view sub, size_t start) {
  // The result counts from the beginning of `s`, not from `start`: looking for ":" in "a:b:c" from
  // 2 gives 3.
  if (start > s.size()) return -1;
  size_t pos = s.find(sub, start);
  return pos == std::string_view::npos ? -1 : static_cast<long>(pos);
}

}  // namespace nerith::utils
