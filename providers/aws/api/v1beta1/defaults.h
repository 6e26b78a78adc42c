// The object defaults of the AWS cluster kinds, which their defaulting
// webhooks apply.
#pragma once

#include "providers/aws/api/v1beta1/awscluster_types.h"

namespace nerith::aws::v1beta1 {

// Identity "default"/AWSClusterControllerIdentity, an internet-facing
// control-plane load balancer, the two calico CNI rules and an open bastion
// CIDR block, each only where the spec has none.
void SetDefaults_AWSClusterSpec(AWSClusterSpec& s);
void SetObjectDefaults_AWSCluster(AWSCluster& c);
void SetObjectDefaults_AWSClusterTemplate(AWSClusterTemplate& t);

// A bastion with no CIDR blocks and ingress rules allowed gets 0.0.0.0/0.
void SetDefaults_Bastion(Bastion& b);
// The calico CNI rules when the network has no CNI record.
void SetDefaults_NetworkSpec(NetworkSpec& n);

}  // namespace nerith::aws::v1beta1
