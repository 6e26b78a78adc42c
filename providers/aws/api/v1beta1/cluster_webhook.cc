// The defaults and admission rules of the AWS cluster kinds: creation checks
// the bastion, SSH key name, tags, bucket and the load balancer's ingress
// rules; an update may not move the region, endpoint or VPC, drop the
// identity or the external-management annotation, or change the load
// balancer's scheme (but for the capitalisation fix), name or health check.
#include <fmt/format.h>

#include "providers/aws/api/v1beta1/awscluster_types.h"
#include "providers/aws/api/v1beta1/defaults.h"
#include "providers/aws/api/v1beta1/groupversion_info.h"
#include "providers/aws/api/v1beta1/rules.h"

namespace nerith::aws::v1beta1 {

namespace {

// Scheme values are compared by exact spelling. Defaulting rewrites the capitalised form to this
// one, and the update rule accepts that single rewrite, so the two constants have to change
// together.
constexpr std::string_view kInternetFacing = "internet-facing";
constexpr std::string_view kInternetFacingCapital = "Internet-facing";

using rules::Append;

// Returns no errors when the spec has no load balancer or the load balancer has no rule list. The
// caller appends the result to its own list, so a conflict here does not hide other errors.
k8s::FieldErrors validateIngressRules(const AWSClusterSpec& spec) {
  k8s::FieldErrors errs;
  if (!spec.controlPlaneLoadBalancer) return errs;
  const auto& rules = spec.controlPlaneLoadBalancer->ingressRules;
  if (!rules) return errs;
  for (const IngressRule& r : *rules) {
    // Presence decides, not content: a CIDR list that is present but empty still conflicts with a
    // source security group setting.
    if (r.cidrBlocks && (r.sourceSecurityGroupIds || r.sourceSecurityGroupRoles)) {
      // Each conflicting rule adds its own error, and each error shows the whole rule list, so two
      // bad rules give two errors with the same value.
      errs.push_back(k8s::Invalid(k8s::FieldPath("ingressRules"), k8s::ShownJson(*rules),
                                  "CIDR blocks and security group IDs or security group roles cannot be used together"));
    }
  }
  return errs;
}

// Appends to `errs` instead of returning, so the caller's other update errors are kept. A load
// balancer missing from the new spec is compared as an empty record: dropping one that had a name
// is therefore reported as a change of the name.
void validateLoadBalancerUpdate(const AWSClusterSpec& now, const AWSClusterSpec& was, k8s::FieldErrors& errs) {
  const k8s::FieldPath root("spec", {"controlPlaneLoadBalancer"});
  AWSLoadBalancerSpec empty;
  const AWSLoadBalancerSpec& lb = now.controlPlaneLoadBalancer ? *now.controlPlaneLoadBalancer : empty;
  // With no earlier load balancer there is nothing to compare with, so only the scheme is held, to
  // the value defaulting would have given. A name or health check protocol may be introduced
  // freely in this case.
  if (!was.controlPlaneLoadBalancer) {
    if (lb.scheme && *lb.scheme != kInternetFacing) {
      errs.push_back(k8s::Invalid(root.Child("scheme"), *lb.scheme,
                                  "field is immutable, default value was set to internet-facing"));
    }
    return;
  }
  const AWSLoadBalancerSpec& old = *was.controlPlaneLoadBalancer;
  if (lb.scheme != old.scheme) {
    // Defaulting turns "Internet-facing" into "internet-facing" on the new object, so an object
    // stored with the old spelling would fail every update without this exception. It works one
    // way only: "internet-facing" to "Internet-facing" is refused, and so is going from no scheme
    // to "internet-facing".
    bool fix = old.scheme && *old.scheme == kInternetFacingCapital && lb.scheme && *lb.scheme == kInternetFacing;
    if (!fix) errs.push_back(k8s::Invalid(root.Child("scheme"), rules::ShownOpt(lb.scheme), "field is immutable"));
  }
  if (lb.name != old.name) errs.push_back(k8s::Invalid(root.Child("name"), rules::ShownOpt(lb.name), "field is immutable"));
  if (lb.healthCheckProtocol != old.healthCheckProtocol) {
    errs.push_back(k8s::Invalid(root.Child("healthCheckProtocol"), rules::ShownOpt(lb.healthCheckProtocol),
                                "field is immutable once set"));
  }
}

}  // namespace

// --- defaults -----------------------------------------------------------------

void SetDefaults_Bastion(Bastion& b) {
  // An absent and an empty list are treated alike. The flag has to be tested as well, because
  // Bastion::Validate refuses CIDR blocks together with disableIngressRules, and defaulting would
  // otherwise make a valid bastion invalid.
  if ((!b.allowedCIDRBlocks || b.allowedCIDRBlocks->empty()) && !b.disableIngressRules) {
    // The provider's published default; this tool never starts a bastion.
    b.allowedCIDRBlocks = std::vector<std::string>{"0.0.0.0/0"};
  }
}

void SetDefaults_NetworkSpec(NetworkSpec& n) {
  // A CNI record that is present but carries no rules counts as a choice and is left as it is.
  if (n.cni) return;
  // Protocol "4" is the IP protocol number of IP-in-IP, which has no ports. IngressRule::Equals
  // ignores the port range for it, so -1 to 65535 plays no part when rules are compared.
  n.cni = CNISpec{.cniIngressRules = CNIIngressRules{
                      {.description = "bgp (calico)", .protocol = "tcp", .fromPort = 179, .toPort = 179},
                      {.description = "IP-in-IP (calico)", .protocol = "4", .fromPort = -1, .toPort = 65535},
                  }};
}

// Running this twice gives the same result as running it once, since each step acts only on what
// is unset or still in the old spelling.
void SetDefaults_AWSClusterSpec(AWSClusterSpec& s) {
  if (!s.identityRef) s.identityRef = AWSIdentityReference{.name = "default", .kind = "AWSClusterControllerIdentity"};
  // A load balancer that is present without a scheme keeps its scheme unset; only a wholly missing
  // record gets the internet-facing one.
  if (!s.controlPlaneLoadBalancer) {
    s.controlPlaneLoadBalancer = AWSLoadBalancerSpec{.scheme = std::string(kInternetFacing)};
  } else if (s.controlPlaneLoadBalancer->scheme && *s.controlPlaneLoadBalancer->scheme == kInternetFacingCapital) {
    s.controlPlaneLoadBalancer->scheme = std::string(kInternetFacing);
  }
  SetDefaults_NetworkSpec(s.network);
  SetDefaults_Bastion(s.bastion);
}

void SetObjectDefaults_AWSCluster(AWSCluster& c) { SetDefaults_AWSClusterSpec(c.spec); }
void SetObjectDefaults_AWSClusterTemplate(AWSClusterTemplate& t) { SetDefaults_AWSClusterSpec(t.spec.template_.spec); }

// --- AWSCluster -----------------------------------------------------------------

void AWSCluster::Default() { SetObjectDefaults_AWSCluster(*this); }

// All checks run and their errors are gathered, so the user sees every problem in one answer;
// Verdict turns an empty list into success.
Error AWSCluster::ValidateCreate() const {
  k8s::FieldErrors errs;
  Append(errs, spec.bastion.Validate());
  Append(errs, validateSSHKeyName(spec.sshKeyName));
  Append(errs, Tags::Validate(spec.additionalTags));
  Append(errs, S3Bucket::Validate(spec.s3Bucket));
  Append(errs, validateIngressRules(spec));
  return rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSCluster::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSCluster*>(old);
  if (!was) return k8s::WrongKind("an AWSCluster", old);
  k8s::FieldErrors errs;
  if (spec.region != was->spec.region) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"region"}), spec.region, "field is immutable"));
  }
  validateLoadBalancerUpdate(spec, was->spec, errs);
  // An endpoint that still equals the default-constructed one may be filled in. Once it holds
  // anything else, both changing and clearing it are refused.
  if (was->spec.controlPlaneEndpoint != capi::APIEndpoint{} && spec.controlPlaneEndpoint != was->spec.controlPlaneEndpoint) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"controlPlaneEndpoint"}), k8s::ShownJson(spec.controlPlaneEndpoint),
                                "field is immutable"));
  }
  // As with the endpoint, the ID may go from empty to a value once and is fixed from then on.
  if (!was->spec.network.vpc.id.empty() && spec.network.vpc.id != was->spec.network.vpc.id) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"network", "vpc", "id"}), spec.network.vpc.id,
                                "field cannot be modified once set"));
  }
  // Only removal is refused here; pointing the reference at another identity passes.
  if (was->spec.identityRef && !spec.identityRef) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("spec", {"identityRef"}), k8s::Shown::Null(), "field cannot be set to nil"));
  }
  // The annotation may be added later but not dropped. Only its presence is tested, so a changed
  // value passes.
  if (IsExternallyManaged(was->metadata) && !IsExternallyManaged(metadata)) {
    errs.push_back(k8s::Invalid(k8s::FieldPath("metadata", {"annotations"}), k8s::ShownJson(metadata.annotations),
                                "removal of externally managed annotation is not allowed"));
  }
  Append(errs, spec.bastion.Validate());
  Append(errs, Tags::Validate(spec.additionalTags));
  Append(errs, S3Bucket::Validate(spec.s3Bucket));
  return rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSCluster::ValidateDelete() const { return {}; }

// --- AWSClusterTemplate ---------------------------------------------------------

void AWSClusterTemplate::Default() { SetObjectDefaults_AWSClusterTemplate(*this); }

Error AWSClusterTemplate::ValidateCreate() const {
  k8s::FieldErrors errs;
  Append(errs, spec.template_.spec.bastion.Validate());
  Append(errs, validateSSHKeyName(spec.template_.spec.sshKeyName));
  return rules::Verdict(TypeMeta, metadata, errs);
}

Error AWSClusterTemplate::ValidateUpdate(const k8s::Object* old) const {
  const auto* was = dynamic_cast<const AWSClusterTemplate*>(old);
  if (!was) return k8s::WrongKind("an AWSClusterTemplate", old);
  // The whole spec is compared, so any difference refuses the update, while changes to metadata
  // alone pass. The answer is a bad request and not a list of field errors.
  if (spec == was->spec) return {};
  return k8s::NewBadRequest("AWSClusterTemplate.Spec is immutable");
}

Error AWSClusterTemplate::ValidateDelete() const { return {}; }

}  // namespace nerith::aws::v1beta1
