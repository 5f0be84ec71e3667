// The stack guard that stack_guard_win.c gives every binary of the mingw-w64
// build: seeded per process before the program's own constructors, and a
// failed check (a smashed frame, a checked copy past its destination) ends
// the process at once with STATUS_STACK_BUFFER_OVERRUN.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" void* __stack_chk_guard;
extern "C" void* __memcpy_chk(void* destination, const void* source,
                              size_t count, size_t destination_size);

namespace {

constexpr int kStackBufferOverrun = static_cast<int>(0xC0000409);
constexpr char kParentGuardVariable[] = "ORVELLA_TEST_PARENT_STACK_GUARD";

uintptr_t Guard() { return reinterpret_cast<uintptr_t>(__stack_chk_guard); }

// What a constructor of the program sees: the guard is seeded before.
const uintptr_t guard_seen_by_a_constructor = Guard();

// Writes |count| bytes into a local array of 16. The count stays in a
// register: the writes past the array reach the guard and the return
// address, not the loop's own bound.
__attribute__((noinline)) void FillLocalArray(size_t count) {
  char array[16];
  volatile char* bytes = array;
  for (size_t i = 0; i < count; ++i) bytes[i] = 'x';
}

// Counts the compiler cannot see through.
volatile size_t array_size = 16;
volatile size_t overrun_size = 64;

// Exits 0 when this process's guard differs from the one the parent left in
// the environment, 3 when it is the same.
[[noreturn]] void ExitComparingWithParentGuard() {
  const char* parent = std::getenv(kParentGuardVariable);
  const bool same = parent != nullptr && std::stoull(parent) == Guard();
  std::exit(same ? 3 : 0);
}

TEST(StackGuardTest, IsSeededBeforeTheProgramsConstructors) {
  EXPECT_NE(guard_seen_by_a_constructor, 0u);
  EXPECT_EQ(guard_seen_by_a_constructor, Guard());
}

TEST(StackGuardTest, DiffersBetweenProcesses) {
  // The death test's child runs this body again up to the statement: it
  // finds the variable set and keeps the parent's value.
  if (std::getenv(kParentGuardVariable) == nullptr) {
    ASSERT_EQ(_putenv_s(kParentGuardVariable, std::to_string(Guard()).c_str()),
              0);
  }
  EXPECT_EXIT(ExitComparingWithParentGuard(), testing::ExitedWithCode(0), "");
  _putenv_s(kParentGuardVariable, "");
}

TEST(StackGuardTest, FrameWithinItsBoundsReturns) {
  FillLocalArray(array_size);
  SUCCEED();
}

TEST(StackGuardTest, SmashedFrameEndsTheProcessAtOnce) {
  // Without the check the function would return through an overwritten
  // address and fail with an access violation instead.
  EXPECT_EXIT(
      {
        FillLocalArray(overrun_size);
        std::exit(0);
      },
      testing::ExitedWithCode(kStackBufferOverrun), "");
}

TEST(StackGuardTest, CheckedCopyPastItsDestinationEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        char source[32] = {};
        char destination[16];
        __memcpy_chk(destination, source, sizeof(source), sizeof(destination));
        std::exit(0);
      },
      testing::ExitedWithCode(kStackBufferOverrun), "");
}

}  // namespace
