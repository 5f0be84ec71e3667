#include "standin/engine/deliberate_crash.h"

// A frame of its own: no inlining, cloning or other interprocedural change.
#if defined(_MSC_VER)
#define STANDIN_OWN_FRAME __declspec(noinline)
#elif defined(__clang__)
#define STANDIN_OWN_FRAME __attribute__((noinline))
#else
#define STANDIN_OWN_FRAME __attribute__((noipa))
#endif

namespace standin {
namespace {

// Read through volatile, so the compiler cannot see that it is null.
int* volatile g_nowhere = nullptr;
volatile int g_depth = 0;

}  // namespace

// Each step uses its callee's result, so no call is a tail call.
STANDIN_OWN_FRAME int CrashStepTwo(int value) {
  *g_nowhere = value;  // the access violation
  return value;
}

STANDIN_OWN_FRAME int CrashStepOne(int value) {
  const int result = CrashStepTwo(value + 1);
  g_depth = result;
  return result;
}

STANDIN_OWN_FRAME void CrashInEngine() { g_depth = CrashStepOne(g_depth + 1); }

}  // namespace standin
