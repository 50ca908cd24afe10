#pragma once

#include "support/raw_http_server.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zendra::test_support {

// A 1x1 grey JPEG (libjpeg's own output, 141 bytes): a real picture, so that any image check accepts it.
inline const std::string& tinyJpeg()
{
    static const std::string bytes(
        "\xFF\xD8\xFF\xDB\x00\x43\x00\x10\x0B\x0C\x0E\x0C\x0A\x10\x0E\x0D\x0E\x12\x11\x10\x13\x18\x28\x1A"
        "\x18\x16\x16\x18\x31\x23\x25\x1D\x28\x3A\x33\x3D\x3C\x39\x33\x38\x37\x40\x48\x5C\x4E\x40\x44\x57"
        "\x45\x37\x38\x50\x6D\x51\x57\x5F\x62\x67\x68\x67\x3E\x4D\x71\x79\x70\x64\x78\x5C\x65\x67\x63\xFF"
        "\xC0\x00\x0B\x08\x00\x01\x00\x01\x01\x01\x11\x00\xFF\xC4\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xC4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x3F\xFF\xD9",
        141);
    return bytes;
}

// How an image address of the server answers.
enum class ImageAnswer {
    Jpeg,         // 200 with tinyJpeg()
    NotFound,     // 404 with a JPEG body, so that only the status tells
    Empty,        // 200 with no body
    Html,         // 200 with an error page
    Oversize,     // 200 with a JPEG header and oversizeBytes() bytes in all
    Stall,        // nothing at all until the server stops
    StallHalfway, // the header and half of a JPEG body, then nothing until the server stops
};

// A local image search service on 127.0.0.1. "/s?q=...&c=0&s=&page=N" answers a UTF-8 result
// page whose `<ul class="images">` block lists the page's entries as
// {'img_src':'ADDRESS','img_size':'1x1'}; a page never set answers with an empty block (the
// results ran out). "/img/NAME.jpg" answers as setImage said, a JPEG by default. Every request's
// path is recorded.
class ImageSearchServer {
public:
    ImageSearchServer() : m_server([this](RawExchange& e) { answer(e); }) {}

    // "http://127.0.0.1:PORT", the endpoint of the search.
    std::string endpoint() const { return m_server.origin(); }
    std::string imageAddress(std::string_view name) const { return endpoint() + "/img/" + std::string(name) + ".jpg"; }

    // Page N lists these images of the server (names without ".jpg").
    void setPage(int page, const std::vector<std::string>& names)
    {
        std::vector<std::string> addresses;
        for (const std::string& name : names) {
            addresses.push_back(imageAddress(name));
        }
        setPageAddresses(page, addresses);
    }
    // Page N lists these addresses as they are (other hosts, other schemes, empty ones).
    void setPageAddresses(int page, const std::vector<std::string>& addresses)
    {
        setRawPage(page, resultPage(addresses));
    }
    // Page N has no image block at all.
    void setPageWithoutBlock(int page) { setRawPage(page, "<html><body><p>没有找到相关图片</p></body></html>"); }
    // Page N answers exactly these bytes (a page in another encoding, a malformed one).
    void setRawPage(int page, std::string body)
    {
        std::lock_guard lock(m_mutex);
        m_pages[page] = Page{std::move(body), false};
    }
    // Page N never answers until the server stops.
    void stallPage(int page)
    {
        std::lock_guard lock(m_mutex);
        m_pages[page] = Page{{}, true};
    }

    void setImage(std::string_view name, ImageAnswer how)
    {
        std::lock_guard lock(m_mutex);
        m_images[std::string(name)] = how;
    }
    void setOversizeBytes(std::size_t bytes)
    {
        std::lock_guard lock(m_mutex);
        m_oversizeBytes = bytes;
    }

    // The result page the server builds for these addresses.
    static std::string resultPage(const std::vector<std::string>& addresses)
    {
        std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>图片搜索</title></head><body>"
                           "<div id=\"wrap\"><ul class=\"images\">";
        for (const std::string& address : addresses) {
            page += "<li data=\"{'img_src':'" + address + "','img_size':'1x1','title':'图片'}\"></li>";
        }
        page += "</ul></div></body></html>";
        return page;
    }

    // Request paths in the order they arrived, e.g. "/s?q=%E7%8C%AB&c=0&s=&page=0", "/img/a.jpg".
    std::vector<std::string> paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    // The page numbers of the result pages asked for, in order.
    std::vector<int> pagesAsked() const
    {
        std::vector<int> pages;
        for (const std::string& path : paths()) {
            const std::size_t at = path.rfind("&page=");
            if (path.starts_with("/s?") && at != std::string::npos) {
                pages.push_back(std::atoi(path.c_str() + at + 6));
            }
        }
        return pages;
    }
    // The names of the images asked for (without ".jpg"), in order.
    std::vector<std::string> imagesAsked() const
    {
        std::vector<std::string> names;
        for (const std::string& path : paths()) {
            if (path.starts_with("/img/")) {
                names.push_back(imageName(path));
            }
        }
        return names;
    }
    // Waits until a request for this path came (true) or the time is up (false).
    bool waitForPath(std::string_view path, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            for (const std::string& seen : paths()) {
                if (seen == path) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    struct Page {
        std::string body;
        bool stall = false;
    };

    static std::string requestPath(const std::string& request)
    {
        const std::size_t start = request.find(' ');
        const std::size_t end = request.find(" HTTP/");
        if (start == std::string::npos || end == std::string::npos || end <= start) {
            return {};
        }
        return request.substr(start + 1, end - start - 1);
    }

    // "/img/NAME.jpg" to NAME.
    static std::string imageName(std::string_view path)
    {
        path.remove_prefix(std::string_view("/img/").size());
        if (path.ends_with(".jpg")) {
            path.remove_suffix(4);
        }
        return std::string(path);
    }

    static std::string answerWith(std::string_view status, std::string_view type, std::string_view body)
    {
        return httpAnswer(status, "Content-Type: " + std::string(type) + "\r\nConnection: close\r\n", body);
    }

    void answer(RawExchange& e)
    {
        const std::string path = requestPath(e.request());
        std::unique_lock lock(m_mutex);
        m_paths.push_back(path);
        if (path.starts_with("/s?")) {
            const std::size_t at = path.rfind("&page=");
            const int number = at == std::string::npos ? -1 : std::atoi(path.c_str() + at + 6);
            const auto page = m_pages.find(number);
            const Page found = page != m_pages.end() ? page->second : Page{resultPage({}), false};
            lock.unlock();
            if (found.stall) {
                e.stall();
                return;
            }
            e.send(answerWith("HTTP/1.1 200 OK", "text/html; charset=utf-8", found.body));
            return;
        }
        if (!path.starts_with("/img/")) {
            lock.unlock();
            e.send(answerWith("HTTP/1.1 404 Not Found", "text/html", "<html>404</html>"));
            return;
        }
        const auto image = m_images.find(imageName(path));
        const ImageAnswer how = image != m_images.end() ? image->second : ImageAnswer::Jpeg;
        const std::size_t oversize = m_oversizeBytes;
        lock.unlock();
        switch (how) {
        case ImageAnswer::Jpeg:
            e.send(answerWith("HTTP/1.1 200 OK", "image/jpeg", tinyJpeg()));
            break;
        case ImageAnswer::NotFound:
            e.send(answerWith("HTTP/1.1 404 Not Found", "image/jpeg", tinyJpeg()));
            break;
        case ImageAnswer::Empty:
            e.send(answerWith("HTTP/1.1 200 OK", "image/jpeg", ""));
            break;
        case ImageAnswer::Html:
            e.send(answerWith("HTTP/1.1 200 OK", "text/html", "<html><body>图片已删除</body></html>"));
            break;
        case ImageAnswer::Oversize: {
            std::string body = tinyJpeg();
            body.resize(std::max(oversize, body.size()), '\0');
            e.send(answerWith("HTTP/1.1 200 OK", "image/jpeg", body));
            break;
        }
        case ImageAnswer::Stall:
            e.stall();
            break;
        case ImageAnswer::StallHalfway: {
            const std::string whole = answerWith("HTTP/1.1 200 OK", "image/jpeg", tinyJpeg());
            e.send(std::string_view(whole).substr(0, whole.size() - tinyJpeg().size() / 2));
            e.stall();
            break;
        }
        }
    }

    mutable std::mutex m_mutex;
    std::map<int, Page> m_pages;
    std::map<std::string, ImageAnswer> m_images;
    std::size_t m_oversizeBytes = std::size_t{21} << 20;
    std::vector<std::string> m_paths;
    // Last, so that it starts when everything it answers from exists and stops first.
    RawHttpServer m_server;
};

} // namespace zendra::test_support
