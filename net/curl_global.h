#pragma once

namespace zendra {

// libcurl's global set-up, done once for the program by whichever thread first needs HTTP
// (the publishing client and the rewrite service client share it).
void InitialiseCurl();

} // namespace zendra
