#include <gtest/gtest.h>

#include <QDir>
#include <QStorageInfo>

#include "app/file_sync.h"
#include "support/temp_dir.h"

namespace lumivale {
namespace {

// One sync of a file system stands in for forcing each file only where it is known to write file
// data back; any other type, and any other system, forces file by file.
TEST(FileSync, OneSyncOnlyOnFileSystemsKnownToForceFileData)
{
    struct Case
    {
        const char* name;
        unsigned long long type;
        bool forces;
    };
    const Case cases[] = {
        {"ext2, ext3, ext4", 0xEF53, true},
        {"XFS", 0x58465342, true},
        {"Btrfs", 0x9123683E, true},
        {"FUSE (encrypted and cloud folders)", 0x65735546, false},
        {"NFS", 0x6969, false},
        {"SMB", 0xFE534D42, false},
        {"tmpfs", 0x01021994, false},
        {"overlayfs", 0x794C7630, false},
        {"unknown", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef Q_OS_LINUX
        EXPECT_EQ(sync_forces_file_data_of_type(c.type), c.forces);
#else
        EXPECT_FALSE(sync_forces_file_data_of_type(c.type));
#endif
    }

    // The real folder, and one not made yet, which lands on its parent's file system.
    test::TempDir dir;
    const QByteArray type = QStorageInfo(dir.path()).fileSystemType();
#ifdef Q_OS_LINUX
    const bool known = type == "ext2" || type == "ext3" || type == "ext4" || type == "xfs" || type == "btrfs";
#else
    const bool known = false;
#endif
    SCOPED_TRACE(type.toStdString());
    EXPECT_EQ(sync_forces_file_data({dir.path()}), known);
    EXPECT_EQ(sync_forces_file_data({dir.path(), dir.file(QStringLiteral("not/made/yet"))}), known);
    EXPECT_FALSE(sync_forces_file_data({}));
}

} // namespace
} // namespace lumivale
