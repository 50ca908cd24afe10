#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace zendra {

// The two libcurl objects every request owns, freed however the request ends. Both clients
// (publishing and rewrite service) build on these.

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A fresh handle, libcurl's global set-up done first; null when libcurl cannot make one.
CurlEasy NewCurlEasy();

// One option and its value, passed on to curl_easy_setopt as it is: numbers as long (curl_off_t
// for the *_LARGE options), texts and data as pointers, callbacks as function pointers.
class CurlOption {
public:
    template <typename T>
    CurlOption(CURLoption option, T value)
        : m_option(option), m_set([value](CURL* easy, CURLoption o) { return curl_easy_setopt(easy, o, value); })
    {
        // libcurl reads every number as a long or a curl_off_t; an int, a bool or an enum would be
        // read with bytes that were never passed.
        static_assert(!std::is_enum_v<T> &&
                          (!std::is_integral_v<T> || std::is_same_v<T, long> || std::is_same_v<T, curl_off_t>),
                      "pass numbers to libcurl as long or curl_off_t");
    }

    CURLoption option() const { return m_option; }
    CURLcode setOn(CURL* easy) const { return m_set(easy, m_option); }

private:
    CURLoption m_option;
    std::function<CURLcode(CURL*, CURLoption)> m_set;
};

// The options of one transfer, set list by list. The first option libcurl refuses is kept and
// nothing is set after it, and the transfer is then never made: a refused certificate check,
// size cap, time-out or protocol list would otherwise go unnoticed and the request would go out
// weaker than asked.
class CurlSetup {
public:
    explicit CurlSetup(CURL* easy) : m_easy(easy) {}

    CurlSetup& set(std::initializer_list<CurlOption> options);

    bool ok() const { return m_code == CURLE_OK; }
    CURLcode code() const { return m_code; }
    CURLoption refused() const { return m_refused; }
    // "libcurl refused CURLOPT_SSLVERSION: A libcurl function was given a bad argument"; empty
    // while every option was taken.
    std::string error() const;
    CURL* handle() const { return m_easy; }

    // The transfer when every option was taken; otherwise the refusal, and no request is made.
    CURLcode perform() const;

private:
    CURL* m_easy;
    CURLcode m_code = CURLE_OK;
    CURLoption m_refused{};
};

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
CurlSetup& CollectBody(CurlSetup& setup, CappedBody& body);

} // namespace zendra
