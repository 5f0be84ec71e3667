// CleanupNotifierList: actions run once in address order, owners move
// between notifiers, and the owner index follows the notifiers' lives.
#include "async/cleanup_notifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace firebase {
namespace {

// A cleanup action receives nothing but the object pointer, so this global is its route to the
// running fixture's cleaned_ vector; it is null between tests.
std::vector<void*>* g_cleaned = nullptr;

void RecordCleanup(void* object) { g_cleaned->push_back(object); }

class CleanupNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override { g_cleaned = &cleaned_; }
  void TearDown() override { g_cleaned = nullptr; }
  std::vector<void*> cleaned_;
  // The addresses serve as keys. Elements of one array have a defined order, objects_[0] lowest,
  // which gives the ordering test a fixed expectation.
  int objects_[3] = {0, 0, 0};
};

TEST_F(CleanupNotifierTest, RunsEachActionOnceInAddressOrder) {
  CleanupNotifierList notifier;
  // Registered as 2, 0, 1, so that neither this order nor its reverse can pass for the expected 0,
  // 1, 2.
  notifier.RegisterCleanup(&objects_[2], RecordCleanup);
  notifier.RegisterCleanup(&objects_[0], RecordCleanup);
  notifier.RegisterCleanup(&objects_[1], RecordCleanup);
  notifier.RunAllCleanups();
  EXPECT_EQ(cleaned_,
            (std::vector<void*>{&objects_[0], &objects_[1], &objects_[2]}));
  EXPECT_TRUE(notifier.cleaned_up());
  // A second pass must find nothing left: the size stays 3 rather than growing to 6.
  notifier.RunAllCleanups();
  EXPECT_EQ(cleaned_.size(), 3u);
}

TEST_F(CleanupNotifierTest, DestructionRunsOutstandingActionsOnly) {
  {
    CleanupNotifierList notifier;
    notifier.RegisterCleanup(&objects_[0], RecordCleanup);
    notifier.RegisterCleanup(&objects_[1], RecordCleanup);
    notifier.UnregisterCleanup(&objects_[1]);
  }
  EXPECT_EQ(cleaned_, std::vector<void*>{&objects_[0]});
  // Counting restarts here, so a second entry below could come only from the destructor repeating
  // the explicit pass.
  cleaned_.clear();
  {
    CleanupNotifierList notifier;
    notifier.RegisterCleanup(&objects_[0], RecordCleanup);
    notifier.RunAllCleanups();
  }
  EXPECT_EQ(cleaned_.size(), 1u) << "destruction ran the cleanups again";
}

CleanupNotifierList* g_notifier = nullptr;
void* g_victim = nullptr;
// Withdraws g_victim's action while the notifier is in the middle of its own pass, so g_notifier
// and g_victim must be set before it runs.
void CleanupThatUnregistersAnother(void* object) {
  g_cleaned->push_back(object);
  g_notifier->UnregisterCleanup(g_victim);
}

TEST_F(CleanupNotifierTest, ActionMayUnregisterOtherObjectsOnSameThread) {
  CleanupNotifierList notifier;
  g_notifier = &notifier;
  // The victim needs a higher address than objects_[0]: its action is then still waiting when the
  // first one withdraws it.
  g_victim = &objects_[2];
  notifier.RegisterCleanup(&objects_[0], CleanupThatUnregistersAnother);
  notifier.RegisterCleanup(&objects_[2], RecordCleanup);
  notifier.RunAllCleanups();
  EXPECT_EQ(cleaned_, std::vector<void*>{&objects_[0]});
  // The notifier is a local, so the global must not keep its address past this test.
  g_notifier = nullptr;
}

TEST_F(CleanupNotifierTest, RegisteringAgainReplacesTheAction) {
  CleanupNotifierList notifier;
  notifier.RegisterCleanup(&objects_[0], CleanupThatUnregistersAnother);
  // Same object as above, so keeping both registrations would record objects_[0] twice.
  notifier.RegisterCleanup(&objects_[0], RecordCleanup);
  notifier.RunAllCleanups();
  EXPECT_EQ(cleaned_, std::vector<void*>{&objects_[0]});
}

TEST_F(CleanupNotifierTest, AddingAnOwnerFiledElsewhereMovesIt) {
  int owner = 0;
  // Held on the heap so that the test can end it while second is still alive.
  auto first = std::make_unique<CleanupNotifierList>();
  CleanupNotifierList second;
  first->AddOwner(&owner);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owner), first.get());
  // No RemoveOwner comes first; AddOwner alone has to take the owner away from the other notifier.
  second.AddOwner(&owner);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owner), &second);
  first.reset();  // must not withdraw the moved owner
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owner), &second);
  second.RemoveOwner(&owner);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owner), nullptr);
}

TEST_F(CleanupNotifierTest, RemoveOwnerIgnoresOwnersOfOtherNotifiers) {
  int owner = 0;
  CleanupNotifierList holder;
  CleanupNotifierList other;
  holder.AddOwner(&owner);
  other.RemoveOwner(&owner);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owner), &holder);
}

TEST_F(CleanupNotifierTest, OwnersAreWithdrawnWhenTheNotifierEnds) {
  // Left unset because the addresses alone are used as owners and the values are not read.
  int owners[2];
  {
    CleanupNotifierList notifier;
    notifier.AddOwner(&owners[0]);
    notifier.AddOwner(&owners[1]);
    EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owners[1]), &notifier);
  }
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owners[0]), nullptr);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owners[1]), nullptr);
  // The index ended with the last notifier; the next one makes a new one.
  CleanupNotifierList next;
  next.AddOwner(&owners[0]);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owners[0]), &next);
}

// Regression: a notifier without owners ending first used to take the index
// away from a live notifier, whose next AddOwner then had no index.
TEST_F(CleanupNotifierTest, IndexOutlivesNotifiersWithoutOwners) {
  int owner = 0;
  // Made before short_lived, so a live notifier exists at the moment the one without owners ends.
  CleanupNotifierList survivor;
  { CleanupNotifierList short_lived; }
  survivor.AddOwner(&owner);
  EXPECT_EQ(CleanupNotifierList::FindNotifierForOwner(&owner), &survivor);
}

}  // namespace
}  // namespace firebase
