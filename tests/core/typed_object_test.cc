// test-label: persist
#include "core/typed_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using Pexlor::System::StreamSerialize;

// The expected ids are written out as plain numbers, so renumbering a constant by accident fails
// here.
TEST(TypeIds, CoreFrameworkTable) {
  const struct {
    int32_t id;
    int32_t expected;
  } table[] = {
      {type_ids::kArchive, 1000},        {type_ids::kStreamSerialize, 1002},
      {type_ids::kNumberFormat, 1003},   {type_ids::kDecimalFormat, 1004},
      {type_ids::kAngleFormat, 1005},    {type_ids::kCurrencyFormat, 1006},
      {type_ids::kFractionFormat, 1007}, {type_ids::kPercentFormat, 1008},
      {type_ids::kScientificFormat, 1009}, {type_ids::kScaledUnitFormat, 1010},
      {type_ids::kPropertyHolder, 1011},
  };
  for (const auto& row : table) EXPECT_EQ(row.id, row.expected);
}

// Every id of the core table, the unused 1001, and ids of no class at all.
const int32_t kProbeIds[] = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011,
                             0,    -1,   5001, 3000, 8000, 11001};

// A persistent class that keeps the interface's answers.
class PlainPersistent : public StreamSerialize {
 public:
  // Empty bodies make the class concrete. It overrides neither TypeId nor QueryType, so the
  // answers tested come from the base.
  void Write(Archive&) override {}
  void Read(Archive&) override {}
};

TEST(TypedObject, PersistentClassWithoutItsOwnPairAnswers1002Only) {
  PlainPersistent object;
  TypedObject* base = &object;
  EXPECT_EQ(base->TypeId(), 1002);
  for (int32_t id : kProbeIds) {
    // QueryType hands out a void*, which the caller casts to the type it asked for. The expected
    // address must therefore be that of the StreamSerialize part.
    void* expected = id == 1002 ? static_cast<void*>(static_cast<StreamSerialize*>(&object)) : nullptr;
    EXPECT_EQ(base->QueryType(id), expected) << id;
  }
}

// An interface found by id that sits inside its implementer (not at its start).
class Named : public TypedObject {
 public:
  virtual int Number() const = 0;
};

// A workspace-like class: its own id, the persistence interface at its start and `Named`
// embedded behind it.
class Workspace : public StreamSerialize, public Named {
 public:
  static constexpr int32_t kId = 8000;
  static constexpr int32_t kNamedId = 8900;

  // Each answer is cast to the requested type before it becomes a void*. The Named part lies at
  // another address, so returning plain `this` for kNamedId would give the caller a pointer to the
  // wrong part of the object.
  void* QueryType(int32_t id) override {
    if (id == kId) return this;
    if (id == type_ids::kStreamSerialize) return static_cast<StreamSerialize*>(this);
    if (id == kNamedId) return static_cast<Named*>(this);
    return nullptr;
  }
  // This one override answers for both bases, so the id is the same whichever part is asked.
  int32_t TypeId() const override { return kId; }
  void Write(Archive&) override {}
  void Read(Archive&) override {}
  int Number() const override { return 42; }
};

TEST(TypedObject, EachInterfaceGivesItsOwnPart) {
  Workspace workspace;
  // The object contains a TypedObject through each base, so a direct conversion would be
  // ambiguous; the cast picks the one inside StreamSerialize.
  TypedObject* base = static_cast<StreamSerialize*>(&workspace);
  EXPECT_EQ(base->TypeId(), 8000);
  EXPECT_EQ(query_type<Workspace>(base, 8000), &workspace);
  EXPECT_EQ(query_type<StreamSerialize>(base, 1002), static_cast<StreamSerialize*>(&workspace));
  Named* named = query_type<Named>(base, Workspace::kNamedId);
  ASSERT_NE(named, nullptr);
  EXPECT_NE(static_cast<void*>(named), static_cast<void*>(&workspace));  // a different part
  EXPECT_EQ(named->Number(), 42);
  // Asked through the embedded part, the same object gives the same answers.
  EXPECT_EQ(query_type<Workspace>(named, 8000), &workspace);
  // The two ids the class does answer are left out; the others in the list must give null instead
  // of some unrelated address.
  for (int32_t id : kProbeIds) {
    if (id != 1002 && id != 8000) {
      EXPECT_EQ(base->QueryType(id), nullptr) << id;
    }
  }
  // A null object is accepted and gives null, so callers can pass on a failed lookup unchecked.
  EXPECT_EQ(query_type<Workspace>(nullptr, 8000), nullptr);
}

TEST(ObjectFactoryRegistry, UnknownIdsGiveNull) {
  EXPECT_EQ(ObjectFactoryRegistry::Create(5001), nullptr);
  EXPECT_EQ(ObjectFactoryRegistry::Create(0), nullptr);
  // 1002 is an id that objects answer to, but with no creator registered for it nothing can be
  // made from it.
  EXPECT_EQ(ObjectFactoryRegistry::Create(1002), nullptr);
}

TypedObject* make_plain() { return new PlainPersistent; }
// A creator that creates a nested object through the registry while its lock is held.
TypedObject* make_workspace_with_nested() {
  // This runs inside the Create call for 777002, on the same thread, so the registry's lock must
  // allow its holder to enter again or this call would hang.
  std::unique_ptr<TypedObject> nested(ObjectFactoryRegistry::Create(777001));
  // Passing the null on makes a failed inner Create visible as a null outer object.
  if (nested == nullptr) return nullptr;
  return static_cast<StreamSerialize*>(new Workspace);
}

TEST(ObjectFactoryRegistry, RegisteredCreatorRunsAndMayNest) {
  ObjectFactoryRegistry::Register(777001, make_plain);
  ObjectFactoryRegistry::Register(777002, make_workspace_with_nested);
  // Create returns a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<TypedObject> plain(ObjectFactoryRegistry::Create(777001));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->TypeId(), 1002);
  std::unique_ptr<TypedObject> outer(ObjectFactoryRegistry::Create(777002));
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->TypeId(), 8000);

  // Registering null takes the creator away. The registry outlives the test, so entries left
  // behind would still be there for later ones.
  ObjectFactoryRegistry::Register(777001, nullptr);
  ObjectFactoryRegistry::Register(777002, nullptr);
  EXPECT_EQ(ObjectFactoryRegistry::Create(777001), nullptr);
  EXPECT_EQ(ObjectFactoryRegistry::Create(777002), nullptr);
}

TEST(NocaseLess, OrdersWithoutCase) {
  using sunvex::str_t;
  // Pairs are tried in both directions because a map treats two keys as equal only when neither is
  // less than the other. Answering true both ways would break the map's ordering.
  const struct {
    const char16_t* a;
    const char16_t* b;
    bool less;
  } cases[] = {
      {u"a", u"B", true},          // ordinal order would put 'B' first
      {u"B", u"a", false},
      {u"abc", u"ABC", false},     // equivalent both ways
      {u"ABC", u"abc", false},
      {u"abc", u"ABD", true},
      {u"ab", u"ABC", true},       // a prefix comes first
      {u"", u"a", true},
      {u"\u043f\u0440\u0438", u"\u041f\u0420\u0418", false},  // Cyrillic, both cases
      {u"\u041f\u0420\u0418", u"\u043f\u0440\u0438", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nocase_less()(str_t(c.a), str_t(c.b)), c.less) << str_t(c.a).narrow();

  std::map<str_t, int, nocase_less> names;
  names[str_t(u"LOGO")] = 1;
  names[str_t(u"ExtType")] = 2;
  // The entry made as "LOGO" is found again and its value goes from 1 to 3; the map keeps the
  // spelling first inserted.
  names[str_t(u"logo")] = 3;  // the same key
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at(str_t(u"Logo")), 3);
  EXPECT_EQ(names.begin()->second, 2);  // "ExtType" < "LOGO"
}

// Whether another thread can enter `section` now.
bool free_for_others(platform::CriticalSection& section) {
  bool entered = false;
  // The attempt is made on a second thread, since the thread that holds the section cannot tell
  // whether others are shut out. That thread also unlocks what it locked, and the join ends it
  // before `entered` is read.
  std::thread([&] {
    entered = section.try_lock();
    if (entered) section.unlock();
  }).join();
  return entered;
}

TEST(LockGuard, LeavesTheSectionWhenAnExceptionPasses) {
  platform::CriticalSection section;
  try {
    // The section is entered by hand first: the guard takes over a lock already held and only
    // leaves it. If the guard entered once more itself, its single unlock would not free the
    // section.
    section.lock();
    LockGuard guard(&section);
    EXPECT_FALSE(free_for_others(section));
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(free_for_others(section));
}

// Only EBADF means the descriptor is closed; any other failure counts as open. errno is looked at
// only after fcntl has returned -1.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(HandleGuard, ClosesItsDescriptorUnlessReleased) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    HandleGuard read_end(fds[0]);
    HandleGuard write_end(fds[1]);
    // The move leaves -1 in the source, so at the end of the block only `moved` closes the read
    // end and it is not closed twice.
    HandleGuard moved(std::move(read_end));
    EXPECT_EQ(read_end.get(), -1);
    EXPECT_EQ(moved.get(), fds[0]);
    // release gives the descriptor back to the caller and empties the guard, so the write end is
    // still open after the block.
    EXPECT_EQ(write_end.release(), fds[1]);
    EXPECT_FALSE(write_end);
  }
  EXPECT_FALSE(is_open(fds[0]));
  EXPECT_TRUE(is_open(fds[1]));
  // Takes the released write end back. reset closes it at once, while the guard is still alive, so
  // the test leaves no descriptor open.
  HandleGuard later(fds[1]);
  later.reset();
  EXPECT_FALSE(is_open(fds[1]));
}

}  // namespace
