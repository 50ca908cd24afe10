/*
 * Sets up libcurl once; threads arriving during the set-up wait for it.
 */
#include "net/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace zendra {

void InitialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace zendra
