#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zendra {

// The two libcurl objects every request owns, freed however the request ends. Both clients
// (publishing and rewrite service) build on these.

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A fresh handle, libcurl's global set-up done first; null when libcurl cannot make one.
CurlEasy NewCurlEasy();

// Request header lines in the order they were appended.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // A line libcurl cannot store (out of memory) is left out; the list stays usable.
    void append(std::string_view line);
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

// An answer's body read into memory up to a cap, so that no peer can fill the memory. Past the
// cap the transfer ends with what fitted kept and overCap set.
struct CappedBody {
    std::string bytes;
    std::size_t limit = 0;
    bool overCap = false;
};

// Makes body the handle's write target.
void CollectBody(CURL* easy, CappedBody& body);

} // namespace zendra
