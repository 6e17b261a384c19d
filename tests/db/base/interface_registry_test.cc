// test-label: engine catalog
#include "db/base/interface_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/base/engine_services.h"
#include "db/base/hash_table.h"

namespace {

// A prototype record: a pointer to the implementation's object and a word.
struct Record {
  int* object;
  int64_t word;
};
// Instances are plain blocks of this many bytes. The registry checks the size given by the caller
// against the declared one.
constexpr int32_t kSize = sizeof(Record);

// Counts the copies made. The count is also stored in each new object, so a prototype can be
// recognised by its number.
int g_made = 0;
int g_destroyed = 0;
void make_copy(void* target, const void* prototype) {
  auto* record = static_cast<Record*>(target);
  *record = *static_cast<const Record*>(prototype);
  // Replaces the pointer just copied with an object of its own. Without this, copies would share
  // the class's object and destroy_copy would delete it more than once.
  record->object = new int(++g_made);
}
// Frees just what make_copy allocated. The record itself is not deleted here, since its storage
// belongs to the caller.
void destroy_copy(void* prototype) {
  delete static_cast<Record*>(prototype)->object;
  ++g_destroyed;
}

class Registry : public testing::Test {
 protected:
  // Each test gets a fresh registry and zeroed counters, so the same interface name can be
  // declared again and the counts can be checked as absolute numbers.
  void SetUp() override {
    ASSERT_EQ(qzd::itf_registry_startup(), 0);
    g_made = g_destroyed = 0;
  }
  void TearDown() override { qzd::itf_registry_shutdown(); }
};

TEST_F(Registry, DeclareRegisterFillFreeRemove) {
  EXPECT_EQ(qzd::itf_declare(u"TEST", kSize), 0);
  EXPECT_EQ(qzd::itf_declare(u"TEST", kSize), -1);
  EXPECT_TRUE(qzd::itf_is_declared(u"TEST"));
  EXPECT_FALSE(qzd::itf_is_declared(u"NONE"));
  int object = 7;
  const Record prototype{&object, 42};
  // Standard error is captured around calls that are expected to complain, and the capture has to
  // be ended before another one can start.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::itf_instantiate(u"TEST", u"impl", &prototype, kSize + 1, nullptr, nullptr), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Incorrect interface instance size"),
            std::string::npos);
  EXPECT_EQ(qzd::itf_instantiate(u"NONE", u"impl", &prototype, kSize, nullptr, nullptr), -1);
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"impl", &prototype, kSize, nullptr, nullptr), 0);
  EXPECT_EQ(qzd::itf_instantiate(u"TEST", u"impl", &prototype, kSize, nullptr, nullptr), -1);

  void* a = qzd::itf_alloc_instance(u"TEST", u"impl");
  ASSERT_NE(a, nullptr);
  const Record zero{};
  EXPECT_EQ(std::memcmp(a, &zero, sizeof zero), 0);
  // An instance lies between two guards of 8 bytes, each made of 7 characters and a zero. The
  // caller gets the address after the first guard, so that one is found 8 bytes before the
  // instance and the other kSize bytes after its start.
  EXPECT_EQ(std::memcmp(static_cast<char*>(a) - 8, "itfbra[", 8), 0);
  EXPECT_EQ(std::memcmp(static_cast<char*>(a) + kSize, "]itfket", 8), 0);

  // A new implementation is disabled: filling fails and leaves the instance zeroed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::itf_fill_instance(u"TEST", u"impl", a, kSize), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Attempt to use disabled interface implementation:impl"),
            std::string::npos);
  EXPECT_EQ(std::memcmp(a, &zero, sizeof zero), 0);
  ASSERT_EQ(qzd::itf_enable(u"TEST", u"impl"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::itf_fill_instance(u"TEST", u"impl", a, kSize - 1), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(qzd::itf_fill_instance(u"TEST", u"none", a, kSize), -1);
  // Success returns the number of bytes filled in, not 0 as the registering calls do.
  EXPECT_EQ(qzd::itf_fill_instance(u"TEST", u"impl", a, kSize), kSize);
  // Filling copies the record byte for byte, so the instance shares the prototype's object and
  // does not own it.
  EXPECT_EQ(static_cast<Record*>(a)->object, &object);
  EXPECT_EQ(static_cast<Record*>(a)->word, 42);

  void* b = qzd::itf_alloc_instance(u"TEST", u"impl");
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::itf_alloc_instance(u"NONE", u"impl"), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No such interface:NONE"), std::string::npos);
  EXPECT_EQ(qzd::itf_alloc_instance(u"TEST", u"none"), nullptr);

  testing::internal::CaptureStderr();
  // Instances a and b are both still out. An implementation with instances in use can't be
  // removed, and an interface that still has implementations can't be undeclared.
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"impl"), -1);
  EXPECT_EQ(qzd::itf_undeclare(u"TEST"), -1);
  const std::string refusals = testing::internal::GetCapturedStderr();
  EXPECT_NE(refusals.find("Attempt to remove busy interface instance:impl"), std::string::npos);
  EXPECT_NE(refusals.find("Removing interface declaration which is not empty:TEST"),
            std::string::npos);

  // The result is the number of instances still in use, here b alone. The pointer is set to null,
  // so freeing it again is refused and can't release the chunk twice.
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &a), 1);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &a), -1);
  // An unknown implementation: the chunk is still freed, the answer is -1.
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"none", &b), -1);
  EXPECT_EQ(b, nullptr);
  // That chunk's use stays counted on "impl", so it is still busy.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"impl"), -1);
  testing::internal::GetCapturedStderr();
}

TEST_F(Registry, ImplementationsMadeFromAClassOwnTheirPrototype) {
  ASSERT_EQ(qzd::itf_declare(u"TEST", kSize), 0);
  const Record base{nullptr, 5};
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"class", &base, kSize, make_copy, destroy_copy), 0);
  // Registered without a make function, "plain" can't serve as a class, which the attempt to
  // create "three" from it shows below.
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"plain", &base, kSize, nullptr, nullptr), 0);
  EXPECT_EQ(qzd::itf_flags(u"TEST", u"class"), 0);
  ASSERT_EQ(qzd::itf_instantiate_from(u"TEST", u"class", u"one"), 0);
  ASSERT_EQ(qzd::itf_instantiate_from(u"TEST", u"class", u"two"), 0);
  EXPECT_EQ(g_made, 2);
  // An existing name is refused and the prototype made for it destroyed.
  EXPECT_EQ(qzd::itf_instantiate_from(u"TEST", u"class", u"one"), -1);
  EXPECT_EQ(g_destroyed, 0);  // it was never made: the name is checked first
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::itf_instantiate_from(u"TEST", u"plain", u"three"), -1);
  EXPECT_EQ(qzd::itf_instantiate_from(u"TEST", u"missing", u"three"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Incorrect interface instance\n"),
            std::string::npos);
  // The flag marks a prototype that the registry made itself and has to destroy. "class" was
  // registered directly and has flags 0.
  EXPECT_EQ(qzd::itf_flags(u"TEST", u"one"), qzd::kItfDestroyPrototype);

  // The walk sees every implementation with a copy of its prototype, in name order.
  struct Seen {
    std::vector<std::u16string> names;
    std::vector<int> objects;
  } seen;
  qzd::itf_for_each_instance(
      u"TEST",
      [](const char16_t* name, const void* prototype, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->names.push_back(name);
        const int* object = static_cast<const Record*>(prototype)->object;
        // The class and "plain" have a null object, recorded as 0. The others show their creation
        // number, which gives 0, 1, 0, 2 in name order.
        s->objects.push_back(object ? *object : 0);
      },
      &seen);
  EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"class", u"one", u"plain", u"two"}));
  EXPECT_EQ(seen.objects, (std::vector<int>{0, 1, 0, 2}));

  ASSERT_EQ(qzd::itf_set_param(u"TEST", u"one", u"path", u"$null$"), 0);
  const qzd::name_text_map_t* params = qzd::itf_params(u"TEST", u"one");
  ASSERT_NE(params, nullptr);
  // The parameter text is stored as given, with no special treatment of "$null$" at this level.
  EXPECT_EQ(std::u16string(params->get(u"path")), u"$null$");
  EXPECT_EQ(qzd::itf_params(u"TEST", u"none"), nullptr);

  // Removing an implementation made from a class runs destroy_copy on its prototype, so the count
  // reaches 2 after both are gone.
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"one"), 0);
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"two"), 0);
  EXPECT_EQ(g_destroyed, 2);
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"class"), 0);
  EXPECT_EQ(g_destroyed, 2);  // the class's own prototype is not one it made
  EXPECT_EQ(qzd::itf_remove_instance(u"TEST", u"plain"), 0);
  // Undeclaring works now because the four implementations have been removed.
  EXPECT_EQ(qzd::itf_undeclare(u"TEST"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::itf_undeclare(u"TEST"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Attempt to undeclare unexistant interface:TEST"),
            std::string::npos);
}

// An overwritten guard ends the process with exit code 1 and the message on standard error,
// whichever guard it was; the registry is never left to run past it.
TEST_F(Registry, AnOverwrittenGuardEndsTheProcess) {
  // In this style the child process runs the test again from its start, including SetUp, and does
  // not continue from a copy of the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(qzd::itf_declare(u"TEST", kSize), 0);
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"impl", nullptr, kSize, nullptr, nullptr), 0);
  // The offsets hit the last and first byte of the front guard, then the first and last byte of
  // the back guard, so a check that covers only part of a guard would fail.
  for (int offset : {-1, -8, kSize, kSize + 7}) {
    SCOPED_TRACE(offset);
    // The exit codes tell the outcomes apart: 2 means no instance was allocated, 3 that the free
    // returned despite the damage, and 1 is the expected stop.
    EXPECT_EXIT(
        {
          void* instance = qzd::itf_alloc_instance(u"TEST", u"impl");
          if (!instance) std::_Exit(2);
          static_cast<char*>(instance)[offset] ^= 0x20;
          qzd::itf_free_instance(u"TEST", u"impl", &instance);
          std::_Exit(3);  // not reached: a damaged guard never returns
        },
        testing::ExitedWithCode(1), "Corrupted interface chunk");
  }
  // Intact guards free as usual, here in the parent.
  void* instance = qzd::itf_alloc_instance(u"TEST", u"impl");
  ASSERT_NE(instance, nullptr);
  // The damaged instances existed in child processes only, so this one is the sole instance
  // counted here and freeing it leaves 0.
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &instance), 0);
  EXPECT_EQ(instance, nullptr);
}

// Uses no fixture, since SetUp would start the registry and these first calls have to run without
// one.
TEST(RegistryLifetime, NothingWorksWithoutTheRegistry) {
  EXPECT_EQ(qzd::itf_declare(u"TEST", 8), -1);
  EXPECT_EQ(qzd::itf_alloc_instance(u"TEST", u"impl"), nullptr);
  void* nothing = nullptr;
  EXPECT_EQ(qzd::itf_free_instance(u"TEST", u"impl", &nothing), -1);
  // Shutting down with interfaces still declared drops them.
  ASSERT_EQ(qzd::itf_registry_startup(), 0);
  ASSERT_EQ(qzd::itf_declare(u"TEST", 8), 0);
  ASSERT_EQ(qzd::itf_instantiate(u"TEST", u"impl", nullptr, 8, nullptr, nullptr), 0);
  testing::internal::CaptureStderr();
  // Shutdown reports what is left but still drops it, so the undeclare that follows fails for want
  // of a registry.
  qzd::itf_registry_shutdown();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Interfaces map is not empty"),
            std::string::npos);
  EXPECT_EQ(qzd::itf_undeclare(u"TEST"), -1);
}

void resource_a() {}
void resource_b() {}

TEST(ResourceRegistry, RegisterLookUpUnregister) {
  // Other code in the program may have registered resources already, so the counts are compared
  // with this starting value.
  const int32_t before = qzd::resource_count();
  ASSERT_EQ(qzd::resource_register(u"test.a", resource_a), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::resource_register(u"test.a", resource_b), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Resource is already registered: test.a"),
            std::string::npos);
  // The refused second registration did not replace the first function.
  EXPECT_EQ(qzd::resource_lookup(u"test.a"), resource_a);
  EXPECT_EQ(qzd::resource_lookup(u"test.b"), nullptr);
  EXPECT_EQ(qzd::resource_count(), before + 1);
  EXPECT_EQ(qzd::resource_unregister(u"test.a"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(qzd::resource_unregister(u"test.a"), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Resource is not registered: test.a"),
            std::string::npos);
  EXPECT_EQ(qzd::resource_count(), before);
}

}  // namespace
