#include "store/folder_probe.h"

#include "store/run_directory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace zendra;
using zendra::test_support::TempDir;

TEST(FolderProbe, AnswersWhetherAFileCanBeCreated)
{
    TempDir dir;
    const std::string folder = PathToUtf8(dir / "任务 一");
    EXPECT_FALSE(ProbeFolder(folder)) << "the folder does not exist yet";
    std::filesystem::create_directory(dir / "任务 一");
    EXPECT_TRUE(ProbeFolder(folder));
    EXPECT_TRUE(ProbeFolder("  " + folder + "  ")) << "spaces around the path are trimmed";
    EXPECT_TRUE(std::filesystem::is_empty(dir / "任务 一")) << "the probe file is removed";

    EXPECT_FALSE(ProbeFolder(""));
    EXPECT_FALSE(ProbeFolder("   "));
    zendra::test_support::writeBytes(dir / "file", "x");
    EXPECT_FALSE(ProbeFolder(PathToUtf8(dir / "file")));
}

// The probe once wrote a fixed name; a link left there by whoever made the folder had the probe
// empty the file it pointed at, and then the link was removed.
TEST(FolderProbe, NeverWritesThroughSomethingAlreadyThere)
{
    TempDir dir;
    zendra::test_support::writeBytes(dir / "bashrc", "export A=1\n");
    std::filesystem::create_directory(dir / "run");
    std::filesystem::create_symlink(dir / "bashrc", dir / "run" / "TEMP.TMP");
    EXPECT_TRUE(FolderAcceptsFiles(dir / "run"));
    EXPECT_EQ(zendra::test_support::readBytes(dir / "bashrc"), "export A=1\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "run" / "TEMP.TMP"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "run"), {}), 1);
}
