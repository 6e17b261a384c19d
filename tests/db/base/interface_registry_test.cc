// test-label: engine
#include "db/base/interface_registry.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/base/engine_services.h"

namespace {

struct Instance {
  int64_t word;
  int32_t constructed;
};
int g_destroyed = 0;

class Registry : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qzd::itf_registry_startup(), 0); }
  void TearDown() override { qzd::itf_registry_shutdown(); }
};

constexpr int32_t kSize = sizeof(Instance);
const int kMethods = 0;

void construct(void* memory) { static_cast<Instance*>(memory)->constructed = 1; }
void destruct(void*) { ++g_destroyed; }

TEST_F(Registry, DeclareRegisterAllocateFreeRemove) {
  EXPECT_EQ(qzd::itf_declare(u"TEST", kSize), 0);
  EXPECT_EQ(qzd::itf_declare(u"TEST", kSize), -1);
  EXPECT_EQ(qzd::itf_instantiate(u"TEST", u"impl", &kMethods, kSize + 1, construct, destruct), -1);
  EXPECT_EQ(qzd::itf_instantiate(u"NONE", u"impl", &kMethods, kSize, construct, destruct), -1);
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"impl", &kMethods, kSize, construct, destruct), 0);
  EXPECT_EQ(qzd::itf_instantiate(u"TEST", u"impl", &kMethods, kSize, construct, destruct), -1);
  EXPECT_EQ(qzd::itf_method_table(u"TEST", u"impl"), &kMethods);

  void* a = qzd::itf_alloc_instance(u"TEST", u"impl");
  void* b = qzd::itf_alloc_instance(u"TEST", u"impl");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const Instance zero{};
  EXPECT_EQ(std::memcmp(a, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(static_cast<char*>(a) - 8, "itfbra[", 8), 0);
  EXPECT_EQ(std::memcmp(static_cast<char*>(a) + kSize, "]itfket", 8), 0);

  std::vector<void*> listed;
  qzd::itf_for_each_instance(u"TEST", [](void* instance, void* context) {
    static_cast<std::vector<void*>*>(context)->push_back(instance);
  }, &listed);
  EXPECT_EQ(listed, (std::vector<void*>{a, b}));

  EXPECT_EQ(qzd::itf_alloc_instance(u"NONE", u"impl"), nullptr);
  EXPECT_EQ(qzd::itf_alloc_instance(u"TEST", u"none"), nullptr);
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"impl"), -1);  // busy
  EXPECT_EQ(qzd::itf_undeclare(u"TEST"), -1);                 // has an implementation

  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &a), 1);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &a), -1);
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &b), 0);
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &b), -1);
  listed.clear();
  qzd::itf_for_each_instance(u"TEST", [](void* instance, void* context) {
    static_cast<std::vector<void*>*>(context)->push_back(instance);
  }, &listed);
  EXPECT_TRUE(listed.empty());

  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"impl"), 0);
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"impl"), -1);
  EXPECT_EQ(qzd::itf_undeclare(u"TEST"), 0);
}

TEST_F(Registry, CreateAndDestroyRunConstructorAndDestructor) {
  ASSERT_EQ(qzd::itf_declare(u"TEST", kSize), 0);
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"impl", nullptr, kSize, construct, destruct), 0);
  void* instance = qzd::itf_create_instance(u"TEST", u"impl");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(static_cast<Instance*>(instance)->constructed, 1);
  g_destroyed = 0;
  EXPECT_EQ(qzd::itf_destroy_instance(u"TEST", u"impl", &instance), 0);
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(instance, nullptr);
}

TEST_F(Registry, DamagedGuardsAreReportedAndTheMemoryStillFreed) {
  ASSERT_EQ(qzd::itf_declare(u"TEST", kSize), 0);
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"impl", nullptr, kSize, nullptr, nullptr), 0);
  void* instance = qzd::itf_alloc_instance(u"TEST", u"impl");
  static_cast<char*>(instance)[kSize] = 'X';  // one byte past the instance
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &instance), 0);
  EXPECT_EQ(instance, nullptr);
}

TEST(RegistryLifetime, NothingWorksWithoutTheRegistry) {
  EXPECT_EQ(qzd::itf_declare(u"TEST", 8), -1);
  EXPECT_EQ(qzd::itf_alloc_instance(u"TEST", u"impl"), nullptr);
  void* nothing = nullptr;
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &nothing), -1);
  // Shutting down with interfaces still declared drops them.
  ASSERT_EQ(qzd::itf_registry_startup(), 0);
  ASSERT_EQ(qzd::itf_declare(u"TEST", 8), 0);
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"impl", nullptr, 8, nullptr, nullptr), 0);
  qzd::itf_registry_shutdown();
  EXPECT_EQ(qzd::itf_undeclare(u"TEST"), -1);
}

}  // namespace
