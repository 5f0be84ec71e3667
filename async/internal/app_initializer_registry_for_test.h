// Test-only control of the process-wide app initializer registry.
#ifndef ORVELLA_ASYNC_INTERNAL_APP_INITIALIZER_REGISTRY_FOR_TEST_H_
#define ORVELLA_ASYNC_INTERNAL_APP_INITIALIZER_REGISTRY_FOR_TEST_H_

namespace firebase {
namespace internal {

// Returns the registry to its state at process start: no registry at all,
// as before the first registration. The records it held are not touched.
// For tests only, so that each test starts from the same registry whatever
// ran before it; no other thread may use the registry meanwhile.
void ResetAppInitializerRegistryForTesting();

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_ASYNC_INTERNAL_APP_INITIALIZER_REGISTRY_FOR_TEST_H_
