/*
 * Checks temporary directories and the file helpers against the real file system. The directory
 * tests cover naming, privacy, removal and TMPDIR; the file tests build their scratch space with
 * the same temp_dir_create and remove it at the end. The helpers return an error code, so
 * EXPECT_FALSE on a call means that it succeeded.
 */
#include "tempdir/tempdir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/fs.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, NameHoldsDecimalPidAndLowerHexNanos) {
  // The hexadecimal part has no 0x and no padding, so zero becomes a single digit.
  EXPECT_EQ(temp_dir_name("kest-ls", 1234, 0xabcdef12ull), "kest-ls-1234-abcdef12");
  EXPECT_EQ(temp_dir_name("kest-verify", 7, 0), "kest-verify-7-0");
}

TEST(TempDir, CreatedPrivateAndDistinctThenRemoved) {
  auto a = temp_dir_create("kest-test");
  auto b = temp_dir_create("kest-test");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(a->filename().string().starts_with("kest-test-" + std::to_string(::getpid()) + "-"));
  struct stat st;
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: all for the owner, none for
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ofstream(*a / "f") << "x";
  fs::create_directories(*a / "d" / "e");
  temp_dir_remove(*a);
  temp_dir_remove(*b);
  EXPECT_FALSE(fs::exists(*a));
  temp_dir_remove(*a);  // already gone: nothing happens
}

TEST(TempDir, HonoursTmpdirAndFailsAsIo) {
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards `old` only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  // Worked out before TMPDIR changes, since temp_directory_path reads that variable too.
  const auto base = fs::temp_directory_path() / ("kest-tmpdir-" + std::to_string(::getpid()));
  fs::create_directories(base);
  ::setenv("TMPDIR", base.c_str(), 1);
  auto made = temp_dir_create("kest-x");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->parent_path(), base);
  ::setenv("TMPDIR", (base / "missing").c_str(), 1);
  // The directory named by TMPDIR does not exist, and the call must report that instead of
  // creating it.
  auto failed = temp_dir_create("kest-x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::E_IO);
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  fs::remove_all(base);
}

TEST(PlatformFs, ExclusiveCreateAndReplaceKeepMode) {
  auto dir = temp_dir_create("kest-fs");
  ASSERT_TRUE(dir);
  const auto f = *dir / "a.txt";
  EXPECT_FALSE(write_file_exclusive(f, "one"));
  EXPECT_EQ(write_file_exclusive(f, "two"), std::errc::file_exists);
  ::chmod(f.c_str(), 0640);
  // The mode was just set to 0640, so a replacement that took a fresh file's default mode could be
  // told apart below.
  EXPECT_FALSE(replace_file(f, "three"));
  std::ifstream in(f);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(s, "three");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator{}), 1);  // no temporary left
  EXPECT_FALSE(create_private_dirs(*dir / "x" / "y"));
  EXPECT_TRUE(fs::is_directory(*dir / "x" / "y"));
  // `f` is a regular file, so no directory can be made beneath it.
  EXPECT_EQ(create_private_dirs(f / "sub"), std::errc::not_a_directory);
  temp_dir_remove(*dir);
}

TEST(PlatformFs, ReplaceKeepsALinkAndIgnoresAStaleSibling) {
  auto dir = temp_dir_create("kest-fs");
  ASSERT_TRUE(dir);
  const auto real = *dir / "real.toml";
  const auto link = *dir / "Cargo.toml";
  std::ofstream(real) << "old";
  // The target is relative and is resolved from the link's own directory.
  fs::create_symlink("real.toml", link);
  // A leftover with this process's id in its name must not make the replacement fail.
  std::ofstream(real.string() + ".kest-tmp-" + std::to_string(::getpid()) + "-0") << "stale";
  EXPECT_FALSE(replace_file(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  std::ifstream in(real);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new");
  temp_dir_remove(*dir);
}

}  // namespace
}  // namespace kest
