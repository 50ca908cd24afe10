// bench_database_batch: 10,000 rows of a MariaDB table rewritten in place through RunDatabaseBatch
// and a real zendra-rewrited (2 workers): rows per second, and the share of the wall time spent
// outside the rewrite calls (the exchange function is wrapped and timed), which is what the
// database and the run's own work cost. Goal: under 15%.
//
// The server is Debian's mariadb-server, started on a private socket as the tests start it, with
// its default durability (every commit flushed). Articles are 1000-character pieces of the
// corpus with links and one picture each, as a site's rows would be.

#include "batch/database_batch.h"
#include "bench/corpus_pieces.h"
#include "bench/spawned_service.h"
#include "bench/timed_exchange.h"
#include "rewrite/rewrite_job.h"
#include "store/task_settings.h"
#include "support/mariadb_server.h"

#include <chrono>
#include <iomanip>
#include <iostream>

namespace {

using namespace zendra;
using namespace zendra::bench;
using zendra::test_support::MariaDbClient;
using zendra::test_support::MariaDbServer;

std::size_t kRows = 10000;
constexpr std::size_t kArticleUnits = 1000;
constexpr std::size_t kRowsPerInsert = 500;

bool seed(MariaDbClient& root, const std::string& all)
{
    for (const std::string sql :
         {"CREATE DATABASE site CHARACTER SET utf8mb4", "CREATE USER 'site'@'localhost' IDENTIFIED BY 'bench-password'",
          "GRANT ALL ON site.* TO 'site'@'localhost'", "USE site",
          "CREATE TABLE articles (id INT PRIMARY KEY, title VARCHAR(200), body MEDIUMTEXT) ENGINE=InnoDB"}) {
        if (!root.exec(sql)) {
            std::cout << sql << ": " << root.error() << "\n";
            return false;
        }
    }
    for (std::size_t first = 0; first < kRows; first += kRowsPerInsert) {
        std::string sql = "INSERT INTO articles (id, title, body) VALUES ";
        for (std::size_t i = first; i < first + kRowsPerInsert && i < kRows; ++i) {
            sql += (i > first ? ", (" : "(") + std::to_string(i + 1) + ", " +
                   root.literal("文章" + std::to_string(i + 1)) + ", " +
                   root.literal(CorpusPiece(all, i * 997, kArticleUnits)) + ")";
        }
        if (!root.exec(sql)) {
            std::cout << "seeding: " << root.error() << "\n";
            return false;
        }
    }
    return true;
}

} // namespace

// Options: --rows N (10,000), --server-option OPTION (passed to mariadbd, repeatable: say
// --innodb-flush-log-at-trx-commit=2 to see what the server's flush of each commit costs).
int main(int argc, char** argv)
{
    std::vector<std::string> serverOptions;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rows") {
            kRows = static_cast<std::size_t>(std::stoul(argv[i + 1]));
        } else if (option == "--server-option") {
            serverOptions.push_back(argv[i + 1]);
        }
    }
    std::string all;
    for (const Article& article : LoadCorpus(ZENDRA_BENCH_CORPUS)) {
        all += article.body + "\n";
    }
    MariaDbServer server(ZENDRA_MARIADB_CACHE, serverOptions);
    if (!server.running()) {
        std::cout << "database batch: the MariaDB server did not start: " << server.whyNot() << "\n";
        return 1;
    }
    MariaDbClient root(server.socket(), "root", "");
    if (!seed(root, all)) {
        return 1;
    }
    SpawnedService service({ZENDRA_REWRITED_PATH, "--listen", "127.0.0.1:0", "--seed", "1", "--workers", "2"});
    if (service.port() == 0) {
        std::cout << "database batch: the service did not start\n";
        return 1;
    }
    RewriteClient client;
    client.initialise();
    client.connect(service.port(), "127.0.0.1");

    const std::filesystem::path root_folder = std::filesystem::temp_directory_path() / "zendra-bench-database";
    std::filesystem::remove_all(root_folder);
    const RunDirectory run(root_folder);
    std::filesystem::create_directories(*run.taskFolder("bench"));
    TaskSettings settings = LoadTaskSettings(run, "bench");
    settings.keywordCount = "5";
    settings.imageCount = "1";
    settings.keywords = {{"http://www.example.com/a.html", "网站优化"}};
    for (std::size_t i = 0; i < kRows; ++i) {
        settings.imageLinks.push_back("http://img.example.com/" + std::to_string(i) + ".jpg");
    }

    DatabaseSettings database;
    database.kind = DatabaseKind::MySql;
    database.socket = server.socket().string();
    database.user = "site";
    database.password = "bench-password";
    database.database = "site";
    database.table = "articles";
    database.keyColumn = "id";
    database.titleColumn = "title";
    database.contentColumn = "body";
    database.links = true;
    database.images = true;

    double inService = 0;
    const RewriteExchange timed = TimedExchange(client, inService);
    BatchCounters counters;
    std::string firstError;
    DatabaseHooks hooks;
    hooks.log = [&](std::string_view text) {
        if (firstError.empty() && text.find("   成功") == std::string_view::npos) {
            firstError = text;
        }
    };
    const auto start = Clock::now();
    const DatabaseRunResult result = RunDatabaseBatch(run, settings, database, false, timed, counters, hooks);
    const double total = MsSince(start);

    std::cout << std::fixed << std::setprecision(1) << "database batch, " << kRows << " MariaDB rows of "
              << kArticleUnits << " characters in place: " << result.succeeded << " succeeded, " << result.failed
              << " failed, " << total / 1000.0 << " s, " << 1000.0 * static_cast<double>(kRows) / total
              << " rows/s; outside the rewrite calls " << std::setprecision(2) << 100.0 * (total - inService) / total
              << "% (" << std::setprecision(1) << (total - inService) << " ms, " << std::setprecision(2)
              << (total - inService) / static_cast<double>(kRows) << " ms a row)\n";
    if (!result.error.empty()) {
        std::cout << "stopped: " << result.error << "\n";
    }
    std::filesystem::remove_all(root_folder);
    return result.succeeded == static_cast<long long>(kRows) ? 0 : 1;
}
