// The exclusive folder lock under the project's lock: one holder at a time,
// also within one process, free again once released or moved away from, and
// nothing written for it.

#include "platform/folder_lock.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

TEST(FolderLock, OneHolderAtATime) {
  test::Sandbox box;
  const fs::path folder = box.root() / "project";
  fs::create_directories(folder);
  FolderLock first;
  ASSERT_FALSE(folder_lock_try(folder, first));
  EXPECT_TRUE(first.held());

  FolderLock second;
  EXPECT_EQ(folder_lock_try(folder, second), std::errc::resource_unavailable_try_again);
  EXPECT_FALSE(second.held());
  // Another name of the same folder is the same folder.
  EXPECT_EQ(folder_lock_try(folder / "." / "", second), std::errc::resource_unavailable_try_again);
  // Another folder is free.
  fs::create_directories(box.root() / "other");
  FolderLock other;
  EXPECT_FALSE(folder_lock_try(box.root() / "other", other));

  FolderLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  EXPECT_EQ(folder_lock_try(folder, second), std::errc::resource_unavailable_try_again);
  moved.release();
  ASSERT_FALSE(folder_lock_try(folder, second));
  EXPECT_TRUE(second.held());
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(folder_lock_try(box.root() / "missing", other));
}

}  // namespace
}  // namespace kest
