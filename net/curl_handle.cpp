/*
 * Wraps libcurl handles, header lists and option setting so that a refused option stops a request
 * before it is sent. CurlSetup keeps the first error code, which both set and perform test, and
 * CollectBody adds the capped body writer through the same path.
 */
#include "net/curl_handle.h"

#include "net/curl_global.h"

#include <algorithm>
#include <string>

namespace zendra {

namespace {

std::size_t appendCapped(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* body = static_cast<CappedBody*>(user);
    const std::size_t bytes = size * count;
    // The min keeps the unsigned subtraction from wrapping. With limit 10 and 8 bytes held, room
    // is 2: a block of 5 adds 2 and returns 0.
    const std::size_t room = body->limit - std::min(body->limit, body->bytes.size());
    if (bytes > room) {
        body->bytes.append(data, room);
        body->overCap = true;
        return 0; // ends the transfer
    }
    body->bytes.append(data, bytes);
    return bytes;
}

} // namespace

CurlEasy NewCurlEasy()
{
    InitialiseCurl();
    return CurlEasy(curl_easy_init());
}

CurlHeaderList::~CurlHeaderList()
{
    curl_slist_free_all(m_list);
}

void CurlHeaderList::append(std::string_view line)
{
    // A failed append returns null and leaves the old list alone; storing that null would leak it.
    if (curl_slist* grown = curl_slist_append(m_list, std::string(line).c_str())) {
        m_list = grown;
    }
}

CurlSetup& CurlSetup::set(std::initializer_list<CurlOption> options)
{
    for (const CurlOption& option : options) {
        if (!ok()) {
            break;
        }
        // A null handle counts as a refusal, so perform then stops too.
        m_code = m_easy != nullptr ? option.setOn(m_easy) : CURLE_FAILED_INIT;
        if (!ok()) {
            m_refused = option.option();
        }
    }
    return *this;
}

std::string CurlSetup::error() const
{
    if (ok()) {
        return {};
    }
    const curl_easyoption* known = curl_easy_option_by_id(m_refused);
    const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                              : "option " + std::to_string(static_cast<int>(m_refused));
    return "libcurl refused " + name + ": " + curl_easy_strerror(m_code);
}

CURLcode CurlSetup::perform() const
{
    return ok() ? curl_easy_perform(m_easy) : m_code;
}

CurlSetup& CollectBody(CurlSetup& setup, CappedBody& body)
{
    curl_write_callback write = appendCapped;
    // Only the address is stored, so body must outlive the transfer.
    return setup.set({{CURLOPT_WRITEFUNCTION, write}, {CURLOPT_WRITEDATA, static_cast<void*>(&body)}});
}

} // namespace zendra
