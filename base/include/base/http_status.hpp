#pragma once
// The reason phrases of HTTP status codes (the IANA registry's), for messages that name a status a
// server sent without its own phrase.
#include <string>
#include <string_view>

namespace base::http {

// "Proxy Authentication Required" for 407; empty for a code the registry does not name.
std::string_view reason_phrase(int status);
// "407 Proxy Authentication Required", or the number alone for a code without a phrase.
std::string status_text(int status);

}  // namespace base::http
