#include "core/typed_object.h"

#include <unistd.h>

#include <map>

namespace {

// The registry's map and lock, created on first use and never destroyed, so objects that
// are destroyed late during exit can still look ids up.
struct FactoryRegistry {
  platform::CriticalSection lock;
  std::map<int32_t, ObjectFactoryRegistry::creator> creators;  // ascending id order
};

FactoryRegistry& factory_registry() {
  static FactoryRegistry* const instance = new FactoryRegistry;
  return *instance;
}

}  // namespace

TypedObject* ObjectFactoryRegistry::Create(int32_t id) {
  FactoryRegistry& r = factory_registry();
  platform::CriticalSectionLock hold(r.lock);
  const auto it = r.creators.find(id);
  return it == r.creators.end() ? nullptr : it->second();
}

void ObjectFactoryRegistry::Register(int32_t id, creator make) {
  FactoryRegistry& r = factory_registry();
  platform::CriticalSectionLock hold(r.lock);
  if (make == nullptr)
    r.creators.erase(id);
  else
    r.creators[id] = make;
}

void HandleGuard::reset(int fd) {
  // A descriptor is released by close() even when it reports EINTR, so it is not retried.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}
