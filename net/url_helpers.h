#pragma once

#include <string>
#include <string_view>

namespace zendra {

// The bytes between left and right, searched from startPosition (1-based). "#引号" in either
// delimiter stands for a double quote. Letter case (ASCII) is ignored unless caseSensitive.
// Either delimiter missing gives "".
std::string BetweenDelimiters(std::string_view source, std::string_view left, std::string_view right,
                              int startPosition = 1, bool caseSensitive = false);

// The text after the line's first ":", trimmed; "" when there is no ":".
std::string HeaderValue(std::string_view headerLine);

// Host of an address, lower case; with keepPort the ":port" stays.
std::string UrlHost(std::string_view address, bool keepPort = false);

// Port of an address: the explicit one, else 443 for https and 80 otherwise.
int UrlPort(std::string_view address);

// Path and query of an address, beginning with "/"; "/" when the address has no path.
std::string UrlPath(std::string_view address);

// Whether a request body sent to `from` may go on to `to` when the site redirects it there: to the
// same host and port in the same scheme, or from http to https on the same host with the ports of
// the two schemes (80 to 443), as a site moving to TLS does. Anywhere else a form, password
// included, would reach another site, or leave https for clear text.
bool RedirectMayCarryBody(std::string_view from, std::string_view to);

// The address without an account in it ("http://user:password@host/..." becomes
// "http://host/..."), for showing or keeping an address where a password must not go.
std::string AddressWithoutAccount(std::string_view address);

} // namespace zendra
