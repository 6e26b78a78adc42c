// The catalogue's index: every constructor and function of the catalogue by
// its exact name (letter case included), filled once when the program starts.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ostrel::base::vexerr {

// A function of the catalogue held with its exact signature. As<Sig>() gives
// the function when Sig is that signature, else nullptr.
class KindFunc {
 public:
  template <typename R, typename... A>
  explicit KindFunc(R (*fn)(A...)) : fn_(fn) {}

  template <typename Sig>
  Sig* As() const {
    auto* p = std::any_cast<Sig*>(&fn_);
    return p ? *p : nullptr;
  }

 private:
  std::any fn_;
};

namespace detail {
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace detail

using KindIndex = std::unordered_map<std::string, KindFunc, detail::NameHash, std::equal_to<>>;

// The index (519 entries: 513 kinds and 6 functions). Read-only after start.
const KindIndex& KindConstructors();
// Fills the index at start-up (a program that links the catalogue calls it
// before any other use); later calls do nothing.
inline void Init() { KindConstructors(); }
// The entry of that exact name, or nullptr.
inline const KindFunc* FindKind(std::string_view name) {
  const auto& m = KindConstructors();
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}
// The number of entries the table describes.
std::size_t KindCount();

}  // namespace ostrel::base::vexerr
