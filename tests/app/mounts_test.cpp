// Which lines of a mount table become roots of the folder tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mounts.h"
#include "tests/common/test_files.h"

namespace pelmora {
namespace {

using Roots = std::vector<std::string>;

// One mount table as text and the folders that tree_roots must return for it, with a label to name
// the case when it fails.
struct Case {
    const char* what;
    // Each line holds source, folder, type, options and two numbers, separated by blanks or tabs;
    // a blank, tab or backslash inside a field is written as a backslash and three octal digits,
    // such as \040 for a blank.
    const char* table;
    // Expected in ascending byte order, so "/" comes first and "/media/anna/CARD" sorts before
    // "/srv/photos".
    Roots roots;
};

// Cases run from plain disks to lines that must be dropped: kernel and service file systems,
// memory file systems even when their source looks like a path, snap images, host:path exports,
// repeated or stacked mounts, and lines with too few fields or a relative folder. Leading blanks,
// tabs and a last line without its break are still read; a loop device holding ext4 and an overlay
// on "/" are kept.
const Case kCases[] = {
    {"real disks, sorted",
     "/dev/sda2 / ext4 rw,relatime 0 0\n"
     "/dev/nvme0n1p3 /home btrfs rw,subvol=/@home 0 0\n"
     "/dev/sda1 /boot/efi vfat rw 0 0\n"
     "/dev/sdb1 /media/anna/CARD exfat rw,nosuid 0 0\n"
     "/dev/mapper/vault /srv/photos xfs rw 0 0\n",
     {"/", "/boot/efi", "/home", "/media/anna/CARD", "/srv/photos"}},
    {"the kernel's and services' file systems",
     "proc /proc proc rw 0 0\n"
     "sysfs /sys sysfs rw 0 0\n"
     "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
     "devpts /dev/pts devpts rw 0 0\n"
     "systemd-1 /proc/sys/fs/binfmt_misc autofs rw 0 0\n"
     "/dev/sda2 / ext4 rw 0 0\n"
     "overlay /var/lib/docker/overlay2/4f1c/merged overlay rw 0 0\n"
     "portal /run/user/1000/doc fuse.portal rw 0 0\n"
     "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n",
     {"/"}},
    {"memory file systems, even when named like a path",
     "udev /dev devtmpfs rw 0 0\n"
     "tmpfs /run tmpfs rw 0 0\n"
     "tmpfs /tmp tmpfs rw 0 0\n"
     "/tmp /mnt/scratch tmpfs rw 0 0\n"
     "none /mnt/ram ramfs rw 0 0\n"
     "/dev/sda2 / ext4 rw 0 0\n",
     {"/"}},
    {"snap images; a disk image on a loop device is a disk",
     "/dev/sda2 / ext4 rw 0 0\n"
     "/dev/loop0 /snap/core22/1380 squashfs ro,nodev 0 0\n"
     "/dev/loop1 /snap/firefox/4033 squashfs ro,nodev 0 0\n"
     "/dev/loop3 /mnt/disk-image ext4 rw 0 0\n"
     "systemd-1 /mnt/auto autofs rw 0 0\n",
     {"/", "/mnt/disk-image"}},
    {"network shares: a named share is a root, a host:path export is not",
     "//nas/photos /mnt/share cifs rw 0 0\n"
     "nas:/export/photos /mnt/nfs nfs4 rw 0 0\n",
     {"/mnt/share"}},
    {"a folder mounted twice, or stacked, once",
     "/dev/sdb1 /media/card vfat rw 0 0\n"
     "/dev/sdb1 /media/card vfat rw 0 0\n"
     "/dev/sdc1 /media/card ext4 rw 0 0\n"
     "/dev/sda2 / ext4 rw 0 0\n"
     "rootfs / rootfs rw 0 0\n",
     {"/", "/media/card"}},
    {"escaped blanks and backslashes",
     "/dev/sdb1 /media/anna/My\\040Photos vfat rw 0 0\n"
     "/dev/sdc1 /media/anna/tab\\011and\\134slash ext4 rw 0 0\n"
     "/dev/disk/by-label/Old\\040Disk /mnt/old\\040disk ext4 rw 0 0\n",
     {"/media/anna/My Photos", "/media/anna/tab\tand\\slash", "/mnt/old disk"}},
    {"a backslash without three octal digits is itself",
     "/dev/sdb1 /media/a\\b vfat rw 0 0\n"
     "/dev/sdc1 /media/c\\04 vfat rw 0 0\n"
     "/dev/sdd1 /media/e\\400 vfat rw 0 0\n",
     {"/media/a\\b", "/media/c\\04", "/media/e\\400"}},
    {"the root folder, whatever holds it",
     "overlay / overlay rw 0 0\n"
     "tmpfs /dev/shm tmpfs rw 0 0\n",
     {"/"}},
    {"short and odd lines; the last line may lack its break",
     "\n"
     "   \n"
     "/dev/sdb1 /media/x\n"
     "/dev/sdc1 media/relative ext4 rw 0 0\n"
     "  /dev/sdd1\t/media/tabbed   ext4 rw 0 0\n"
     "/dev/sde1 /media/last ext4 rw 0 0",
     {"/media/last", "/media/tabbed"}},
    {"an empty table", "", {}},
};

// EXPECT rather than ASSERT, so every case is checked even after one fails, and c.what is added to
// each failure message.
TEST(Mounts, TreeRootsOfATable) {
    for (const Case& c : kCases)
        EXPECT_EQ(tree_roots(parse_mount_table(c.table)), c.roots) << c.what;
}

// parse_mount_table keeps lines that tree_roots later drops, such as the portal line, and decodes
// escapes in the source field as well as the folder.
TEST(Mounts, EntriesKeepTheirFieldsDecoded) {
    const std::vector<MountEntry> entries = parse_mount_table(
        "/dev/disk/by-label/Old\\040Disk /mnt/old\\040disk ext4 rw 0 0\n"
        "portal /run/user/1000/doc fuse.portal rw,nosuid 0 0\n");
    // Stops the test here so the reads of entries[1] below never go past a shorter vector.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "/dev/disk/by-label/Old Disk");
    EXPECT_EQ(entries[0].folder, "/mnt/old disk");
    EXPECT_EQ(entries[0].type, "ext4");
    // The same portal line is dropped from the roots in the second case of kCases, so that
    // filtering happens in tree_roots, not in parsing.
    EXPECT_EQ(entries[1].source, "portal");
    EXPECT_EQ(entries[1].folder, "/run/user/1000/doc");
    EXPECT_EQ(entries[1].type, "fuse.portal");
}

// With a path, read_mount_table returns the file's bytes unchanged, and an empty string for a
// missing file; with no argument it reads the system's own table.
TEST(Mounts, TableIsReadWhole) {
    pelmora_test::TempDir dir;
    std::string table;
    // Each line is 30 bytes plus two copies of i's digits: 10 lines of 32, 90 of 34 and 400 of 36
    // make 17,780 bytes.
    for (int i = 0; i < 500; ++i)  // past any one buffer
        table +=
            "/dev/sdb" + std::to_string(i) + " /media/d" + std::to_string(i) + " ext4 rw 0 0\n";
    pelmora_test::write_file(dir.file("mounts"), table);
    // An exact match shows that no bytes are lost or doubled where one read ends and the next
    // begins.
    EXPECT_EQ(read_mount_table(dir.file("mounts").c_str()), table);
    // A missing file gives empty text rather than an error, and "an empty table" shows that empty
    // text parses to no roots.
    EXPECT_EQ(read_mount_table(dir.file("missing").c_str()), "");
    // The system's own table names at least the root folder.
    const Roots system = tree_roots(parse_mount_table(read_mount_table()));
    // Stops the test here so front() below is never called on an empty vector.
    ASSERT_FALSE(system.empty());
    // "/" sorts before any other absolute path, so when the root is present it is first.
    EXPECT_EQ(system.front(), "/");
}

}  // namespace
}  // namespace pelmora
