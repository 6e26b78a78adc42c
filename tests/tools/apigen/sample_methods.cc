/*
 * Bodies of the sample types' methods: small queries, a default for an empty name prefix, and an
 * update check on the old object's type.
 */
#include "tests/tools/apigen/sample_types.h"

#include "platform/k8s/errors.h"

namespace nerith::sample {

bool Labels::Has(const std::string& key) const { return count(key) > 0; }

bool WidgetSpec::Empty() const { return *this == WidgetSpec{}; }

std::string Widget::Describe() const { return metadata.name + "/" + spec.namePrefix; }

void Widget::Default() {
  if (spec.namePrefix.empty()) spec.namePrefix = "w-";
}

Error Widget::ValidateUpdate(const k8s::Object* old) const {
  // A null old fails the cast too.
  if (!dynamic_cast<const Widget*>(old)) return k8s::WrongKind("a Widget", old);
  return {};
}

}  // namespace nerith::sample
