/*
 * Finds the add-on pack that describes a cluster's in-cluster registry and turns its YAML values
 * into a Pack, from which the registry kind, domain and credential are read. Byor::pack() does the
 * search and parsing on first use and keeps the result in o_.pack, which HasInClusterRegistry and
 * InClusterRegistry share. A "registry-connect" pack is parsed by ParsePack; failing that, a
 * Harbor pack supplies only a node port, and LegacyHarborPack builds an equivalent Pack around it.
 * Secret references stay unresolved in the stored Pack and are read only in InClusterRegistry,
 * when a client is set.
 */
#include "dovrin/byor/byor.h"

#include "platform/yaml/yaml.h"

namespace nerith::byor {

namespace {

// Follows the keys one object at a time and gives null as soon as a step is absent or is not an
// object. The last value is returned whatever its type, so callers must check it themselves.
const json::Value* at(const json::Value* v, std::initializer_list<std::string_view> path) {
  for (auto k : path) {
    if (!v || !v->IsObject()) return nullptr;
    v = v->Find(k);
  }
  return v;
}

template <class T>
Error readAt(const json::Value& root, std::initializer_list<std::string_view> path, T& out, std::string_view into) {
  const json::Value* v = at(&root, path);
  // An absent path is no error: out is left untouched, so the default of the field in Pack stands.
  if (!v) return {};
  return json::ReadInto(*v, out, into);
}

Result<json::Value> yamlValue(std::string_view text) {
  auto converted = yaml::YAMLToJSON(text);
  if (!converted) return Fail(converted.error());
  return json::Parse(*converted);
}

// The walk: packs of layer exactly "addon", templates and packs in order,
// absent entries skipped.
template <class F>
void walk(const tarvo::TarvoCluster* xqc, F&& f) {
  if (!xqc) return;
  for (const auto& t : xqc->ClusterProfileTemplates()) {
    if (!t) continue;
    for (const auto& p : t->Packs()) {
      if (!p || p->Layer().value != "addon") continue;
      // A false from f ends the whole walk, not just the current template.
      if (!f(p)) return;
    }
  }
}

}  // namespace

Error RegistryCredential::ReadJson(const json::Value& v) {
  // Both reads take the same object: isInClusterRegistry sits beside the domain and credential
  // keys, not around them.
  if (auto e = Registry.ReadJson(v)) return e;
  auto r = json::ObjectReader::Of(v, "RegistryCredential");
  if (!r) return r.error();
  return r->Read("isInClusterRegistry", isInClusterRegistry);
}

// Returns a copy, so resolving its references leaves the list unchanged.
Result<RegistryCredential> RegistryCredentials::GetInClusterRegistryCredential() const {
  for (const auto& c : *this)
    if (c.isInClusterRegistry) return c;
  return Fail(Error::New("in-cluster registry credential not found"));
}

std::vector<RegistryCredential> RegistryCredentials::GetExternalRegistryCredentials() const {
  std::vector<RegistryCredential> out;
  for (const auto& c : *this)
    if (!c.isInClusterRegistry) out.push_back(c);
  return out;
}

Result<Pack> ParsePack(std::string_view text) {
  auto v = yamlValue(text);
  if (!v) return Fail(v.error());
  Pack p;
  // Empty values are valid and give a default Pack; a list or a scalar at the top is a type error.
  if (v->IsNull()) return p;
  if (!v->IsObject()) return Fail(json::TypeError(*v, "", "byor.Pack"));
  const json::Value& root = *v;
  if (const auto* x = at(&root, {"pack"})) p.pack = *x;
  const std::initializer_list<std::string_view> cfg = {"charts", "registry-connect", "config"};
  const json::Value* config = at(&root, cfg);
  // Without this section the fields below keep their defaults. Where it exists, the first value
  // that cannot be read fails the whole parse, and no partly filled Pack is returned.
  if (config) {
    if (auto e = readAt(*config, {"certificates"}, p.certificates, "Pack.charts.registry-connect.config.certificates"))
      return Fail(e);
    if (auto e = readAt(*config, {"registry", "imageReplacementRules"}, p.imageReplacementRules,
                        "Pack.charts.registry-connect.config.registry.imageReplacementRules"))
      return Fail(e);
    if (const auto* x = at(config, {"registry", "inClusterRegistryConfig"})) p.inClusterRegistryConfig = *x;
    std::vector<RegistryCredential> creds;
    if (auto e = readAt(*config, {"registry", "credentials"}, creds,
                        "Pack.charts.registry-connect.config.registry.credentials"))
      return Fail(e);
    // The list is read as a plain vector and moved into the base part of RegistryCredentials,
    // which has no fields of its own, so nothing else needs filling.
    static_cast<std::vector<RegistryCredential>&>(p.credentials) = std::move(creds);
    if (auto e = readAt(*config, {"registry", "insecure"}, p.insecure, "Pack.charts.registry-connect.config.registry.insecure"))
      return Fail(e);
    if (auto e = readAt(*config, {"content", "sync", "enable"}, p.syncEnable, "Pack.content.sync.enable"))
      return Fail(e);
    if (auto e = readAt(*config, {"content", "sync", "annotationSelector"}, p.syncAnnotationSelector,
                        "Pack.content.sync.annotationSelector"))
      return Fail(e);
    if (auto e = readAt(*config, {"content", "sync", "projects", "images"}, p.projectsImages,
                        "Pack.content.sync.projects.images"))
      return Fail(e);
    if (const auto* x = at(config, {"webhook"})) p.webhook = *x;
  }
  // Read from the root because script is a sibling of config, and so is kept even when config is
  // absent.
  if (const auto* x = at(&root, {"charts", "registry-connect", "script"})) p.script = *x;
  return p;
}

Options makeOptions(const std::vector<Option>& opts) {
  Options o;
  // Options run in list order, so the later of two that set the same field wins.
  for (const auto& f : opts) f(o);
  return o;
}

Option WithTarvoCluster(std::shared_ptr<tarvo::TarvoCluster> xqc) {
  // The pointer is copied, not moved, out of the capture, so one Option can be applied to several
  // Options objects.
  return [xqc = std::move(xqc)](Options& o) { o.xqc = xqc; };
}

std::unique_ptr<Byor> New(const std::vector<Option>& opts) { return std::make_unique<Byor>(makeOptions(opts)); }

Pack LegacyHarborPack(const std::string& vip, const std::string& ns, const std::string& nodePort) {
  Pack p;
  // A colon in vip marks an IPv6 address, which needs brackets to keep the port apart: "a::b" with
  // port "30443" gives "[a::b]:30443", while "host1" gives "host1:30443".
  std::string domain = vip.find(':') != std::string::npos ? "[" + vip + "]:" + nodePort : vip + ":" + nodePort;
  credential::K8sRefCertificate cert;
  // The fields are name, namespace, kind and key, in that order. The certificate always comes from
  // the "harbor" namespace, while the login below comes from ns.
  cert.certificateRef = credential::K8sRef{"harbor-tls", "harbor", "Secret", "tls.crt"};
  p.certificates.push_back(std::move(cert));
  RegistryCredential c;
  c.Registry.Domain.domain = domain;
  // Only references are set here; the user name and password texts stay empty until Resolve reads
  // them from the Secret.
  c.Registry.Credential.usernameRef = credential::K8sRef{"registry-info", ns, "Secret", "TARVO_USER"};
  c.Registry.Credential.passwordRef = credential::K8sRef{"registry-info", ns, "Secret", "TARVO_USER_PASSWORD"};
  c.isInClusterRegistry = true;
  p.credentials.push_back(std::move(c));
  p.syncEnable = true;
  p.projectsImages = "tarvo-images";
  return p;
}

Result<Pack> Byor::pack() {
  // A Pack preset in the options or stored by an earlier call answers at once, so later changes to
  // the cluster are not seen. Failures are not stored, and the next call tries again.
  if (o_.pack) return *o_.pack;
  if (o_.xqc) {
    for (const auto& t : o_.xqc->ClusterProfileTemplates()) {
      if (!t) continue;
      for (const auto& p : t->Packs()) {
        if (p && p->Layer().value == "addon" && p->Name() == "registry-connect") {
          o_.packRef = p;
          // Leaves only the inner loop: the first match within a template counts, but a match in a
          // later template replaces it, as it does a packRef preset in the options.
          break;
        }
      }
    }
  }
  // Harbor is looked for only when there is no registry-connect pack, so that one wins when a
  // cluster has both.
  if (!o_.packRef && o_.xqc) {
    std::shared_ptr<tarvo::PackRef> harbor;
    walk(o_.xqc.get(), [&](const std::shared_ptr<tarvo::PackRef>& p) {
      if (p->Name() != "harbor-edge-native-config") return true;
      harbor = p;
      return false;
    });
    if (harbor) {
      auto v = yamlValue(harbor->Values());
      if (!v) return Fail(v.error());
      // Stays empty when the values are null or are an object without the port key.
      std::string port;
      if (const auto* x = at(&*v, {"harbor-config", "service", "harbor", "httpsNodePort"})) {
        // A YAML scalar reads into a text whatever it looks like.
        if (x->IsNumber()) {
          port = x->Text();
        } else if (x->IsBool()) {
          port = x->AsBool() ? "true" : "false";
        } else if (auto e = json::ReadInto(*x, port, "EdgeNativeHarbor.harbor-config.service.harbor.httpsNodePort")) {
          return Fail(e);
        }
      } else if (!v->IsNull() && !v->IsObject()) {
        return Fail(json::TypeError(*v, "", "byor.EdgeNativeHarbor"));
      }
      o_.pack = LegacyHarborPack(o_.vip, o_.clusterNamespace, port);
      return *o_.pack;
    }
  }
  // With no pack found, this default Pack is stored too, and InClusterRegistry then reports that
  // no in-cluster credential was found.
  Pack p;
  if (o_.packRef) {
    auto parsed = ParsePack(o_.packRef->Values());
    if (!parsed) return Fail(parsed.error());
    p = std::move(*parsed);
  }
  o_.pack = p;
  return p;
}

std::pair<std::string, Error> Byor::HasInClusterRegistry() {
  bool legacy = false;
  bool connect = false;
  // Only the cluster's packs are looked at; with no cluster the walk visits nothing and the answer
  // is "none".
  walk(o_.xqc.get(), [&](const std::shared_ptr<tarvo::PackRef>& p) {
    // The walk goes on after a Harbor match, since a registry-connect pack further on takes
    // precedence.
    if (p->Name() == "harbor-edge-native-config") legacy = true;
    if (p->Name() == "registry-connect") {
      connect = true;
      return false;
    }
    return true;
  });
  if (connect) {
    auto p = pack();
    if (!p) return {std::string(kNone), p.error()};
    // A registry-connect pack alone is not enough: it may list only external registries, and then
    // the answer is "none" even if a Harbor pack was also seen.
    for (const auto& c : p->credentials)
      if (c.isInClusterRegistry) return {std::string(kRegistryConnect), {}};
    return {std::string(kNone), {}};
  }
  return {std::string(legacy ? kLegacyHarbor : kNone), {}};
}

Result<std::pair<credential::PlainDomain, credential::PlainCredential>> Byor::InClusterRegistry() {
  auto p = pack();
  if (!p) return Fail(p.error());
  auto c = p->credentials.GetInClusterRegistryCredential();
  if (!c) return Fail(c.error());
  // Resolving fills the local copy, so the stored Pack keeps its bare references and each call
  // reads the Secrets again. Without a client, values given only by reference come back empty.
  if (o_.client)
    if (auto e = c->Resolve(*o_.client)) return Fail(e);
  return std::pair{credential::PlainDomain(c->Registry.Domain.domain),
                   credential::PlainCredential(c->Registry.Credential.username, c->Registry.Credential.password)};
}

}  // namespace nerith::byor
