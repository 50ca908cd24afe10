// bench_service_load: the rewrite service under many callers at once, alone and behind nginx.
//   * one zendra-rewrited with 2 workers; 64 clients, each on its own keep-alive connection,
//     post corpus articles for 60 s: answers per second, p50 and p99 latency, 503 answers, other
//     errors (there must be none) and the service's resident memory before and after the run
//     (it must stay within 5%)
//   * the same clients through nginx, configured from deploy/nginx/zendra-rewrited.conf, in
//     front of two such services
//   * limits: the same clients against one service with nothing else connected, then while 100 idle
//     and 20 slow-header connections are held (each replaced as soon as the service closes it): both
//     answer rates (there must be no error); then the service's memory before, during and after six
//     GET /health with a million fields each (each must get 431, and the memory after must be within
//     10% of before)
//   * bodies: a fresh service with a key for each of: a chunked body of 1 GiB without the key, with a
//     wrong one and with the right one, and 50 MiB without a length ended by closing, without and with
//     the key; each must be refused before it is read, the service's peak memory (VmHWM) within 10% of
//     what it held before. --rewrited PROGRAM measures another build of the service the same way.
// --seconds N (or ZENDRA_LOAD_SECONDS=N) sets the length of each run, --clients N the callers,
// --only direct|nginx|limits|bodies runs one of the four. Exits with 1 when a check fails.

#include "bench/spawned_service.h"
#include "net/curl_handle.h"
#include "net/rewrite_wire.h"
#include "service/raw_callers.h"
#include "support/nginx_front.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace zendra;
using namespace zendra::bench;
using Clock = std::chrono::steady_clock;

struct Tally {
    double seconds = 0;              // from the first call to the end of the last
    std::vector<double> latenciesMs; // of the rewrites that came back
    std::size_t busy = 0;            // 503 answers
    std::map<std::string, std::size_t> errors;

    std::size_t errorCount() const
    {
        std::size_t total = 0;
        for (const auto& [what, count] : errors) {
            total += count;
        }
        return total;
    }
    void add(const Tally& other)
    {
        latenciesMs.insert(latenciesMs.end(), other.latenciesMs.begin(), other.latenciesMs.end());
        busy += other.busy;
        for (const auto& [what, count] : other.errors) {
            errors[what] += count;
        }
    }
};

// One caller: its own handle, so libcurl keeps its connection open from call to call.
Tally callUntil(int port, const std::vector<std::string>& bodies, std::size_t first, std::size_t step,
                Clock::time_point until)
{
    Tally tally;
    const CurlEasy handle = NewCurlEasy();
    CurlHeaderList headers;
    headers.append("Content-Type: application/octet-stream");
    headers.append("Expect:");
    CappedBody reply{{}, kMaxRewriteBodyBytes, false};
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + std::string(kRewritePath);
    CurlSetup setup(handle.get());
    setup.set({
        {CURLOPT_URL, url.c_str()},
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_PROXY, ""},
        {CURLOPT_CONNECTTIMEOUT_MS, 3000L},
        {CURLOPT_TIMEOUT_MS, 120000L},
        {CURLOPT_HTTPHEADER, headers.get()},
        {CURLOPT_POST, 1L},
    });
    CollectBody(setup, reply);
    for (std::size_t i = first; Clock::now() < until; i += step) {
        const std::string& body = bodies[i % bodies.size()];
        setup.set(
            {{CURLOPT_POSTFIELDS, body.data()}, {CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())}});
        reply.bytes.clear();
        reply.overCap = false;
        const auto begin = Clock::now();
        const CURLcode code = setup.perform();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        long status = 0;
        curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK) {
            ++tally.errors[std::string("libcurl: ") + curl_easy_strerror(code)];
        } else if (status == 503) {
            ++tally.busy;
        } else if (status != 200) {
            ++tally.errors["HTTP " + std::to_string(status)];
        } else if (const std::optional<std::string> text = InboundTransform(reply.bytes); !text) {
            ++tally.errors["a reply that does not inflate"];
        } else if (DecodeWireText(*text) == kTimeoutReply) {
            ++tally.errors["the deadline's answer"];
        } else {
            tally.latenciesMs.push_back(ms);
        }
    }
    return tally;
}

Tally runClients(int port, const std::vector<std::string>& bodies, int clients, double seconds)
{
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<Tally> tallies(static_cast<std::size_t>(clients));
    {
        std::vector<std::jthread> threads;
        for (std::size_t c = 0; c < tallies.size(); ++c) {
            threads.emplace_back([&, c] { tallies[c] = callUntil(port, bodies, c, tallies.size(), until); });
        }
    }
    Tally all;
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const Tally& tally : tallies) {
        all.add(tally);
    }
    std::sort(all.latenciesMs.begin(), all.latenciesMs.end());
    return all;
}

double percentile(const std::vector<double>& sorted, double share)
{
    if (sorted.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(std::lround(share * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(index, sorted.size() - 1)];
}

struct Memory {
    std::string name;
    long startKb = 0;  // once it listens
    long beforeKb = 0; // after the warm-up, as the measured run starts
    long afterKb = 0;
};

// Prints one run; false when a check failed.
bool report(const std::string& heading, const Tally& tally, const std::vector<Memory>& memory)
{
    const auto mib = [](long kb) { return static_cast<double>(kb) / 1024; };
    std::cout << heading << "\n" << std::fixed << std::setprecision(1);
    std::cout << "  answers/s         " << static_cast<double>(tally.latenciesMs.size()) / tally.seconds << "  ("
              << tally.latenciesMs.size() << " rewrites in " << tally.seconds << " s)\n";
    std::cout << "  latency           p50 " << percentile(tally.latenciesMs, 0.5) << " ms, p99 "
              << percentile(tally.latenciesMs, 0.99) << " ms, longest "
              << (tally.latenciesMs.empty() ? 0 : tally.latenciesMs.back()) << " ms\n";
    std::cout << "  503 answers       " << tally.busy << "\n";
    std::cout << "  other errors      " << tally.errorCount() << "\n";
    for (const auto& [what, count] : tally.errors) {
        std::cout << "                    " << count << " x " << what << "\n";
    }
    bool ok = tally.errorCount() == 0 && !tally.latenciesMs.empty();
    for (const Memory& m : memory) {
        const double growth =
            m.beforeKb > 0 ? 100.0 * static_cast<double>(m.afterKb - m.beforeKb) / static_cast<double>(m.beforeKb) : 0;
        const bool within = m.beforeKb > 0 && m.afterKb > 0 && growth <= 5.0;
        ok = ok && within;
        std::cout << "  memory (VmRSS)    " << m.name << ": " << mib(m.startKb) << " MiB after start, "
                  << mib(m.beforeKb) << " MiB before the run, " << mib(m.afterKb) << " MiB after: " << std::showpos
                  << growth << std::noshowpos << "% (" << (within ? "within 5%" : "OVER 5%") << ")\n";
    }
    std::cout << "  " << (ok ? "ok" : "FAILED") << "\n\n" << std::flush;
    return ok;
}

// The warm-up brings every connection thread and buffer of the services into use (it adds about
// 3.5 MiB to the 139.5 MiB of a fresh service), so that the memory before the run is that of a
// service at work, and growth after it means a leak.
double warmUpSeconds(double seconds)
{
    return std::clamp(seconds / 10, 1.0, 5.0);
}

std::unique_ptr<SpawnedService> startService()
{
    auto service = std::make_unique<SpawnedService>(
        std::vector<std::string>{ZENDRA_REWRITED_PATH, "--listen", "127.0.0.1:0", "--workers", "2"});
    if (service->port() == 0) {
        std::cerr << "the service did not start\n" << service->log();
        return nullptr;
    }
    return service;
}

// The last lines of a log, indented.
std::string lastLines(const std::string& text, std::size_t count)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::string result;
    for (std::size_t i = lines.size() - std::min(count, lines.size()); i < lines.size(); ++i) {
        result += "    " + lines[i] + "\n";
    }
    return result;
}

bool runDirect(const std::vector<std::string>& bodies, int clients, double seconds)
{
    const std::unique_ptr<SpawnedService> service = startService();
    if (!service) {
        return false;
    }
    Memory memory{"service", service->statusKb("VmRSS")};
    runClients(service->port(), bodies, clients, warmUpSeconds(seconds));
    memory.beforeKb = service->statusKb("VmRSS");
    const Tally tally = runClients(service->port(), bodies, clients, seconds);
    memory.afterKb = service->statusKb("VmRSS");
    return report("direct: 1 service (2 workers), " + std::to_string(clients) + " keep-alive clients", tally, {memory});
}

bool runThroughNginx(const std::vector<std::string>& bodies, int clients, double seconds)
{
    if (!test_support::NginxAvailable()) {
        std::cout << "through nginx: skipped, " << test_support::kNginxPath << " is not installed\n";
        return true;
    }
    const std::unique_ptr<SpawnedService> first = startService();
    const std::unique_ptr<SpawnedService> second = startService();
    if (!first || !second) {
        return false;
    }
    // One nginx worker per core, as "worker_processes auto" gives an operator.
    test_support::NginxFront front({first->port(), second->port()}, 0);
    if (front.port() == 0) {
        std::cerr << front.error() << "\n";
        return false;
    }
    std::vector<Memory> memory = {{"service 1", first->statusKb("VmRSS")}, {"service 2", second->statusKb("VmRSS")}};
    runClients(front.port(), bodies, clients, warmUpSeconds(seconds));
    memory[0].beforeKb = first->statusKb("VmRSS");
    memory[1].beforeKb = second->statusKb("VmRSS");
    const Tally tally = runClients(front.port(), bodies, clients, seconds);
    memory[0].afterKb = first->statusKb("VmRSS");
    memory[1].afterKb = second->statusKb("VmRSS");
    const bool ok =
        report("through nginx: 2 services (2 workers each), " + std::to_string(clients) + " keep-alive clients", tally,
               memory);
    if (tally.errorCount() > 0) {
        std::cout << "  nginx's error log ends with:\n" << lastLines(front.errorLog(), 10) << "\n";
    }
    return ok;
}

bool runLimits(const std::vector<std::string>& bodies, int clients, double seconds)
{
    const std::unique_ptr<SpawnedService> service = startService();
    if (!service) {
        return false;
    }
    runClients(service->port(), bodies, clients, warmUpSeconds(seconds));
    const Tally alone = runClients(service->port(), bodies, clients, seconds);
    Tally held;
    bool holding = false;
    {
        test_support::Holder holder(service->port(), 100, 20);
        holding = holder.waitUntilHolding(std::chrono::seconds(10));
        held = runClients(service->port(), bodies, clients, seconds);
    }
    bool ok = holding && report("limits: 1 service (2 workers), " + std::to_string(clients) +
                                    " keep-alive clients, nothing else connected",
                                alone, {});
    ok = report("limits: the same while 100 idle and 20 slow-header connections are held", held, {}) && ok;
    if (!holding) {
        std::cout << "  the 120 connections were never all open at once\n";
    }

    // Sampled every 10 ms while the six heads arrive.
    const long beforeKb = service->statusKb("VmRSS");
    std::atomic<long> peakKb{beforeKb};
    std::vector<int> statuses(6, 0);
    {
        std::atomic<bool> flooding{true};
        std::jthread sampler([&] {
            while (flooding) {
                peakKb = std::max(peakKb.load(), service->statusKb("VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        {
            std::vector<std::jthread> flood;
            for (int& status : statuses) {
                flood.emplace_back(
                    [&service, &status] { status = test_support::FloodHead(service->port(), 1'000'000); });
            }
        }
        flooding = false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long afterKb = service->statusKb("VmRSS");
    const bool all431 = std::all_of(statuses.begin(), statuses.end(), [](int status) { return status == 431; });
    const bool within = afterKb <= beforeKb + beforeKb / 10;
    const auto mib = [](long kb) { return static_cast<double>(kb) / 1024; };
    std::cout << "limits: six GET /health with a million fields each\n" << std::fixed << std::setprecision(1);
    std::cout << "  answers           ";
    for (const int status : statuses) {
        std::cout << status << " ";
    }
    std::cout << (all431 ? "(all 431)" : "(NOT all 431)") << "\n";
    std::cout << "  memory (VmRSS)    " << mib(beforeKb) << " MiB before, " << mib(peakKb) << " MiB at most during, "
              << mib(afterKb) << " MiB after (" << (within ? "within 10%" : "OVER 10%") << ")\n";
    ok = ok && all431 && within;
    std::cout << "  " << (ok ? "ok" : "FAILED") << "\n\n" << std::flush;
    return ok;
}

// One request whose body the service must refuse before reading it, sent to a fresh service with a key.
struct BodyCase {
    const char* name;
    std::string head;
    bool chunked;          // the body is one chunk of 1 GiB; otherwise 50 MiB and then the end of the stream
    std::size_t mebibytes; // how much body goes out at most, in 1 MiB pieces, until the answer comes
};

bool runBodies(const std::string& program)
{
    const std::string key = "bench-bodies-key";
    char folder[] = "/tmp/zendra-bench-bodies-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return false;
    }
    const std::string keyFile = std::string(folder) + "/key";
    std::ofstream(keyFile) << key << "\n";
    ::chmod(keyFile.c_str(), 0600);
    const std::string post = "POST /rewrite HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n40000000\r\n";
    const std::string right = "X-Zendra-Key: " + key + "\r\n";
    const BodyCase cases[] = {
        {"1 GiB chunked, no key", post + chunked, true, 1024},
        {"1 GiB chunked, wrong key", post + "X-Zendra-Key: wrong\r\n" + chunked, true, 1024},
        {"1 GiB chunked, right key", post + right + chunked, true, 1024},
        {"50 MiB without a length until close, no key", post + "\r\n", false, 50},
        {"50 MiB without a length until close, right key", post + right + "\r\n", false, 50},
    };
    const auto mib = [](long kb) { return static_cast<double>(kb) / 1024; };
    std::cout << "bodies: " << program << "\n" << std::fixed << std::setprecision(1);
    bool ok = true;
    const std::string piece(1 << 20, 'z');
    for (const BodyCase& c : cases) {
        SpawnedService service({program, "--listen", "127.0.0.1:0", "--key-file", keyFile});
        if (service.port() == 0) {
            std::cerr << "the service did not start\n" << service.log();
            return false;
        }
        const long beforeKb = service.statusKb("VmRSS");
        // VmHWM starts again from VmRSS: the peak of loading the dictionaries is not this request's.
        std::ofstream("/proc/" + std::to_string(service.pid()) + "/clear_refs") << "5";
        const auto begin = Clock::now();
        test_support::Socket call(test_support::connectTo(service.port()));
        test_support::sendAll(call.fd(), c.head);
        std::size_t sent = 0;
        for (; sent < c.mebibytes; ++sent) {
            pollfd p{call.fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 || !test_support::sendAll(call.fd(), piece)) {
                break; // answered, or the service closed after its answer
            }
        }
        if (c.chunked && sent == c.mebibytes) {
            test_support::sendAll(call.fd(), "\r\n0\r\n\r\n");
        } else if (!c.chunked) {
            ::shutdown(call.fd(), SHUT_WR);
        }
        const test_support::Answer answer = test_support::readAnswer(call.fd(), std::chrono::seconds(120));
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        const long peakKb = service.statusKb("VmHWM");
        const bool within = peakKb <= beforeKb + beforeKb / 10;
        ok = ok && within && answer.status != 0 && answer.status != 200;
        std::cout << "  " << c.name << ": answered " << answer.status << " after " << sent << " MiB sent, " << seconds
                  << " s; memory " << mib(beforeKb) << " MiB before, " << mib(peakKb) << " MiB at most (VmHWM, "
                  << (within ? "within 10%" : "OVER 10%") << ")\n";
    }
    std::filesystem::remove_all(folder);
    std::cout << "  " << (ok ? "ok" : "FAILED") << "\n\n" << std::flush;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Output piped into head must not end the tool before it has stopped what it started.
    std::signal(SIGPIPE, SIG_IGN);
    double seconds = 60;
    int clients = 64;
    std::string only;
    std::string program = ZENDRA_REWRITED_PATH;
    if (const char* fromEnvironment = std::getenv("ZENDRA_LOAD_SECONDS")) {
        seconds = std::atof(fromEnvironment);
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (name == "--clients") {
            clients = std::atoi(argv[i + 1]);
        } else if (name == "--only") {
            only = argv[i + 1];
        } else if (name == "--rewrited") {
            program = argv[i + 1];
        }
    }
    if (seconds <= 0 || clients <= 0 ||
        (!only.empty() && only != "direct" && only != "nginx" && only != "limits" && only != "bodies")) {
        std::cerr << "usage: bench_service_load [--seconds N] [--clients N] [--only direct|nginx|limits|bodies]"
                     " [--rewrited PROGRAM]\n";
        return 1;
    }
    std::vector<std::string> bodies;
    for (const Article& article : LoadCorpus(ZENDRA_BENCH_CORPUS)) {
        bodies.push_back(
            OutboundTransform(EncodeWireText(article.title + std::string(kRequestTitleMarker) + article.body)));
    }
    bool ok = true;
    if (only.empty() || only == "direct") {
        ok = runDirect(bodies, clients, seconds) && ok;
    }
    if (only.empty() || only == "nginx") {
        ok = runThroughNginx(bodies, clients, seconds) && ok;
    }
    if (only.empty() || only == "limits") {
        ok = runLimits(bodies, clients, seconds) && ok;
    }
    if (only.empty() || only == "bodies") {
        ok = runBodies(program) && ok;
    }
    return ok ? 0 : 1;
}
