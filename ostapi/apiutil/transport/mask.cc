/*
 * Replaces credentials in dump text by a fixed mask, deciding by name. A body is first tried as
 * JSON and walked recursively, where a secret key switches from the walk that checks names to one
 * that masks all texts and numbers beneath it. A body that does not parse but is declared
 * form-encoded goes through the query-string masking instead.
 */
#include "ostapi/apiutil/transport/mask.h"

#include <algorithm>
#include <cctype>

#include "platform/http/header.h"
#include "platform/json/json.h"

namespace nerith::ostapi::transport {

namespace {
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ::tolower);
  return out;
}

// Every text and number at any depth below a secret key (a map of
// credentials, say).
void MaskAll(json::Value& v) {
  if (v.IsString() || v.IsNumber()) {
    // A number turns into a string here, while booleans and nulls stay:
    // {"token":{"id":7,"on":true}} becomes {"token":{"id":"********","on":true}}.
    v = json::Value::String(std::string(kMask));
  } else if (v.IsObject()) {
    for (auto& m : v.MutableMembers()) MaskAll(m.value);
  } else if (v.IsArray()) {
    for (auto& e : v.MutableItems()) MaskAll(e);
  }
}

void MaskValue(json::Value& v) {
  if (v.IsObject()) {
    for (auto& m : v.MutableMembers()) {
      if (IsSecretName(m.key)) {
        // Below a secret key the inner names no longer matter, so the walk changes to MaskAll and
        // does not come back to name checks.
        MaskAll(m.value);
      } else {
        MaskValue(m.value);
      }
    }
  } else if (v.IsArray()) {
    for (auto& e : v.MutableItems()) MaskValue(e);
  }
}
}  // namespace

bool IsSecretHeader(std::string_view name) {
  std::string n = Lower(name);
  return n == "authorization" || n == "apikey" || n == "proxy-authorization" || n == "cookie" ||
         n == "set-cookie" || n == "x-api-key";
}

bool IsSecretName(std::string_view name) {
  std::string n = Lower(name);
  static const std::set<std::string, std::less<>> exact = {
      "password", "passwd", "authorization", "token", "authtoken", "apikey", "api_key", "secret",
      "encryptionkey", "hostpairingkey", "accesskey", "secretkey", "privatekey", "refreshtoken", "accesstoken",
      "clientsecret", "client_secret", "registrationtoken", "edgeauthtoken", "idtoken", "id_token",
      "access_token", "refresh_token", "code_verifier", "samlresponse", "sessiontoken", "pairingkey",
      "pairingcode", "activationcode", "credentials", "jsoncredentials"};
  if (exact.count(n) || n == "kubeconfigclient") return true;
  // Any name that ends in password, token or secret (newPassword, pellowToken, ...),
  // and kubeconfig bodies (frpKubeconfig, tokenkubeconfig, ...).
  for (std::string_view suffix : {"password", "token", "secret", "apikey", "privatekey", "kubeconfig"}) {
    if (n.size() >= suffix.size() && n.ends_with(suffix)) return true;
  }
  return false;
}

std::string MaskQuery(std::string_view raw_query) {
  std::string out;
  while (!raw_query.empty()) {
    auto amp = raw_query.find('&');
    auto part = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (!out.empty()) out.push_back('&');
    auto eq = part.find('=');
    // The name is unescaped for the test only and written back as it came, so "pass%77ord=x&a=1"
    // gives "pass%77ord=********&a=1".
    auto name = http::Unescape(part.substr(0, eq), true);
    if (eq != std::string_view::npos && name && IsSecretName(*name)) {
      out.append(part.substr(0, eq)).append("=").append(kMask);
    } else {
      out.append(part);
    }
  }
  return out;
}

bool IsTextMediaType(std::string_view ct) {
  // Parameters and the spaces before them are cut off, so "application/json ; charset=utf-8"
  // compares as "application/json". A missing media type counts as text.
  std::string t = Lower(ct.substr(0, ct.find(';')));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t.empty() || t.starts_with("text/") || t == "application/json" || t.ends_with("+json") ||
         t == "application/xml" || t.ends_with("+xml") || t == "application/x-www-form-urlencoded" ||
         t == "application/yaml";
}

std::string MaskBody(std::string_view body, std::string_view content_type) {
  if (body.empty()) return {};
  // Parsing is tried whatever the media type says, so JSON sent under another type is masked too.
  // The result is marshalled afresh, and its spacing can differ from the body's.
  auto v = json::Parse(body);
  if (v) {
    MaskValue(*v);
    auto m = json::Marshal(*v);
    if (m) return *m;
  }
  std::string t = Lower(content_type);
  if (t.starts_with("application/x-www-form-urlencoded")) return MaskQuery(body);
  return std::string(body);
}

}  // namespace nerith::ostapi::transport
