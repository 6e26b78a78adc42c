// Naming and text helpers: image archive names, the agent-mode Kubernetes
// image, pack manifest secret names, address and substring tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace nerith::utils {

// Drops a leading "docker.io/" and then every blank of the reference.
std::string TrimDockerPrefix(std::string_view ref);

// The archive path of an image in `dir`: "<dir>/<name>-<tag>.tar", from the
// last path element of the reference split at its colons. A digest reference
// keeps the algorithm in the name ("img@sha256-<hex>.tar"). A reference
// without a tag gets "<name>-latest-<12 hex digits>.tar", the digits taken
// from the SHA-256 of the whole reference, so two untagged images of one
// directory never share an archive and a repeated call gives the same name.
Result<std::string> GetTarNameFromImageName(std::string_view ref, const std::string& dir);
// The archive path `tarPath` of `ref` made distinct from the same path taken
// by another image of the directory (the same name and tag from another
// registry): "<path less .tar>-<12 hex digits>.tar", the digits as above.
std::string DistinctTarName(const std::string& tarPath, std::string_view ref);

// "<pack>-<version>", the version suffixed "-k3s1" for edge-k3s and
// "-rke2r1" for edge-rke2.
std::string GetK8sImageTag(std::string_view packName, std::string_view version);

// "<host>/<middle>/k8s:<tag>", empty when any part is empty. In a development
// build a non-empty K8S_IMAGE replaces the result.
std::string GetK8sImage(std::string_view host, std::string_view middle, std::string_view tag);

// "manifests-" and the pack name cut before its last "-", with every
// character other than an ASCII letter or digit removed.
std::string GetManifestSecretName(std::string_view packName);

// True for a bare IPv4 (dotted decimal) or IPv6 address.
bool IsIP(std::string_view text);

// Position of the first `sub` at or after `start` in `s`, or -1 (also when
// `start` lies past the end of `s`).
long IndexAfter(std::string_view s, std::string_view sub, size_t start);

namespace detail {
// GetK8sImage for a given build kind and K8S_IMAGE value.
std::string K8sImageFor(std::string_view buildKind, std::string_view envImage, std::string_view host,
                        std::string_view middle, std::string_view tag);
}  // namespace detail

}  // namespace nerith::utils
