/*
 * Prepares the command prefix that runs a program on a tiny tmpfs. small_disk makes the folders,
 * probes whether the system allows the mounts, and only then fills in the wrapper. The mount
 * vanishes with its namespace, so the script copies the contents out before it exits with the
 * program's own code.
 */
#include "support/small_disk.hpp"

#include "log/log.hpp"
#include "proc/proc.hpp"
#include "support/sh.hpp"

namespace kest::test {

namespace fs = std::filesystem;

namespace {

// $1 the mount point, $2 the folder copied in, $3 where it is copied out,
// $4 "full" or "read_only"; kest and its arguments follow.
constexpr const char* kScript = R"(set -e
mount -t tmpfs -o size=256k kest-small-disk "$1"
cp -a "$2/." "$1/"
cd "$1"
case "$4" in
  full) cat /dev/zero > "$1/.fill" 2>/dev/null || true ;;
  read_only) mount -o remount,ro "$1" ;;
esac
mount_point=$1 after=$3 state=$4
shift 4
set +e
"$@"
code=$?
[ "$state" = full ] && rm -f "$mount_point/.fill"
cp -a "$mount_point/." "$after/"
exit $code
)";

}  // namespace

SmallDisk small_disk(const fs::path& under, const fs::path& from, DiskState state) {
  SmallDisk disk;
  disk.name = state == DiskState::full ? "full" : "read-only";
  fs::create_directories(under / disk.name);
  disk.mount = fs::canonical(under / disk.name);
  disk.after = under / (disk.name + "-after");
  fs::create_directories(disk.after);
  const Logger quiet{"test", "test", std::nullopt};
  // Tries both the mount and the read-only remount; after `sh -c` and its script, the next
  // argument is $0.
  auto probe = proc_run(cmd_new("unshare", {"-rm", "sh", "-c",
                                            "mount -t tmpfs -o size=64k kest-probe \"$0\" && "
                                            "mount -o remount,ro \"$0\"",
                                            disk.mount.string()}),
                        quiet);
  if (!probe || !probe->succeeded()) {
    disk.unavailable = "this system gives no private mount namespace with a tmpfs of its own (`unshare -rm`): " +
                       (probe ? probe->stderr_text : probe.error().message);
    return disk;
  }
  // "small-disk" becomes $0, so the paths start at $1. The last word must match the script's
  // `case`, hence "read_only" and not disk.name's "read-only".
  disk.wrapper = {"unshare", "-rm", "sh", "-c", kScript, "small-disk", disk.mount.string(), from.string(),
                  disk.after.string(), state == DiskState::full ? "full" : "read_only"};
  return disk;
}

}  // namespace kest::test
