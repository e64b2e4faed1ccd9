// prop_test.cpp -- VProp holders: identities, construction, copy-on-write, locking, structures.
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <typeindex>
#include <vector>

#include "VornProps.h"
#include "vorn_test.h"

// The library never defines it; a test may.
class VPropInfo {
 public:
  // new VPropInfo() in the tests below needs a complete type. tag itself is never read.
  int tag = 0;
};

namespace {

using cd = std::complex<double>;

/// True when a and b point at one holder.
bool shares(const VProp& a, const VProp& b) { return !a.empty() && a.value_ptr() == b.value_ptr(); }

template <class T>
struct Tag {
  using type = T;
};

// actual comes from vorn_dt_get_id, expected is the code the test requires, and name is the type
// spelled out for failure messages.
struct IdentityCase {
  int actual;
  int expected;
  const char* name;
};

// #T turns the type into text for the message. The code is cast to int because array codes set the
// top bit.
#define VORN_ID(T, code) \
  IdentityCase { vorn_dt_get_id<T>(), static_cast<int>(code), #T }

// Element types take single bits from 1 to 0x20000. Complex adds 0x40000000 to the element code,
// arrays add 0x80000000, and an array of complex has both bits. std::complex<bool> still gets an
// id here.
TEST(PropIdentity, EveryTypeHasItsCode) {
  const IdentityCase cases[] = {
      VORN_ID(unsigned char, 1),
      VORN_ID(char, 2),
      VORN_ID(unsigned short, 4),
      VORN_ID(short, 8),
      VORN_ID(unsigned int, 16),
      VORN_ID(int, 32),
      VORN_ID(float, 64),
      VORN_ID(double, 128),
      VORN_ID(_s_vorn_RGB, 1024),
      VORN_ID(unsigned long long, 4096),
      VORN_ID(long long, 8192),
      VORN_ID(VProp, 16384),
      VORN_ID(VPropstruct, 32768),
      VORN_ID(bool, 0x10000),
      VORN_ID(VPropstring, 0x20000),
      VORN_ID(std::complex<unsigned char>, 0x40000001),
      VORN_ID(std::complex<long long>, 0x40002000),
      VORN_ID(std::complex<bool>, 0x40010000),
      VORN_ID(VProparray<VPropstruct>, 0x80008000u),
      VORN_ID(VProparray<VProp>, 0x80004000u),
      VORN_ID(VProparray<VPropstring>, 0x80020000u),
      VORN_ID(VProparray<bool>, 0x80010000u),
      VORN_ID(VProparray<char>, 0x80000002u),
      VORN_ID(VProparray<cd>, 0xC0000080u),
      VORN_ID(VProparray<_s_vorn_RGB>, 0x80000400u),
  };
  for (const IdentityCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // vorn_dt_get_id is usable in a constant expression.
  static_assert(vorn_dt_get_id<VProparray<double>>() == static_cast<int>(0x80000080u), "compile-time");
}

/// A value built from T holds a T with T's identity; also through typed assignment.
template <class T>
void expect_holds(const T& value, int code) {
  const VProp v(value);
  EXPECT_EQ(v.get_id(), code) << typeid(T).name();
  EXPECT_EQ(std::type_index(v.type()), std::type_index(typeid(T)));
  VProp assigned;
  assigned = value;
  EXPECT_EQ(assigned.get_id(), code);
}

TEST(PropValue, EveryHeldTypeReportsItsCode) {
  expect_holds<unsigned char>(1, 1);
  expect_holds<char>('a', 2);
  expect_holds<unsigned short>(1, 4);
  expect_holds<short>(1, 8);
  expect_holds<unsigned int>(1, 16);
  expect_holds<int>(5, 32);
  expect_holds<float>(5.0f, 64);
  expect_holds<double>(5.0, 128);
  expect_holds<_s_vorn_RGB>(_s_vorn_RGB(1, 2, 3), 1024);
  expect_holds<unsigned long long>(1, 4096);
  expect_holds<long long>(1, 8192);
  expect_holds<bool>(true, 0x10000);
  expect_holds(std::complex<unsigned char>(1, 2), 0x40000001);
  expect_holds(std::complex<char>(1, 2), 0x40000002);
  expect_holds(std::complex<unsigned short>(1, 2), 0x40000004);
  expect_holds(std::complex<short>(1, 2), 0x40000008);
  expect_holds(std::complex<unsigned int>(1, 2), 0x40000010);
  expect_holds(std::complex<int>(1, 2), 0x40000020);
  expect_holds(std::complex<float>(1, 2), 0x40000040);
  expect_holds(cd(1, 2), 0x40000080);
  expect_holds(std::complex<unsigned long long>(1, 2), 0x40001000);
  expect_holds(std::complex<long long>(1, 2), 0x40002000);
  expect_holds(VPropstring(L"x"), 0x20000);
  expect_holds(VPropstruct(), 0x8000);
  expect_holds(VProparray<char>(), static_cast<int>(0x80000002u));
  expect_holds(VProparray<unsigned long long>(), static_cast<int>(0x80001000u));
  expect_holds(VProparray<bool>(), static_cast<int>(0x80010000u));
  expect_holds(VProparray<std::complex<short>>(), static_cast<int>(0xC0000008u));
  expect_holds(VProparray<VPropstring>(), static_cast<int>(0x80020000u));
  expect_holds(VProparray<VProp>(), static_cast<int>(0x80004000u));
  expect_holds(VProparray<VPropstruct>(), static_cast<int>(0x80008000u));
  // The array bit is the sign bit of an int, so every array id compares below zero.
  EXPECT_LT(VProp(VProparray<char>()).get_id(), 0) << "array codes are negative ints";
}

// long maps to int64 and both unsigned long and size_t map to uint64. char is stored as int8, code
// 2. Null char and wchar_t pointers produce an empty string value, not an empty value.
TEST(PropValue, ConstructorsPickTheHeldType) {
  struct Case {
    VProp value;
    int code;
    const char* name;
  } const cases[] = {
      {VProp(5), 32, "int literal"},
      {VProp(5.0), 128, "double literal"},
      {VProp(5.0f), 64, "float"},
      {VProp('a'), 2, "char is int8"},
      {VProp(true), 0x10000, "bool"},
      {VProp(5L), 8192, "long stores int64"},
      {VProp(5UL), 4096, "unsigned long stores uint64"},
      {VProp(size_t(5)), 4096, "size_t stores uint64"},
      {VProp(int64_t(5)), 8192, "int64_t stores int64"},
      {VProp("abc"), 0x20000, "narrow literal"},
      {VProp(L"abc"), 0x20000, "wide literal"},
      {VProp(std::string("abc")), 0x20000, "std::string"},
      {VProp(std::wstring(L"abc")), 0x20000, "std::wstring"},
      {VProp(static_cast<const char*>(nullptr)), 0x20000, "null narrow pointer"},
      {VProp(static_cast<const wchar_t*>(nullptr)), 0x20000, "null wide pointer"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.get_id(), c.code) << c.name;
  EXPECT_EQ(VProp("\xC2\xB5").get<VPropstring>(), L"\u00B5")
      << "narrow text is read from the local code page";
  EXPECT_EQ(VProp(5L).get<long long>(), 5);
  EXPECT_TRUE(VProp(static_cast<const char*>(nullptr)).get<VPropstring>().empty());

  // Typed assignment picks the same held type as the matching constructor.
  VProp v;
  v = 7L;
  EXPECT_EQ(v.get_id(), 8192);
  v = 7UL;
  EXPECT_EQ(v.get_id(), 4096);
  v = "text";
  EXPECT_EQ(v.get<VPropstring>(), L"text");
}

// An empty value has id 0 and type void. lock succeeds on it, and own and clear leave it empty
// with a null value_ptr.
TEST(PropValue, EmptyValue) {
  VProp v;
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.get_id(), 0);
  EXPECT_EQ(std::type_index(v.type()), std::type_index(typeid(void)));
  EXPECT_TRUE(v.lock());
  v.own();
  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.value_ptr(), nullptr);
  const VProp copy(v);
  EXPECT_TRUE(copy.empty());
}

// A copy shares the holder, and lock fails while another value shares it. own un-shares b. A
// non-const get<double> on c un-shares before the write, so d keeps 2.0. d is read through a const
// reference so the read itself does not un-share.
TEST(PropValue, CopyOnWrite) {
  VProp a(1.0);
  VProp b(a);
  EXPECT_TRUE(shares(a, b));
  EXPECT_FALSE(a.lock()) << "a shared holder cannot be locked";

  b.own();
  EXPECT_FALSE(shares(a, b));
  EXPECT_TRUE(a.lock()) << "a is the only value on its holder again";

  VProp c(2.0), d(c);
  c.get<double>() = 7.0;
  EXPECT_EQ(c.get<double>(), 7.0);
  EXPECT_EQ(static_cast<const VProp&>(d).get<double>(), 2.0);
  EXPECT_FALSE(shares(c, d));
}

// Copying the value shares the whole element buffer. The write through b's non-const get_array
// clones it, and a is read through const access so it stays unshared.
TEST(PropValue, ArrayCopySharesElementsUntilWritten) {
  VProparray<double> elements(1, 1000);
  elements[3] = 3.0;
  VProp a(elements);
  VProp b(a);
  EXPECT_EQ(a.value_ptr(), b.value_ptr());
  b.get_array<double>()[3] = 4.0;
  EXPECT_EQ(static_cast<const VProp&>(a).get_array<double>()[3], 3.0);
  EXPECT_EQ(static_cast<const VProp&>(b).get_array<double>()[3], 4.0);
}

// lock succeeds only on a sole holder and may repeat. Copy construction and copy assignment from a
// locked value each make a fresh, unlocked clone.
TEST(PropValue, LockedValueIsNeverShared) {
  VProp a(1.0), b(a);
  EXPECT_FALSE(a.lock());
  b.clear();
  EXPECT_TRUE(a.lock());
  EXPECT_TRUE(a.lock()) << "locking twice still succeeds";
  const VProp c(a);
  EXPECT_FALSE(shares(a, c));
  EXPECT_EQ(c.get<double>(), 1.0);
  EXPECT_TRUE(c.lock()) << "the copy's holder is sole and unlocked";

  VProp d;
  d = a;
  EXPECT_FALSE(shares(a, d));

  // Self-assignment of a locked value continues on an unlocked clone.
  const void* before = a.value_ptr();
  const VProp& itself = a;
  a = itself;
  EXPECT_NE(a.value_ptr(), before);
  EXPECT_EQ(a.get<double>(), 1.0);
  VProp e(a);
  EXPECT_TRUE(shares(a, e)) << "the clone is not locked";
}

// Copy construction drops the info and typed assignment keeps it. swap_value exchanges the held
// values but leaves each value its own info, while swap and the free swap exchange the info too.
// init_array and init_struct keep it, and copy assignment drops it, even from the value itself.
TEST(PropValue, InfoTravelsOnlyBySwap) {
  auto p = boost::shared_ptr<VPropInfo>(new VPropInfo());
  VProp a(1.0);
  a.set_info(p);
  EXPECT_EQ(a.get_info(), p);
  EXPECT_FALSE(VProp(a).get_info()) << "a copy has no info";

  a = 7;  // typed assignment keeps the info
  EXPECT_EQ(a.get_info(), p);
  EXPECT_EQ(a.get_id(), 32);

  VProp b(2.0);
  a.swap_value(b);
  EXPECT_EQ(a.get_info(), p);
  EXPECT_EQ(a.get<double>(), 2.0);

  a.swap(b);
  EXPECT_EQ(b.get_info(), p);
  EXPECT_FALSE(a.get_info());

  swap(a, b);
  EXPECT_EQ(a.get_info(), p);

  VProp empty1, empty2;
  empty1.set_info(p);
  empty2.set_info(p);
  empty1.init_array<VPropstring>();
  empty2.init_struct();
  EXPECT_EQ(empty1.get_info(), p) << "initialising keeps the info";
  EXPECT_EQ(empty2.get_info(), p);

  a = VProp(3.0);  // copy assignment drops the info
  EXPECT_FALSE(a.get_info());

  VProp c(1.0);
  c.set_info(p);
  const void* held = c.value_ptr();
  const VProp& same = c;
  c = same;  // self-assignment: same holder, info lost
  EXPECT_EQ(c.value_ptr(), held);
  EXPECT_FALSE(c.get_info());
}

TEST(PropValue, AssignmentFromEmptyClears) {
  VProp a(1.0);
  a = VProp();
  EXPECT_TRUE(a.empty());
}

// After copying, the non-const get_array clones only the cell array. Its elements still share
// holders with the original's, and writing mine[0] un-shares just that element.
TEST(PropValue, ClonedCellArraySharesItsElements) {
  VProp cells;
  cells(0) = 1.0;
  cells(1) = "x";
  VProp copy(cells);
  VProparray<VProp>& mine = copy.get_array<VProp>();  // un-shares one level
  EXPECT_NE(copy.value_ptr(), cells.value_ptr());
  const VProparray<VProp>& theirs = static_cast<const VProp&>(cells).get_array<VProp>();
  EXPECT_TRUE(shares(mine[0], theirs[0]));
  EXPECT_TRUE(shares(mine[1], theirs[1]));
  mine[0] = 2.0;
  EXPECT_EQ(theirs[0].get<double>(), 1.0);
}

// ---------------------------------------------------------------------------
// Structures
// ---------------------------------------------------------------------------

std::vector<std::string> keys_of(const VPropstruct& s) {
  // Keys in stored member order.
  std::vector<std::string> keys;
  for (const auto& member : s) keys.push_back(member.first);
  return keys;
}

// Members keep insertion order, and lookup is case-sensitive. find returns end on a miss, and
// erase of a missing key returns false and keeps the size. Erasing b moves c to index 1 with its
// info intact.
TEST(PropStruct, OrderLookupErase) {
  VPropstruct s;
  s.emplace_back("a", VProp(1));
  s.emplace_back("b", VProp(2));
  s.emplace_back("c", VProp(3));
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(s.has_key("b"));
  EXPECT_FALSE(s.has_key("B"));
  EXPECT_EQ(s.find("c")->second.get<int>(), 3);
  EXPECT_EQ(s.find("nope"), s.end());
  EXPECT_EQ(static_cast<const VPropstruct&>(s).find("nope"), s.cend());

  auto info = boost::shared_ptr<VPropInfo>(new VPropInfo());
  s[2].second.set_info(info);
  EXPECT_FALSE(s.erase("nope"));
  EXPECT_EQ(s.size(), 3u);
  EXPECT_TRUE(s.erase("b"));
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(s[1].second.get<int>(), 3);
  EXPECT_EQ(s[1].second.get_info(), info) << "later members keep their info";
}

// has_key and erase match exact keys only; "a.b" is not resolved as a path.
TEST(PropStruct, HasKeyTakesKeysNotPaths) {
  VPropstruct s;
  s.emplace_back("a", VProp(VPropstruct()));
  s[0].second.get<VPropstruct>().emplace_back("b", VProp(1));
  EXPECT_FALSE(s.has_key("a.b"));
  EXPECT_FALSE(s.erase("a.b"));
}

// Copying a struct copies its member values, which share holders with the originals.
TEST(PropStruct, CopySharesMemberHolders) {
  VPropstruct s;
  s.emplace_back("a", VProp(1.0));
  const VPropstruct copy(s);
  EXPECT_TRUE(shares(copy[0].second, s[0].second));
}

// existing is how many values the vector holds, reserve_extra sets the requested capacity, and
// moves is whether the buffer is expected to change. With size_t(-1), n wraps to capacity - 1.
struct ReserveCase {
  size_t existing;
  size_t reserve_extra;  ///< n = capacity + this (may wrap to below capacity)
  bool moves;
};

TEST(PropReserve, ValuesKeepHoldersInfosAndLocks) {
  // A request below capacity leaves the buffer in place. Even n equal to the current capacity
  // moves to a new buffer of exactly n, as does growth from an empty vector.
  const ReserveCase cases[] = {{3, size_t(-1), false}, {3, 0, true}, {3, 5, true}, {0, 1, true}};
  for (const ReserveCase& c : cases) {
    std::vector<VProp> values;
    values.reserve(c.existing);
    std::vector<VProp> outside;
    auto info = boost::shared_ptr<VPropInfo>(new VPropInfo());
    for (size_t i = 0; i < c.existing; ++i) {
      // Element 0 is locked, the middle and last elements share holders with values outside the
      // vector, and the last one also carries info.
      values.emplace_back(static_cast<double>(i));
      if (i == 0) {
        values[0].lock();
      } else {
        outside.push_back(values[i]);  // shared with a value outside the vector
      }
    }
    if (c.existing) values.back().set_info(info);
    const VProp* buffer = values.data();
    std::vector<const void*> held;
    for (const VProp& v : values) held.push_back(v.value_ptr());

    const size_t n = values.capacity() + c.reserve_extra;
    // The values must be moved, not copied. A copy would clone the locked element, drop the info
    // and break the sharing, and the checks below detect each of these.
    vorn_prop_reserve(values, n);

    EXPECT_EQ(values.data() != buffer, c.moves);
    if (c.moves) {
      EXPECT_EQ(values.capacity(), n);
    }
    ASSERT_EQ(values.size(), c.existing);
    for (size_t i = 0; i < c.existing; ++i) {
      EXPECT_EQ(values[i].value_ptr(), held[i]) << "same holder, nothing cloned";
      EXPECT_EQ(std::as_const(values[i]).get<double>(), static_cast<double>(i));
    }
    for (size_t i = 1; i < c.existing; ++i) EXPECT_TRUE(shares(values[i], outside[i - 1]));
    if (c.existing) {
      EXPECT_EQ(values.back().get_info(), info);
      // A copy of values[0] gets its own holder, which shows the lock survived the move.
      EXPECT_FALSE(shares(VProp(values[0]), values[0])) << "still locked";
    }
  }
}

// The same guarantees hold for struct members: keys, order, info and holder all survive the
// reserve.
TEST(PropReserve, MembersKeepKeysAndInfos) {
  VPropstruct s;
  s.emplace_back("a", VProp(1));
  s.emplace_back("b", VProp(2));
  auto info = boost::shared_ptr<VPropInfo>(new VPropInfo());
  s[1].second.set_info(info);
  const void* held = s[1].second.value_ptr();
  vorn_prop_reserve(s, s.capacity() + 3);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s[1].second.get_info(), info);
  EXPECT_EQ(s[1].second.value_ptr(), held);
}

}  // namespace

// Only held types and text convert to a value, so overload sets of other types stay unambiguous.
static_assert(std::is_convertible<double, VProp>::value, "held type");
static_assert(std::is_convertible<const char*, VProp>::value, "text");
static_assert(std::is_convertible<long, VProp>::value, "long is stored as int64");
static_assert(!std::is_convertible<std::vector<int>, VProp>::value, "not held");
// long double is not a held type, even though float and double are, so it has no conversion.
static_assert(!std::is_convertible<long double, VProp>::value, "not held");
static_assert(!std::is_assignable<VProp&, std::vector<int>>::value, "not held");
