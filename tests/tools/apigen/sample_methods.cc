#include "tests/tools/apigen/sample_types.h"

namespace nerith::sample {

bool Labels::Has(const std::string& key) const { return count(key) > 0; }

bool WidgetSpec::Empty() const { return *this == WidgetSpec{}; }

std::string Widget::Describe() const { return metadata.name + "/" + spec.namePrefix; }

void Widget::Default() {
  if (spec.namePrefix.empty()) spec.namePrefix = "w-";
}

}  // namespace nerith::sample
