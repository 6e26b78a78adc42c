// The registry credentials and registry options derived from the user data.
#include "domain/user_data.h"
#include "dovrin/credential/credential.h"
#include "mavrin/api/registry_opts.h"
#include "mavrin/reference/reference.h"

namespace nerith::domain {

credential::Registry Credentials::Registry() const {
  credential::Registry r;
  // When RegistryStr yields no value the domain stays empty but the user name and password are
  // still copied; Login and Keychain of the result then do nothing for it.
  if (auto host = reference::RegistryStr(Domain)) r.Domain.domain = *host;
  r.Credential.username = Username;
  r.Credential.password = Password;
  return r;
}

credential::Registry CloudInit::ProviderRegistryCredential() const {
  credential::Registry r;
  if (ProviderRegistryCreds) {
    // Copied as written, with no pass through reference::RegistryStr as in Credentials::Registry.
    r.Domain.domain = ProviderRegistryCreds->Registry;
    r.Credential.username = ProviderRegistryCreds->User;
    r.Credential.password = ProviderRegistryCreds->Password;
  }
  return r;
}

credential::Registries CloudInit::RegistryCredentials() const {
  credential::Registries out;
  // Order matters: Registries::Keychain lets a later entry of the same domain win, so
  // RegistryCredentials overrides the external entries, and those override the in-cluster one.
  if (!Zorvik.InClusterRegistry.Domain.empty()) out.push_back(Zorvik.InClusterRegistry.Registry());
  for (const auto& c : Zorvik.ExternalRegistries.Registries) out.push_back(c.Registry());
  if (Zorvik.RegistryCredentials) out.push_back(Zorvik.RegistryCredentials->Registry());
  return out;
}

api::RegistryOpts CloudInit::RegistryOpts(std::shared_ptr<api::Context> ctx) const {
  api::RegistryOpts o = RegistryOptsWithAllPlatforms(std::move(ctx));
  o.Architecture = "amd64";
  return o;
}

api::RegistryOpts CloudInit::RegistryOptsWithAllPlatforms(std::shared_ptr<api::Context> ctx) const {
  api::RegistryOpts o;
  const auto& ext = Zorvik.ExternalRegistries;
  // One flag covers the whole options object, so a single external registry marked Insecure turns
  // it on for all of them.
  o.Insecure = ext.Insecure || (Zorvik.RegistryCredentials && Zorvik.RegistryCredentials->Insecure);
  for (const auto& c : ext.Registries) o.Insecure = o.Insecure || c.Insecure;
  o.Context = std::move(ctx);
  o.CACertBytes = CACertBytes();
  return o;
}

}  // namespace nerith::domain
