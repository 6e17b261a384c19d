/*
 * Keeps a list of name and maker pairs, searched from the front. Register replaces in place, so a
 * name has at most one entry; Make finds the maker, runs it and stamps the name on the result.
 */
#include "ui/mapwindow/elements/element_registry.h"

namespace Pexlor::UI {

using sunvex::str_t;

void ElementRegistry::Register(const str_t& name, Maker maker) {
  for (auto& m : makers_) {
    if (m.first == name) {
      m.second = std::move(maker);
      return;
    }
  }
  makers_.emplace_back(name, std::move(maker));
}

void ElementRegistry::Unregister(const str_t& name) {
  for (auto it = makers_.begin(); it != makers_.end(); ++it) {
    if (it->first == name) {
      makers_.erase(it);
      return;
    }
  }
}

// An entry holding an empty function counts as absent, so Make returns null instead of calling it.
// The pointer aims into makers_, so a later Register or Unregister can invalidate it.
const ElementRegistry::Maker* ElementRegistry::Find(const str_t& name) const {
  for (const auto& m : makers_)
    if (m.first == name) return m.second ? &m.second : nullptr;
  return nullptr;
}

bool ElementRegistry::Has(const str_t& name) const { return Find(name) != nullptr; }

std::unique_ptr<PrintableElement> ElementRegistry::Make(const str_t& name, const ElementMakeArgs& args) const {
  const Maker* maker = Find(name);
  if (maker == nullptr) return nullptr;
  std::unique_ptr<PrintableElement> e = (*maker)(args);
  if (e != nullptr) e->name = name;
  return e;
}

ElementRegistry& element_registry() {
  static ElementRegistry registry;
  return registry;
}

}  // namespace Pexlor::UI
