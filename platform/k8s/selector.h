// The check of a label selector's conversion into a selector: valid label
// keys and values, known operators, and values that fit the operator.
#pragma once

#include "platform/errors/error.h"
#include "platform/k8s/core.h"

namespace nerith::k8s {

// None when the selector converts; else the conversion's error.
Error CheckLabelSelector(const LabelSelector& s);

// A qualified name ("[prefix/]name") and a label value as label keys and
// values must be; "" when valid, else the reason.
std::string LabelKeyProblem(std::string_view key);
std::string LabelValueProblem(std::string_view value);

}  // namespace nerith::k8s
