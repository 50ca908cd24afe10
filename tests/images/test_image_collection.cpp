/*
 * Checks how images are collected for a keyword: building the search address, mapping the keyword
 * to a folder, reading result pages, fetching over HTTP, saving, renaming, and deciding which
 * files count as collected. The parsing and naming functions are called directly, while the fetch
 * and collection tests talk to local servers inside the process. The collection fixture prepares a
 * folder in a temporary directory, then passes the server's address, a fixed day and a counting
 * number source to the worker, so that file names can be foretold digit by digit. A run leaves its
 * state on disk in a record of names and a stored page number, and several tests run twice over
 * that state to see what is resumed or skipped.
 */
#include "images/image_collection.h"

#include "store/profile.h"
#include "support/image_search_server.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace zendra {
namespace {

namespace fs = std::filesystem;
using test_support::httpAnswer;
using test_support::ImageAnswer;
using test_support::ImageSearchServer;
using test_support::RawExchange;
using test_support::RawHttpServer;
using test_support::readBytes;
using test_support::TempDir;
using test_support::tinyJpeg;
using test_support::writeBytes;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Short bounds so that a hanging server ends a test in seconds.
HttpLimits quickLimits()
{
    // The total bound is ten times the stall bound, so a server that says nothing is given up for
    // its silence and not for the length of the transfer.
    HttpLimits limits;
    limits.connectTimeout = 2000ms;
    limits.stallTimeout = 1000ms;
    limits.totalTimeout = 10'000ms;
    return limits;
}

// A hang that only a time-out would end runs far past this; a stop ends it within about a second.
constexpr auto kWellBeforeTheStallTimeout = 20s;
// Used for the stall and the total bound alike in the stop tests. At 60 seconds it lies well
// beyond the 20 second check, so a transfer that ends in time can only have been ended by the
// stop.
constexpr auto kLongStall = 60'000ms;

// 5 March 2024, noon local time: file names start with "20240305".
std::chrono::system_clock::time_point fixedDay()
{
    std::tm day{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. With tm_isdst at
    // -1, mktime works out itself whether summer time applies.
    day.tm_year = 124;
    day.tm_mon = 2;
    day.tm_mday = 5;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&day));
}

// 1, 2, 3, ... whatever the bounds: every drawn number shows in the names.
std::function<int(int, int)> countingRandom()
{
    // The counter lives inside the closure, which is why the lambda is mutable. Each call of
    // countingRandom starts again at 1, and a copy of the function goes on counting by itself.
    return [next = 0](int, int) mutable { return ++next; };
}

// A directory iterator promises no order, so the names are sorted before they are compared. The
// order is by bytes, not by number: "20240305078.jpg" comes before "202403051910.jpg".
std::vector<std::string> fileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(PathToUtf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order of the paths, unlike fileNames, so a comparison also checks the order in which a
// function returned them.
std::vector<std::string> namesOf(const std::vector<fs::path>& paths)
{
    std::vector<std::string> names;
    for (const fs::path& path : paths) {
        names.push_back(PathToUtf8(path.filename()));
    }
    return names;
}

// numbered("n", 3) gives n0, n1, n2. Up to ten names the order by text is also the order by
// number, which the renaming tests count on.
std::vector<std::string> numbered(std::string_view prefix, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(std::string(prefix) + std::to_string(i));
    }
    return names;
}

// ---- addresses, names and pages --------------------------------------------------------------

TEST(ImageSearchAddress, PercentEncodesTheKeywordAsUtf8)
{
    // A blank must become %20 and a plus sign %2B, and an ampersand or equals sign inside the
    // keyword must not split the query. Multi-byte characters go out byte by byte: 猫 is E7 8C AB
    // in UTF-8.
    EXPECT_EQ(ImageSearchAddress("https://image.so.com", "猫 咪", 0),
              "https://image.so.com/s?q=%E7%8C%AB%20%E5%92%AA&c=0&s=&page=0");
    EXPECT_EQ(ImageSearchAddress("http://127.0.0.1:9", "C++ a&b=c", 12),
              "http://127.0.0.1:9/s?q=C%2B%2B%20a%26b%3Dc&c=0&s=&page=12");
}

// A missing file and an empty value both fall back to the default. Blanks around the value and
// every trailing slash are dropped, because the search address is made by appending "/s?q=" to the
// endpoint, and a slash left there would be doubled.
TEST(ImageSearchEndpoint, ComesFromTheServicesFileWithoutTrailingSlash)
{
    struct Case {
        const char* stored; // nullptr: no file
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, std::string(kDefaultImageSearchEndpoint)},
        {"", std::string(kDefaultImageSearchEndpoint)},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"  https://pics.example//  ", "https://pics.example"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const RunDirectory run(dir.path());
        if (c.stored != nullptr) {
            ASSERT_TRUE(WriteProfileValue(dir / std::string(kImageSearchServicesFileName), kImageSearchKey, c.stored));
        }
        EXPECT_EQ(ReadImageSearchEndpoint(run), c.expected) << (c.stored ? c.stored : "(no file)");
    }
}

// Separators, reserved characters and a tab become one underscore each, and dots and blanks at the
// end are dropped. What is left empty is refused, as with "..", while "../x" keeps its dots
// because they do not stand at the end: ".._x" is a plain name that no longer climbs out of the
// directory.
TEST(CollectionFolder, KeywordsMapToOneNameInsideTheRunDirectoryOrAreRefused)
{
    struct Case {
        std::string keyword;
        std::optional<std::string> folder; // nothing: refused
    };
    const Case cases[] = {
        {"猫咪", "猫咪"},     {"../x", ".._x"},          {"a/b", "a_b"},      {"a\\b", "a_b"},      {"a:b*?", "a_b__"},
        {"<\"|>", "____"},    {"tab\there", "tab_here"}, {"name. .", "name"}, {"..", std::nullopt}, {".", std::nullopt},
        {" .", std::nullopt}, {"", std::nullopt},        {"/", "_"},
    };
    TempDir dir;
    const RunDirectory run(dir.path());
    for (const Case& c : cases) {
        const std::optional<CollectionFolderName> name = CollectionFolderNameFor(c.keyword);
        const std::optional<CollectionPlace> place = CollectionPlaceFor(run, c.keyword);
        // Both lookups must agree on a refusal. These are ASSERTs because the optionals are
        // dereferenced below, and an empty one must not get that far.
        ASSERT_EQ(name.has_value(), c.folder.has_value()) << c.keyword;
        ASSERT_EQ(place.has_value(), c.folder.has_value()) << c.keyword;
        if (!c.folder) {
            continue;
        }
        EXPECT_EQ(name->name, *c.folder) << c.keyword;
        // The mapped flag tells that the folder does not carry the keyword as typed, so two
        // keywords can share one folder: "a/b" and "a\b" both give "a_b".
        EXPECT_EQ(name->mapped, *c.folder != c.keyword) << c.keyword;
        EXPECT_EQ(place->folder, dir / *c.folder);
        EXPECT_EQ(place->record, dir / (*c.folder + "/" + *c.folder + ".ym"));
        EXPECT_EQ(place->progress, dir / (*c.folder + "/" + *c.folder + ".ini"));
        ASSERT_TRUE(PrepareCollection(*place, c.keyword)) << c.keyword;
        // canonical follows links and resolves dots, so it would reveal a folder that lies
        // elsewhere. It needs an existing path, hence the preparation first, and it is applied to
        // both sides because the temporary directory may itself be reached through a link.
        EXPECT_EQ(fs::canonical(place->folder).parent_path(), fs::canonical(dir.path())) << c.keyword;
    }
}

// Preparing runs before every collection, also for a keyword collected earlier. It must therefore
// create what is missing without emptying the record or resetting the page, or the next run would
// fetch the same pictures again.
TEST(CollectionFolder, PrepareMakesTheBookkeepingOnceAndThenOnlySetsTheKeyword)
{
    TempDir dir;
    const CollectionPlace place = *CollectionPlaceFor(RunDirectory(dir.path()), "猫");
    ASSERT_TRUE(PrepareCollection(place, "猫"));
    EXPECT_EQ(readBytes(place.record), "");
    EXPECT_EQ(ReadProfileString(place.progress, "记录", "页"), "");
    EXPECT_EQ(ReadProfileString(place.progress, "记录", "关键词"), "猫");

    // Stands for what an earlier run left behind; the second preparation has to keep both values.
    writeBytes(place.record, "a.jpg|");
    ASSERT_TRUE(WriteProfileString(place.progress, "记录", "页", "7"));
    ASSERT_TRUE(PrepareCollection(place, "猫"));
    EXPECT_EQ(readBytes(place.record), "a.jpg|");
    EXPECT_EQ(ReadProfileString(place.progress, "记录", "页"), "7");
    // On disk the progress file is GBK like every settings file.
    EXPECT_NE(readBytes(place.progress).find(Utf8ToGb18030("关键词=猫")), std::string::npos);
}

TEST(LooksLikeImage, TellsPicturesByTheirFirstBytes)
{
    // The s suffix makes std::string literals that keep their embedded zero bytes; a plain literal
    // would end at the first one. RIFF is a container for sound too, so the WEBP mark after the
    // four size bytes decides. Inputs shorter than a signature, down to the empty one, must give
    // false without reading past their end.
    const std::pair<std::string, bool> cases[] = {
        {tinyJpeg(), true},
        {"\x89PNG\r\n\x1A\n\0\0"s, true},
        {"GIF87a...", true},
        {"GIF89a...", true},
        {"BM....", true},
        {"RIFF\x10\0\0\0WEBPVP8 "s, true},
        {"RIFF\x10\0\0\0WAVEfmt "s, false},
        {"RIFF", false},
        {"\xFF\xD8", false},
        {"<html><body>404</body></html>", false},
        {"GIF90a", false},
        {"", false},
    };
    for (const auto& [bytes, image] : cases) {
        EXPECT_EQ(LooksLikeImage(bytes), image) << bytes;
    }
    // resize keeps the valid JPEG start and only adds bytes behind it, so the size alone, one byte
    // over the limit, is what refuses this one.
    std::string huge = tinyJpeg();
    huge.resize(kMaxImageBytes + 1);
    EXPECT_FALSE(LooksLikeImage(huge));
}

TEST(ImagePage, BlockIsBetweenTheFirstImageListAndItsEnd)
{
    // The earlier plain list is passed over, and reading ends at the first closing tag after the
    // start. A list that is not closed, one with single quotes around the class and a page without
    // results all give an empty block, so a caller cannot tell these apart.
    EXPECT_EQ(ImageBlock("<ul>x</ul><ul class=\"images\"><li>a</li></ul><ul class=\"images\">b</ul>"), "<li>a</li>");
    EXPECT_EQ(ImageBlock("<ul class=\"images\"><li>a</li>"), "");
    EXPECT_EQ(ImageBlock("<ul class='images'>a</ul>"), "");
    EXPECT_EQ(ImageBlock(ImageSearchServer::resultPage({})), "");
}

// Reading is plain text search for a start mark and the next end mark, with no parsing of the
// object around them. Repeated addresses are kept; skipping what is already downloaded happens
// later, against the record.
TEST(ImagePage, EntriesAreReadInOrder)
{
    struct Case {
        std::string block;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"{'img_src':'http://h/a.jpg','img_size':1}{'img_src':'http://h/b.jpg','img_size':2}",
         {"http://h/a.jpg", "http://h/b.jpg"}},
        // Only the exact form is an entry; one with an empty address still counts.
        {"{'img_src':'http://h/a.jpg','img_size':1}{'IMG_SRC':'x'}{'img_src':'','img_size':2}"
         "{'IMG_SRC':'http://h/c.jpg','IMG_SIZE':3}{'img_src':'http://h/b.jpg','img_size':3}",
         {"http://h/a.jpg", "", "http://h/b.jpg"}},
        {"{'img_src':'http://h/same.jpg','img_size':1}{'img_src':'http://h/same.jpg','img_size':1}",
         {"http://h/same.jpg", "http://h/same.jpg"}},
        // An entry runs to the first end after its start, whatever stands between.
        {"'img_src':'x'img_src':'y','img_size'img_src':'z','img_size", {"x'img_src':'y", "z"}},
        // A start with no end after it ends the entries.
        {"{'img_src':'http://h/a.jpg','img_size':1}{'img_src':'http://h/b.jpg'}{'img_src':'c','img_siz",
         {"http://h/a.jpg"}},
        {"img_src':img_src':img_src':','img_size", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageEntries(c.block), c.addresses) << c.block;
    }
    // Ties the page made by the test server to the parser. If the two drifted apart, the
    // collection tests would see empty pages for a reason of their own.
    EXPECT_EQ(ImageEntries(ImageBlock(ImageSearchServer::resultPage({"http://h/1.jpg", "http://h/2.jpg"}))),
              (std::vector<std::string>{"http://h/1.jpg", "http://h/2.jpg"}));
}

TEST(ImagePage, AStopEndsTheReading)
{
    std::string block;
    for (int i = 0; i < 1000; ++i) {
        block += "{'img_src':'http://h/" + std::to_string(i) + ".jpg','img_size':1}";
    }
    std::stop_source stop;
    // A token whose source has not been stopped changes nothing, so all 1000 entries come back.
    // After the stop the result is an empty list, not the entries read so far.
    EXPECT_EQ(ImageEntries(block, stop.get_token()).size(), 1000u);
    stop.request_stop();
    EXPECT_TRUE(ImageEntries(block, stop.get_token()).empty());
}

// The name is whatever follows the last slash, and a query is not cut off first: in "a.jpg?w=1/2"
// the last slash stands inside the query, which leaves "2". An address that ends in a slash has an
// empty name.
TEST(ImagePage, NameIsTheLastPieceOfTheAddress)
{
    EXPECT_EQ(ImageNameOf("http://h/p/q/a.jpg"), "a.jpg");
    EXPECT_EQ(ImageNameOf("http://h/p/a.jpg?w=1/2"), "2");
    EXPECT_EQ(ImageNameOf("a.jpg"), "a.jpg");
    EXPECT_EQ(ImageNameOf("http://h/dir/"), "");
}

// ---- HttpFetch ----------------------------------------------------------------------------

std::string requestPath(const std::string& request)
{
    // Takes what stands between the first two blanks: "GET /r/3 HTTP/1.1" gives "/r/3". Without
    // any blank, npos + 1 wraps to 0 and the whole text comes back.
    const std::size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

TEST(HttpFetch, GivesTheRawBytesAndSendsNothingButTheAgent)
{
    // The length is given because the body holds a zero byte, at which the constructor without a
    // length would stop. The answer also sets a cookie, so that the second request would show it
    // if cookies were kept between fetches.
    const std::string body("\x89PNG\r\n\x1A\n\0\xFF\xFEtail", 15);
    RawHttpServer server([&](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "Set-Cookie: a=1\r\n", body)); });
    const HttpFetched first = HttpFetch(server.origin() + "/img/猫 a.jpg", quickLimits());
    EXPECT_TRUE(first.complete);
    EXPECT_FALSE(first.overCap);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.bytes, body);
    // Only the request that this sends matters, so the result is dropped.
    HttpFetch(server.origin() + "/again", quickLimits());

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Raw bytes of an address go out as a browser sends them.
    EXPECT_TRUE(requests[0].starts_with("GET /img/%E7%8C%AB%20a.jpg HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: " + std::string(kHttpAgent) + "\r\n"), std::string::npos);
    for (const std::string& request : requests) {
        EXPECT_EQ(request.find("Cookie"), std::string::npos) << request;
        EXPECT_EQ(request.find("Referer"), std::string::npos) << request;
    }
}

// The flags are independent of each other. A 404 with its full body is complete, so a caller has
// to look at the status as well, and a broken transfer still reports its status and the bytes that
// came.
TEST(HttpFetch, ReportsWhatCameAndWhetherItIsWhole)
{
    struct Case {
        const char* name;
        std::function<void(RawExchange&)> answer;
        // The largest body accepted. With 100 bytes sent, a cap of 100 is still whole, while a cap
        // of 10 keeps the first 10 bytes, sets overCap and leaves the result incomplete.
        std::size_t cap;
        bool complete;
        // Stays 0 when no status line arrived, as from the silent server.
        long status;
        bool overCap;
        std::size_t bytes;
    };
    const std::string hundred(100, 'x');
    const Case cases[] = {
        {"error status", [&](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 404 Not Found", "", hundred)); }, 1000, true,
         404, false, 100},
        {"over the cap", [&](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", hundred)); }, 10, false, 200,
         true, 10},
        {"exactly the cap", [&](RawExchange& e) { e.send(httpAnswer("HTTP/1.1 200 OK", "", hundred)); }, 100, true, 200,
         false, 100},
        {"broken off", [](RawExchange& e) { e.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"); }, 1000,
         false, 200, false, 5},
        {"silent", [](RawExchange& e) { e.stall(); }, 1000, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        RawHttpServer server(c.answer);
        HttpLimits limits = quickLimits();
        limits.maxBodyBytes = c.cap;
        const HttpFetched fetched = HttpFetch(server.origin() + "/x", limits);
        EXPECT_EQ(fetched.complete, c.complete) << c.name;
        EXPECT_EQ(fetched.status, c.status) << c.name;
        EXPECT_EQ(fetched.overCap, c.overCap) << c.name;
        EXPECT_EQ(fetched.bytes.size(), c.bytes) << c.name;
    }
}

TEST(HttpFetch, FollowsRedirectsOnlyOverHttpAndOnlySoFar)
{
    // /r/N redirects to /r/N-1; /r/0 is the picture. /to/ADDRESS redirects to ADDRESS.
    RawHttpServer server([](RawExchange& e) {
        const std::string path = requestPath(e.request());
        if (path == "/r/0") {
            e.send(httpAnswer("HTTP/1.1 200 OK", "", tinyJpeg()));
        } else if (path.starts_with("/r/")) {
            // Counts down by one, so /r/N takes exactly N redirects to reach the picture.
            const std::string next = "/r/" + std::to_string(std::stoi(path.substr(3)) - 1);
            e.send(httpAnswer("HTTP/1.1 302 Found", "Location: " + next + "\r\n", ""));
        } else {
            // Cuts the four characters of "/to/", which leaves the target address as it was
            // written.
            e.send(httpAnswer("HTTP/1.1 301 Moved Permanently", "Location: " + path.substr(4) + "\r\n", ""));
        }
    });
    HttpLimits limits = quickLimits();
    // /r/3 goes over /r/2 and /r/1 to /r/0, three redirects and just within the bound. /r/4 would
    // need a fourth and ends incomplete.
    limits.maxFollowUps = 3;
    const HttpFetched followed = HttpFetch(server.origin() + "/r/3", limits);
    EXPECT_TRUE(followed.complete);
    EXPECT_EQ(followed.bytes, tinyJpeg());
    EXPECT_FALSE(HttpFetch(server.origin() + "/r/4", limits).complete);

    // The ftp and dict addresses name the port of this very server, so a redirect that was
    // followed would knock here. The request count below may therefore grow by one only, for the
    // redirect itself.
    const std::string elsewhere[] = {"file:///etc/hostname", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/a",
                                     "dict://127.0.0.1:" + std::to_string(server.port()) + "/a"};
    for (const std::string& target : elsewhere) {
        const std::size_t before = server.requests().size();
        const HttpFetched refused = HttpFetch(server.origin() + "/to/" + target, limits);
        EXPECT_FALSE(refused.complete) << target;
        EXPECT_TRUE(refused.bytes.empty()) << target;
        EXPECT_EQ(server.requests().size(), before + 1) << target;
    }
    // The limit on protocols must hold for the first address too, not just for where a redirect
    // leads.
    EXPECT_FALSE(HttpFetch("file:///etc/hostname", limits).complete);
}

TEST(HttpFetch, StopEndsASilentTransfer)
{
    RawHttpServer server([](RawExchange& e) { e.stall(); });
    HttpLimits limits = quickLimits();
    limits.stallTimeout = kLongStall;
    limits.totalTimeout = kLongStall;
    const auto start = std::chrono::steady_clock::now();
    // Declared outside the block so that it outlives the thread. It is read only after the block
    // has joined the thread, which is why no lock is needed.
    HttpFetched fetched;
    {
        // The jthread hands its own stop token to the fetch. Leaving the block runs its
        // destructor, which requests the stop and then joins, so the time measured below includes
        // the end of the transfer.
        std::jthread fetcher([&](std::stop_token stop) {
            HttpLimits mine = limits;
            mine.stop = stop;
            fetched = HttpFetch(server.origin() + "/x", mine);
        });
        // Waits until the server has seen the request. A stop before that would only show that a
        // fetch does not start, not that a silent one can be ended.
        while (server.requests().empty()) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheStallTimeout);
    EXPECT_FALSE(fetched.complete);
}

// ---- the collection worker ----------------------------------------------------------------

constexpr std::string_view kKeyword = "猫 咪";
// Must name the same day as fixedDay, because expected file names are built from it.
constexpr std::string_view kDay = "20240305";

// Gives each test a prepared folder, a server of its own and a worker whose address, clock and
// random numbers are replaced. Members are built in the order they are declared, so dir has to
// stand before run, which is made from its path.
class Collection : public testing::Test {
protected:
    void SetUp() override
    {
        // The optional can be dereferenced because this keyword maps to a folder: the blank stands
        // inside it, not at its end. The bookkeeping files must exist before a test reads the
        // record or lists the folder.
        place = *CollectionPlaceFor(run, kKeyword);
        ASSERT_TRUE(PrepareCollection(place, kKeyword));
        seams.endpoint = server.endpoint();
        seams.limits = quickLimits();
        seams.now = fixedDay;
        seams.random = countingRandom();
    }

    CollectionOutcome collect(std::stop_token stop = {})
    {
        // The worker asks the first function for the target and reports the running number of
        // downloads to the second. The target is read through the fixture at the time of asking,
        // so a test can set it any time before collect.
        const CollectionProgress progress{[this] { return target; }, [this](int n) { downloads.push_back(n); }};
        return CollectImages(place, kKeyword, count, seams, progress, stop);
    }

    // Given as text and not as a number, so that a test also sees the exact form that was stored.
    std::string page() const { return ReadProfileString(place.progress, "记录", "页"); }
    // The raw bytes: each name is followed by a bar, in GBK and not in UTF-8. Names outside ASCII
    // have to be converted before they are compared.
    std::string record() const { return readBytes(place.record); }
    // The folder's files besides the two bookkeeping files.
    std::vector<std::string> images() const
    {
        std::vector<std::string> names = fileNames(place.folder);
        std::erase(names, "猫 咪.ym");
        std::erase(names, "猫 咪.ini");
        return names;
    }
    // day("0.jpg") is "202403050.jpg", the name of the first download of a run.
    std::string day(std::string_view rest) const { return std::string(kDay) + std::string(rest); }

    TempDir dir;
    RunDirectory run{dir.path()};
    ImageSearchServer server;
    CollectionPlace place;
    CollectionSeams seams;
    std::atomic<int> count{0};
    // High enough that the tests which leave it alone run out of results first. They end with
    // NoImages, and their files keep their download names.
    int target = 100;
    std::vector<int> downloads;
};

TEST_F(Collection, NewKeywordStartsAtPageZeroAndKeepsItsFilesWhenResultsRunOut)
{
    // Page 1 is not set up, so it brings no pictures and ends the run. That page is also the one
    // stored, so a later run asks for it again instead of starting over.
    server.setPage(0, {"a", "b"});
    const CollectionOutcome outcome = collect();

    EXPECT_EQ(outcome.end, CollectionEnd::NoImages);
    EXPECT_TRUE(outcome.images.empty());
    ASSERT_FALSE(server.paths().empty());
    EXPECT_EQ(server.paths()[0], "/s?q=%E7%8C%AB%20%E5%92%AA&c=0&s=&page=0");
    EXPECT_EQ(server.pagesAsked(), (std::vector<int>{0, 1}));
    // Not renamed: the names still tell the order of download.
    EXPECT_EQ(images(), (std::vector<std::string>{day("0.jpg"), day("1.jpg")}));
    EXPECT_EQ(readBytes(place.folder / day("0.jpg")), tinyJpeg());
    EXPECT_EQ(record(), "a.jpg|b.jpg|");
    EXPECT_EQ(downloads, (std::vector<int>{1, 2}));
    EXPECT_EQ(page(), "1");
}

TEST_F(Collection, StartsAtTheStoredPage)
{
    // The stored text is read leniently: blanks in front are passed over, digits count up to the
    // first other character, and text without a number means page 0. No page is set up here, so
    // each run makes a single request, and the number asked is stored back in its plain form.
    const std::pair<std::string, int> cases[] = {{"7", 7}, {" 7x", 7}, {"abc", 0}, {"", 0}};
    for (const auto& [stored, first] : cases) {
        ASSERT_TRUE(WriteProfileString(place.progress, "记录", "页", stored));
        const std::size_t before = server.pagesAsked().size();
        EXPECT_EQ(collect().end, CollectionEnd::NoImages);
        const std::vector<int> asked = server.pagesAsked();
        ASSERT_EQ(asked.size(), before + 1) << stored;
        EXPECT_EQ(asked.back(), first) << stored;
        EXPECT_EQ(page(), std::to_string(first)) << stored;
    }
}

TEST_F(Collection, StopsAtTheTargetRenamesAndKeepsThePageItReached)
{
    struct Case {
        int target;
        int pages; // of ten images each
        int downloaded;
        std::string page;
    };
    // The target is compared after a download, so 0 and -5 still bring one picture. A target of 12
    // takes ten from page 0 and two from page 1. The page stays at the one where the run stopped,
    // because the rest of its pictures have not been fetched yet.
    const Case cases[] = {{3, 1, 3, "0"}, {0, 1, 1, "0"}, {-5, 1, 1, "0"}, {12, 2, 12, "1"}};
    for (const Case& c : cases) {
        // A fresh folder, server and counter for each case: names recorded by the case before
        // would otherwise be skipped and the totals would no longer fit.
        TempDir other;
        const CollectionPlace here = *CollectionPlaceFor(RunDirectory(other.path()), kKeyword);
        ASSERT_TRUE(PrepareCollection(here, kKeyword));
        ImageSearchServer pages;
        for (int p = 0; p < c.pages; ++p) {
            pages.setPage(p, numbered("p" + std::to_string(p) + "-", 10));
        }
        seams.endpoint = pages.endpoint();
        std::atomic<int> downloaded{0};
        const CollectionOutcome outcome =
            CollectImages(here, kKeyword, downloaded, seams, {[&] { return c.target; }, {}});

        EXPECT_EQ(outcome.end, CollectionEnd::Completed) << c.target;
        EXPECT_EQ(downloaded, c.downloaded) << c.target;
        // As many requests as downloads shows that nothing was fetched beyond the target and then
        // thrown away.
        EXPECT_EQ(static_cast<int>(pages.imagesAsked().size()), c.downloaded) << c.target;
        EXPECT_EQ(static_cast<int>(outcome.images.size()), c.downloaded) << c.target;
        EXPECT_EQ(ReadProfileString(here.progress, "记录", "页"), c.page) << c.target;
        for (const fs::path& image : outcome.images) {
            EXPECT_EQ(image.parent_path(), here.folder);
            EXPECT_TRUE(std::regex_match(PathToUtf8(image.filename()), std::regex("20240305[0-9]+\\.jpg"))) << image;
            EXPECT_EQ(readBytes(image), tinyJpeg());
        }
    }
}

TEST_F(Collection, RenamedNamesCarryDayIndexAndTwoDrawsPerFile)
{
    // Ten pictures are offered and three wanted, so the run completes and goes on to rename. The
    // draws of the second pass give the final names: index 0 with 7 and 8 is "078", index 1 with 9
    // and 10 is "1910", index 2 with 11 and 12 is "21112".
    server.setPage(0, numbered("n", 10));
    target = 3;
    const CollectionOutcome outcome = collect();
    ASSERT_EQ(outcome.end, CollectionEnd::Completed);
    // First pass to .bmp with draws 1..6, second back to .jpg with draws 7..12, in name order.
    const std::vector<std::string> expected = {day("078.jpg"), day("1910.jpg"), day("21112.jpg")};
    EXPECT_EQ(namesOf(outcome.images), expected);
    EXPECT_EQ(images(), expected);
    // The record keeps the names from the addresses, not those on disk. That is how a later run
    // recognises a picture although its file has been renamed.
    EXPECT_EQ(record(), "n0.jpg|n1.jpg|n2.jpg|");
}

TEST_F(Collection, NamesInTheRecordAreSkippedAndTheRestTaken)
{
    // "xa.jpg|" contains "a.jpg", so the picture a is skipped although it was not downloaded. The
    // search minds case, so "A.JPG|" hides nothing.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a.jpg|", {"b", "c"}},
        {"xa.jpg|", {"b", "c"}}, // the record is searched as one text
        {"b.jpg|c.jpg|", {"a"}},
        {"A.JPG|", {"a", "b", "c"}},
    };
    server.setPage(0, {"a", "b", "c"});
    for (const auto& [stored, fetched] : cases) {
        writeBytes(place.record, stored);
        // The run before moved on to page 1, so the page is set back; otherwise the pictures on
        // page 0 would not be looked at again.
        ASSERT_TRUE(WriteProfileString(place.progress, "记录", "页", "0"));
        const std::size_t before = server.imagesAsked().size();
        EXPECT_EQ(collect().end, CollectionEnd::NoImages);
        const std::vector<std::string> asked = server.imagesAsked();
        // The server's list grows over all cases, so only the part added by this run is compared.
        EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(before), asked.end()), fetched) << stored;
        std::string expected = stored;
        for (const std::string& name : fetched) {
            expected += name + ".jpg|";
        }
        EXPECT_EQ(record(), expected);
    }
}

TEST_F(Collection, PageWithoutImageBlockEndsAtOnce)
{
    server.setPageWithoutBlock(0);
    // Page 1 has a picture on purpose: a worker that went on past the page without a block would
    // fetch it.
    server.setPage(1, {"a"});
    EXPECT_EQ(collect().end, CollectionEnd::NoImages);
    EXPECT_EQ(server.pagesAsked(), (std::vector<int>{0}));
    EXPECT_TRUE(server.imagesAsked().empty());
    EXPECT_EQ(page(), "0");
}

TEST_F(Collection, BrokenDownloadsAreNotSavedRecordedOrCounted)
{
    // A stall after part of the body is left to the stop test: libcurl averages the speed over several
    // seconds, so that one takes about seven here.
    const ImageAnswer broken[] = {ImageAnswer::NotFound, ImageAnswer::Empty, ImageAnswer::Html, ImageAnswer::Oversize,
                                  ImageAnswer::Stall};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        names.push_back("bad" + std::to_string(i));
        server.setImage(names.back(), broken[i]);
    }
    // The good picture comes last, so it is reached only if none of the failures ends the page. It
    // is saved with index 0, which shows that a failed download does not use up a number.
    names.push_back("good");
    server.setPage(0, names);
    // The default cap of a request is larger than a picture may be.
    ASSERT_GT(seams.limits.maxBodyBytes, kMaxImageBytes);

    EXPECT_EQ(collect().end, CollectionEnd::NoImages);
    // Every name was asked for once and in order, so a failed picture is not tried again within
    // the run.
    EXPECT_EQ(server.imagesAsked(), names);
    EXPECT_EQ(images(), (std::vector<std::string>{day("0.jpg")}));
    EXPECT_EQ(record(), "good.jpg|");
    EXPECT_EQ(downloads, (std::vector<int>{1}));
}

TEST_F(Collection, OnlyWebAddressesAreFetched)
{
    // Only host and port are left, so that other schemes can be put in front. The ftp and
    // scheme-less addresses then lead to this server, where a fetch that got through could be
    // noticed.
    const std::string host = server.endpoint().substr(std::string_view("http://").size());
    server.setPageAddresses(0, {"ftp://" + host + "/img/f.jpg", "file:///etc/hostname", "//" + host + "/img/r.jpg", "",
                                "HTTP://" + host + "/img/upper.jpg", server.imageAddress("plain")});
    EXPECT_EQ(collect().end, CollectionEnd::NoImages);
    EXPECT_EQ(server.imagesAsked(), (std::vector<std::string>{"upper", "plain"}));
    EXPECT_EQ(record(), "upper.jpg|plain.jpg|");
}

TEST_F(Collection, GbkPagesAreReadAndNamesRecordedInGbk)
{
    // The page is sent in GBK. The worker decodes it before it reads the name, which shows in the
    // request: 猫 is asked for by its UTF-8 bytes and not by its GBK ones.
    server.setRawPage(0, Utf8ToGb18030(ImageSearchServer::resultPage({server.imageAddress("猫")})));
    EXPECT_EQ(collect().end, CollectionEnd::NoImages);
    EXPECT_EQ(server.imagesAsked(), (std::vector<std::string>{"%E7%8C%AB"}));
    EXPECT_EQ(record(), Utf8ToGb18030("猫.jpg|"));
    // Read back, the name counts as downloaded.
    ASSERT_TRUE(WriteProfileString(place.progress, "记录", "页", "0"));
    // The same name now comes on a UTF-8 page. It is found in the GBK record only if both are
    // brought to one encoding, so the number of requests must stay at one.
    server.setPage(0, {"猫"});
    collect();
    EXPECT_EQ(server.imagesAsked().size(), 1u);
}

TEST_F(Collection, ExistingFilesAreNeverOverwritten)
{
    // Index 0 and its first alternative are both taken, so picture a has to go on to "_3". Picture
    // b uses index 1, which is free and needs no suffix.
    writeBytes(place.folder / day("0.jpg"), "mine");
    writeBytes(place.folder / day("0_2.jpg"), "mine too");
    server.setPage(0, {"a", "b"});
    EXPECT_EQ(collect().end, CollectionEnd::NoImages);
    EXPECT_EQ(images(), (std::vector<std::string>{day("0.jpg"), day("0_2.jpg"), day("0_3.jpg"), day("1.jpg")}));
    EXPECT_EQ(readBytes(place.folder / day("0.jpg")), "mine");
    EXPECT_EQ(readBytes(place.folder / day("0_2.jpg")), "mine too");
    EXPECT_EQ(readBytes(place.folder / day("0_3.jpg")), tinyJpeg());
}

TEST_F(Collection, GivesUpAfterTooManyFruitlessPages)
{
    // Page 1 brings one new picture; every other page repeats one already downloaded.
    writeBytes(place.record, "old.jpg|");
    // More pages than the bound allows, so it is the bound that ends the run and not a page
    // without pictures.
    for (int p = 0; p < 20; ++p) {
        server.setPage(p, {p == 1 ? "new" : "old"});
    }
    // Page 0 is the first fruitless one, page 1 sets the count back to zero, and pages 2, 3 and 4
    // make three. Without that reset the run would already end at page 3.
    seams.maxFruitlessPages = 3;
    EXPECT_EQ(collect().end, CollectionEnd::NoImages);
    EXPECT_EQ(server.pagesAsked(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(page(), "4");
    EXPECT_EQ(record(), "old.jpg|new.jpg|");
}

TEST_F(Collection, StopEndsAtOnceWithoutRenamingOrPartialFiles)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string waitFor; // stop when this path was asked; empty: stop before the start
    };
    const Case cases[] = {
        {"before the start", [] {}, ""},
        {"result page stalls", [this] { server.stallPage(0); }, "/s?q=%E7%8C%AB%20%E5%92%AA&c=0&s=&page=0"},
        {"image stalls halfway",
         [this] {
             server.setPage(0, {"a", "b", "c"});
             server.setImage("b", ImageAnswer::StallHalfway);
         },
         "/img/b.jpg"},
    };
    seams.limits.stallTimeout = kLongStall;
    seams.limits.totalTimeout = kLongStall;
    // One more than arrives whole: a is saved and b hangs, so the run is still short of its target
    // when the stop comes and cannot end as completed.
    target = 2;
    for (const Case& c : cases) {
        c.arrange();
        const auto start = std::chrono::steady_clock::now();
        CollectionOutcome outcome;
        {
            // The source is declared before the worker, so it is destroyed after the worker has
            // been joined. The end of the block is the point from which outcome may be read.
            std::stop_source source;
            if (c.waitFor.empty()) {
                source.request_stop();
            }
            std::jthread worker([&] { outcome = collect(source.get_token()); });
            if (!c.waitFor.empty()) {
                // The stop is sent only once the request has reached the server, so it meets a
                // transfer that is under way.
                ASSERT_TRUE(server.waitForPath(c.waitFor)) << c.name;
                source.request_stop();
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kWellBeforeTheStallTimeout) << c.name;
        EXPECT_EQ(outcome.end, CollectionEnd::Stopped) << c.name;
        EXPECT_TRUE(outcome.images.empty()) << c.name;
        // Whatever came whole stays under its download name; nothing half written, nothing renamed.
        for (const std::string& name : images()) {
            EXPECT_EQ(name, day("0.jpg")) << c.name;
        }
        // The name under which a picture is written while it is still arriving. A stop halfway
        // through b must take this file away again.
        EXPECT_FALSE(fs::exists(place.folder / ".collecting.part")) << c.name;
    }
    // Counted over all three cases: the first two got as far as no picture, and after the stop c
    // was not asked for.
    EXPECT_EQ(server.imagesAsked(), (std::vector<std::string>{"a", "b"}));
}

// ---- renaming --------------------------------------------------------------------------------

TEST(RenameCollectedImages, NeverOverwritesAndLeavesOtherFilesAlone)
{
    TempDir dir;
    const fs::path& folder = dir.path();
    writeBytes(folder / "a.jpg", "a");
    writeBytes(folder / "b.jpg", "b");
    // What a.jpg's first draws (1, 2) would become in the first pass.
    writeBytes(folder / "20240305012.bmp", "user");
    // This and the entries below must come through unchanged: the extension is matched with its
    // case, and a directory or a link does not count as a picture even when its name ends in
    // ".jpg".
    writeBytes(folder / "upper.JPG", "upper");
    writeBytes(folder / "notes.txt", "notes");
    fs::create_directory(folder / "dir.jpg");
    fs::create_symlink(folder / "notes.txt", folder / "link.jpg");

    const std::vector<fs::path> images = RenameCollectedImages(folder, fixedDay(), countingRandom());
    // Pass 1: a.jpg draws 1 2 (taken), then 3 4; b.jpg 5 6. Pass 2 over three .bmp: 7 8, 9 10, 11 12.
    const std::vector<std::string> expected = {"20240305078.jpg", "202403051910.jpg", "2024030521112.jpg"};
    EXPECT_EQ(namesOf(images), expected);
    // The second pass takes every .bmp in the folder, also one that the first pass did not make.
    // This file sorts first as "012", so it becomes index 0 and pushes a and b to 1 and 2, its
    // content intact.
    EXPECT_EQ(readBytes(folder / "20240305078.jpg"), "user");
    EXPECT_EQ(readBytes(folder / "202403051910.jpg"), "a");
    EXPECT_EQ(readBytes(folder / "2024030521112.jpg"), "b");
    EXPECT_EQ(readBytes(folder / "upper.JPG"), "upper");
    EXPECT_TRUE(fs::is_directory(folder / "dir.jpg"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.jpg"));
    // Three renamed pictures, upper.JPG, notes.txt, the directory and the link: nothing was lost
    // and no .bmp is left over.
    EXPECT_EQ(fileNames(folder).size(), 7u);
}

TEST(RenameCollectedImages, FileStaysWhenEveryDrawMeetsATakenName)
{
    TempDir dir;
    writeBytes(dir / "a.jpg", "a");
    writeBytes(dir / "20240305011.bmp", "taken");
    // Every attempt draws the same pair, so a.jpg is offered "20240305011.bmp" each time. The
    // number of attempts must be bounded, or this call would not return.
    const auto ones = [](int, int) { return 1; };
    RenameCollectedImages(dir.path(), fixedDay(), ones);
    // a.jpg could not become 20240305011.bmp; the .bmp itself became 20240305011.jpg.
    EXPECT_EQ(fileNames(dir.path()), (std::vector<std::string>{"20240305011.jpg", "a.jpg"}));
    EXPECT_EQ(readBytes(dir / "a.jpg"), "a");
    EXPECT_EQ(readBytes(dir / "20240305011.jpg"), "taken");
}

TEST(RenameCollectedImages, DefaultRandomGivesTheSameShape)
{
    TempDir dir;
    for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) {
        // Each file holds its own old name, so the set of contents below shows that no file was
        // lost or written over, whatever names were drawn.
        writeBytes(dir / name, name);
    }
    // An empty function selects the built-in random source. The names are then not foreseeable, so
    // only their shape is checked: the day, one digit of index from 0 to 2, and two to seven
    // digits from the two draws.
    const std::vector<fs::path> images = RenameCollectedImages(dir.path(), fixedDay(), {});
    ASSERT_EQ(images.size(), 3u);
    std::set<std::string> contents;
    for (const fs::path& image : images) {
        EXPECT_TRUE(std::regex_match(PathToUtf8(image.filename()), std::regex("20240305[0-2][0-9]{2,7}\\.jpg")))
            << image;
        contents.insert(readBytes(image));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"x.jpg", "y.jpg", "z.jpg"}));
}

// ---- what may be uploaded or deleted --------------------------------------------------------

TEST(CheckCollectedImageFile, OnlyRegularFilesDirectlyInACollectionFolder)
{
    // Builds one directory tree with a real collection folder, kw, and around it the near misses
    // that must be told apart from it: links, a pipe, folders too deep, without bookkeeping or
    // outside.
    TempDir dir;
    TempDir outside;
    const RunDirectory run(dir.path());
    fs::create_directories(dir / "kw/sub");
    writeBytes(dir / "kw/kw.ym", "");
    writeBytes(dir / "kw/kw.ini", "");
    writeBytes(dir / "kw/img.jpg", "x");
    fs::create_symlink(dir / "kw/img.jpg", dir / "kw/link.jpg");
    writeBytes(outside / "secret", "private");
    fs::create_symlink(outside / "secret", dir / "kw/away.jpg");
    fs::create_directory(dir / "kw/dir.jpg");
    // A name ending in ".jpg" says nothing about the kind of file. Reading a pipe that has no
    // writer would block, so it has to be refused by its type.
    ASSERT_EQ(::mkfifo((dir / "kw/pipe.jpg").c_str(), 0600), 0);
    // The inner folder carries a .ym of its own, as a collection folder does, so what rules out
    // deep.jpg is that the folder does not lie directly in the run directory.
    writeBytes(dir / "kw/sub/sub.ym", "");
    writeBytes(dir / "kw/sub/deep.jpg", "x");
    // Lies in the right place but has no bookkeeping files, so it is not a collection folder.
    fs::create_directory(dir / "plain");
    writeBytes(dir / "plain/x.jpg", "x");
    writeBytes(dir / "top.jpg", "x");
    fs::create_directory(outside / "far");
    writeBytes(outside / "far/far.ym", "");
    writeBytes(outside / "far/x.jpg", "x");
    // Looks like a folder of the run directory, but its real place is outside. The verdict follows
    // the real place.
    fs::create_directory_symlink(outside / "far", dir / "far");
    // A link to a collection folder of the same run directory leads to that folder's real file.
    fs::create_directory_symlink(dir / "kw", dir / "alias");

    using V = CollectedFileVerdict;
    const fs::path real = fs::canonical(dir / "kw/img.jpg");
    // A link as the last part is refused even when it leads to a collected picture beside it,
    // while a link or ".." further up is resolved first. Only a collected file comes back with a
    // path, and it is the resolved one, so a caller acts on the file that was checked and not on
    // the name that was given.
    const std::tuple<fs::path, V, fs::path> cases[] = {
        {dir / "kw/img.jpg", V::Collected, real},
        {dir / "kw/../kw/img.jpg", V::Collected, real},
        {dir / "alias/img.jpg", V::Collected, real},
        {dir / "kw/link.jpg", V::SymbolicLink, {}},
        {dir / "kw/away.jpg", V::SymbolicLink, {}},
        {dir / "kw/dir.jpg", V::NotRegular, {}},
        {dir / "kw/pipe.jpg", V::NotRegular, {}},
        {dir / "kw/missing.jpg", V::Missing, {}},
        {dir / "kw/kw.ym", V::Bookkeeping, {}},
        {dir / "kw/kw.ini", V::Bookkeeping, {}},
        {dir / "kw/sub/deep.jpg", V::Outside, {}},
        {dir / "plain/x.jpg", V::Outside, {}},
        {dir / "top.jpg", V::Outside, {}},
        {dir / "far/x.jpg", V::Outside, {}},
        {outside / "far/x.jpg", V::Outside, {}},
        {outside / "secret", V::Outside, {}},
        {dir / "kw/..", V::NotRegular, {}},
        {dir / "kw/../../etc/passwd", V::Outside, {}},
        {"..", V::Outside, {}},
        {"", V::NotRegular, {}},
    };
    for (const auto& [path, verdict, file] : cases) {
        const CollectedFileCheck check = CheckCollectedImageFile(run, path);
        EXPECT_EQ(check.verdict, verdict) << path;
        EXPECT_EQ(check.file, file) << path;
        // The short form has to agree with the full check in every case, with each kind of refusal
        // counting as no.
        EXPECT_EQ(IsCollectedImageFile(run, path), verdict == V::Collected) << path;
    }
}

TEST(AddLocalImages, CopiesUnderTheProgramsNamesNeverOverAFileAndRefusesWhatIsNoImage)
{
    TempDir dir;
    // Put together by hand, with only the folder created: copying works without a record or a
    // progress file.
    const CollectionPlace place{dir.path() / "kw", dir.path() / "kw" / "kw.ym", dir.path() / "kw" / "kw.ini"};
    fs::create_directories(place.folder);
    const fs::path picture = dir.path() / "mine.jpg";
    const fs::path text = dir.path() / "mine.txt";
    writeBytes(picture, tinyJpeg());
    writeBytes(text, "not a picture");
    // Noon, so that the local date is this day in every time zone.
    const auto noon = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + std::chrono::hours{12};
    int draws = 0;
    // Counts through a reference, so the calls are seen here even if the function is copied on the
    // way. The constant 7 makes each retry offer the same name.
    const auto fixed = [&draws](int, int) {
        ++draws;
        return 7;
    };

    const std::vector<LocalImageCopy> first =
        AddLocalImages(place, {picture, text, dir.path() / "gone.jpg"}, noon, fixed);
    // One result for each source, in the order given; a refused file does not keep the others from
    // being tried. The first copy has index 0 and draws 7 and 7, hence "077".
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].refusal, LocalImageRefusal::None);
    EXPECT_EQ(first[0].copy, place.folder / "20240305077.jpg");
    EXPECT_EQ(readBytes(first[0].copy), tinyJpeg());
    EXPECT_EQ(first[1].refusal, LocalImageRefusal::NotAnImage);
    EXPECT_EQ(first[2].refusal, LocalImageRefusal::Unreadable);

    // Two pictures stand in the folder, so the next copy takes place 2, whose name is taken; every
    // draw meets it: the copy gives up and the file stays.
    writeBytes(place.folder / "20240305277.jpg", "already here");
    draws = 0;
    const std::vector<LocalImageCopy> second = AddLocalImages(place, {picture}, noon, fixed);
    EXPECT_EQ(second.at(0).refusal, LocalImageRefusal::NotWritten);
    // One name takes two draws, so more than two show that new pairs were tried before the copy
    // was given up.
    EXPECT_GT(draws, 2);
    EXPECT_EQ(readBytes(place.folder / "20240305277.jpg"), "already here");
    EXPECT_EQ(readBytes(place.folder / "20240305077.jpg"), tinyJpeg());
    // Neither the copies that worked nor the one given up may leave a temporary file behind.
    for (const auto& entry : fs::directory_iterator(place.folder)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

} // namespace
} // namespace zendra
