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
    if (curl_slist* grown = curl_slist_append(m_list, std::string(line).c_str())) {
        m_list = grown;
    }
}

void CollectBody(CURL* easy, CappedBody& body)
{
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendCapped);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
}

} // namespace zendra
