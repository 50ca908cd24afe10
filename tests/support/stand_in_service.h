#pragma once

#include "rewrite/rewrite_client.h"
#include "text/encoding.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zendra::test_support {

// Speaks the rewrite service's protocol on a free port of 127.0.0.1 and answers each request
// with what the test's reply function makes of the request text (UTF-8 both ways). A reply
// of nothing answers 500, which the client reports as a failed call. Used for replies the real
// service never gives; the texts it received are kept in order, and their headers.
class StandInService {
public:
    using Reply = std::function<std::optional<std::string>(const std::string& requestText)>;

    explicit StandInService(Reply reply) : m_reply(std::move(reply))
    {
        m_server.Get("/health", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
        m_server.Post("/rewrite", [this](const httplib::Request& request, httplib::Response& response) {
            const std::optional<std::string> inflated = InboundTransform(request.body);
            const std::string text = inflated ? Gb18030ToUtf8(*inflated) : std::string();
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(text);
                m_headers.push_back(request.headers);
            }
            const std::optional<std::string> answer = m_reply(text);
            if (!answer) {
                response.status = 500;
                return;
            }
            response.set_content(OutboundTransform(Utf8ToGb18030(*answer)), "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() does nothing to a server that is not running yet, so the destructor could
        // wait for ever on one destroyed at once.
        while (m_port > 0 && !m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~StandInService()
    {
        m_server.stop();
        m_thread.join();
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    int port() const { return m_port; }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // The value of a header of the request at index; nothing when it came without one.
    std::optional<std::string> header(std::size_t index, const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_headers.at(index).find(name);
        return found == m_headers.at(index).end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    Reply m_reply;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::vector<httplib::Headers> m_headers;
};

} // namespace zendra::test_support
