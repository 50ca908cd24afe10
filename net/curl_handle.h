#pragma once

#include <curl/curl.h>

#include <memory>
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

} // namespace zendra
