// Samples built from model descriptors, for the sweeps over every generated
// model and operation: every field set, lists and maps with two entries,
// values that meet the field's checks (the first allowed value, a value inside
// the bounds, a text of the checked format).
#pragma once

#include <string>

#include "platform/openapi/model.h"

namespace nerith::testing {

// The JSON text of a full sample of the record. `seed` varies every text and
// number, so that two samples with different seeds differ everywhere (the
// entries of a list that must hold unique items). A record already being built
// further up (a recursive model) is left out below itself.
std::string SampleJson(const openapi::ModelDesc& d, int seed = 0);

// A record held by its descriptor's operations (made, compared, destroyed).
class Sample {
 public:
  explicit Sample(const openapi::ModelDesc& d) : d_(&d), obj_(d.ops->make()) {}
  ~Sample() { d_->ops->destroy(obj_); }
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;
  void* get() const { return obj_; }
  bool operator==(const Sample& o) const { return d_->ops->equal(obj_, o.obj_); }

 private:
  const openapi::ModelDesc* d_;
  void* obj_;
};

}  // namespace nerith::testing
