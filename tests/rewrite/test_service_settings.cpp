#include "rewrite/service_settings.h"

#include "store/file_kinds.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zendra;
using zendra::test_support::TempDir;
using zendra::test_support::writeBytes;

TEST(ServiceSettings, MissingFileGivesDefaults)
{
    const TempDir dir;
    const ServiceSettings settings = ReadServiceSettings(RunDirectory(dir.path()));
    EXPECT_EQ(settings.primaryHost, "127.0.0.1");
    EXPECT_EQ(settings.secondaryHost, "127.0.0.1");
    EXPECT_EQ(settings.primaryPort, 8013);
    EXPECT_EQ(settings.secondaryPort, 8014);
    EXPECT_EQ(settings.key, "");
}

TEST(ServiceSettings, WrittenPrivatelyAndReadBack)
{
    const TempDir dir;
    const RunDirectory run(dir.path());
    ServiceSettings settings;
    settings.primaryHost = "rewrite.example.cn";
    settings.secondaryHost = "::1";
    settings.primaryPort = 18013;
    settings.secondaryPort = 18014;
    settings.key = "密钥 with spaces";
    ASSERT_TRUE(WriteServiceSettings(run, settings));

    const ServiceSettings back = ReadServiceSettings(run);
    EXPECT_EQ(back.primaryHost, settings.primaryHost);
    EXPECT_EQ(back.secondaryHost, settings.secondaryHost);
    EXPECT_EQ(back.primaryPort, settings.primaryPort);
    EXPECT_EQ(back.secondaryPort, settings.secondaryPort);
    EXPECT_EQ(back.key, settings.key);

    struct stat info {};
    ASSERT_EQ(::stat(ServiceSettingsFile(run).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ServiceSettings, UnusableValuesFallBackToDefaults)
{
    const TempDir dir;
    const RunDirectory run(dir.path());
    // GBK bytes, as a file edited on Windows: 主端口=abc, 备用端口=70000, 主机 empty.
    writeBytes(ServiceSettingsFile(run), EncodeFileText("[主端口]\r\n主端口=abc\r\n[备用端口]\r\n备用端口=70000\r\n"
                                                        "[主机]\r\n主机=\r\n[备用主机]\r\n备用主机=10.0.0.2\r\n"));
    const ServiceSettings settings = ReadServiceSettings(run);
    EXPECT_EQ(settings.primaryPort, 8013);
    EXPECT_EQ(settings.secondaryPort, 8014);
    EXPECT_EQ(settings.primaryHost, "127.0.0.1");
    EXPECT_EQ(settings.secondaryHost, "10.0.0.2");
}
