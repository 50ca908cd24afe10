#include "net/curl_handle.h"

#include "net/curl_global.h"

#include <string>

namespace zendra {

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

} // namespace zendra
