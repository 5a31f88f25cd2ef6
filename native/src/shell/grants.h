// The grant test the shell makes for every service call of the page, and the URL
// opener's scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/config.h"

namespace tally::shell {

// Whether `pattern` matches the whole of `text`; "*" in the pattern stands for any
// run of characters (none included), every other character for itself, case and
// all.
bool glob_matches(std::string_view pattern, std::string_view text);

// Whether the window `window_label` may call the service operation `cmd`
// ("dialog.open"): the window is one the grants name and `cmd` is allowed, byte for
// byte.
bool grant_allows(const PageGrants& grants, std::string_view window_label, std::string_view cmd);

// Whether the URL opener may open `url`: it matches one of the scope's patterns.
bool url_in_scope(const PageGrants& grants, std::string_view url);

// "Not allowed to open url {url}{ with PROGRAM}".
std::string url_not_allowed_text(std::string_view url, std::optional<std::string_view> with);

}  // namespace tally::shell
