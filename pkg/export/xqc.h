// The key of the cluster document's pack index.
#pragma once

#include <string>
#include <string_view>

namespace nerith::export_ {

// "<profile template name>/<pack name>:<pack version>".
struct PackRef {
  std::string key;
  // The last "/"-separated element up to its first ":".
  std::string Name() const;
  // After ":" of the last element when it holds exactly one ":", else "".
  std::string Version() const;
  const std::string& String() const { return key; }
};

// The namespace of the cluster document (the device's cluster namespace).
// Replaceable for tests; defaults to utils::GetClusterNamespace.
using NamespaceFunc = std::string (*)();
void SetClusterNamespaceFunc(NamespaceFunc f);

}  // namespace nerith::export_
