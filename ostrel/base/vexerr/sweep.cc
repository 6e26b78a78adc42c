/*
 * Makes the fixed arguments with which the sweep calls catalogue entries, so that a record's data
 * and causes can be compared with known values.
 */
#include "ostrel/base/vexerr/sweep.h"

namespace ostrel::base::vexerr::sweep {

std::string_view Samples::Text(std::string_view key) const {
  // A deque does not move its elements on push_back, so views handed out earlier stay valid while
  // this object lives.
  texts_.push_back(std::string(key) + "-sample");
  return texts_.back();
}

AnyError Samples::Cause() const { return nerith::Error::New("sample cause"); }

std::vector<AnyError> Samples::Causes() const {
  return {nerith::Error::New("first cause"), nerith::Error::New("second cause")};
}

DataMap Samples::Filter() const { return DataMap{{"name", Value("web")}}; }

}  // namespace ostrel::base::vexerr::sweep
