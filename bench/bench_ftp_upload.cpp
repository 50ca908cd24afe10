// Uploading 500 small pictures to one local FTP server (pyftpdlib): through FtpClient over its one
// kept connection, against one curl process per file, each of which connects and logs in again.
// Prints files per second for both, the ratio, and how many logins each way took. The kept
// connection is meant to be at least three times as fast.

#include "images/ftp_client.h"

#include "support/ftp_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zendra;
using test_support::FtpServer;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 500;
constexpr double kGoalRatio = 3.0;

// 10 to 30 KB each: a JPEG start, random bytes, a JPEG end.
std::vector<std::filesystem::path> makePictures(const TempDir& dir)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> size(10'000, 30'000);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
        const auto length = static_cast<std::size_t>(size(random));
        while (bytes.size() + 2 < length) {
            bytes += static_cast<char>(random() & 0xFF);
        }
        bytes += "\xFF\xD9";
        files.push_back(dir.path() / ("图片" + std::to_string(i) + ".jpg"));
        test_support::writeBytes(files.back(), bytes);
    }
    return files;
}

std::string findInPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

int countStored(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files)
{
    int same = 0;
    for (const auto& file : files) {
        same += test_support::readBytes(folder / file.filename()) == test_support::readBytes(file) ? 1 : 0;
    }
    return same;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

int main()
{
    FtpServer server;
    if (server.port() == 0) {
        std::fprintf(stderr, "the FTP server did not start:\n%s\n", server.log().c_str());
        return 1;
    }
    const std::string curl = findInPath("curl");
    if (curl.empty()) {
        std::fprintf(stderr, "curl is not on PATH\n");
        return 1;
    }
    TempDir pictures;
    const std::vector<std::filesystem::path> files = makePictures(pictures);

    // Kept connection: log in once, then every file over it; the login is part of the time.
    FtpClient ftp;
    const int loginsBefore = server.logins();
    auto started = Clock::now();
    FtpLogin login;
    login.server = "127.0.0.1";
    login.user = FtpServer::kUser;
    login.password = FtpServer::kPassword;
    login.port = server.port();
    std::string reason;
    if (!ftp.connect(login, &reason)) {
        std::fprintf(stderr, "connect failed: %s\n", reason.c_str());
        return 1;
    }
    int keptFailures = 0;
    for (const auto& file : files) {
        keptFailures += ftp.upload(file, "kept/" + file.filename().string()) ? 0 : 1;
    }
    const double keptSeconds = seconds(Clock::now() - started);
    ftp.disconnect();
    const int keptLogins = server.logins() - loginsBefore;

    // One curl process per file, as a program without a kept connection would run it.
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/cli/";
    const std::string user = std::string(FtpServer::kUser) + ":" + FtpServer::kPassword;
    int cliFailures = 0;
    const int cliLoginsBefore = server.logins();
    started = Clock::now();
    for (const auto& file : files) {
        const auto result = test_support::RunProgram(
            {curl, "-q", "-s", "-S", "--noproxy", "*", "--ftp-create-dirs", "-u", user, "-T", file.string(), base});
        cliFailures += result.exitCode == 0 ? 0 : 1;
    }
    const double cliSeconds = seconds(Clock::now() - started);
    const int cliLogins = server.logins() - cliLoginsBefore;

    const int keptStored = countStored(server.home() / "kept", files);
    const int cliStored = countStored(server.home() / "cli", files);
    const double keptRate = kFiles / keptSeconds;
    const double cliRate = kFiles / cliSeconds;
    const double ratio = keptRate / cliRate;

    std::printf("FTP upload of %d pictures (10-30 KB) to pyftpdlib on 127.0.0.1\n", kFiles);
    std::printf("kept connection (FtpClient):  %8.1f files/s  %6.2f s  logins %d  stored intact %d/%d  failed %d\n",
                keptRate, keptSeconds, keptLogins, keptStored, kFiles, keptFailures);
    std::printf("curl process per file:        %8.1f files/s  %6.2f s  logins %d  stored intact %d/%d  failed %d\n",
                cliRate, cliSeconds, cliLogins, cliStored, kFiles, cliFailures);
    std::printf("ratio: %.1fx (goal >= %.0fx: %s)\n", ratio, kGoalRatio, ratio >= kGoalRatio ? "met" : "NOT met");
    const bool complete = keptStored == kFiles && cliStored == kFiles;
    return complete ? 0 : 1;
}
