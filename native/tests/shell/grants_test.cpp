// The grant test and the URL opener's scope, on the program's own grants.
#include "shell/grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "shell/generated.h"

namespace tally::shell {
namespace {

TEST(GlobMatches, StarStandsForAnyRun) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {"https://*", "https://example.org/a?b#c", true},
      {"https://*", "https://", true},
      {"https://*", "https:/", false},
      {"https://*", "xhttps://a", false},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b", "abab", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(PageGrantsOfMain, AllowNinetySixOperationsOfTheShellsCatalogue) {
  const PageGrants grants = generated::page_grants();
  EXPECT_EQ(grants.allowed.size(), 96U);
  EXPECT_TRUE(std::ranges::is_sorted(grants.allowed));
  std::set<std::string_view> catalogue;
  for (const PermissionSet& set : generated::permission_catalogue()) {
    catalogue.insert(set.operations.begin(), set.operations.end());
  }
  EXPECT_EQ(generated::permission_catalogue().size(), 13U);
  for (std::string_view name : grants.allowed) {
    EXPECT_TRUE(catalogue.contains(name)) << name;
  }
}

TEST(PageGrantsOfMain, TheGrantTest) {
  const PageGrants grants = generated::page_grants();
  // What the page uses, and a few of the rest that are granted.
  for (std::string_view cmd : {"event.listen", "event.unlisten", "app.version", "dialog.open", "dialog.save",
                               "dialog.message", "clipboard.read_text", "opener.open_url",
                               "opener.reveal_item_in_dir", "window.is_always_on_top", "path.join",
                               "menu.popup", "tray.new", "resources.close", "webview.internal_toggle_devtools"}) {
    EXPECT_TRUE(grant_allows(grants, "main", cmd)) << cmd;
  }
  // Not granted: writing the clipboard, opening files, changing or making windows.
  for (std::string_view cmd : {"clipboard.write_text", "clipboard.read_image", "clipboard.clear", "opener.open_path",
                               "window.create", "window.set_title", "window.close", "webview.create",
                               "app.set_theme", "app.default_window_icon", "Dialog.open", "dialog.open ",
                               "dialog", "dialog.", ".open", "parse_guide"}) {
    EXPECT_FALSE(grant_allows(grants, "main", cmd)) << cmd;
  }
  EXPECT_FALSE(grant_allows(grants, "other", "dialog.open"));
  EXPECT_FALSE(grant_allows(grants, "", "dialog.open"));
}

TEST(PageGrantsOfMain, OpenerScopeAllowsWebMailAndTelephoneLinksOnly) {
  const PageGrants grants = generated::page_grants();
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/terms", true},
      {"http://example.org", true},
      {"mailto:help@example.org", true},
      {"tel:+15551234567", true},
      {"https://", true},
      {"mailto:", true},
      {"file:///etc/passwd", false},
      {"ftp://example.org/file", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"HTTPS://example.org", false},
      {" https://example.org", false},
      {"https:example.org", false},
      {"http:/example.org", false},
      {"httpx://example.org", false},
      {"", false},
      {"example.org", false},
      {"smb://host/share", false},
      {"tel", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_in_scope(grants, c.url), c.allowed) << c.url;
  }
}

TEST(UrlNotAllowedText, NamesTheProgramOnlyWhenGiven) {
  EXPECT_EQ(url_not_allowed_text("file:///x", std::nullopt), "Not allowed to open url file:///x");
  EXPECT_EQ(url_not_allowed_text("https://x", "edge"), "Not allowed to open url https://x with edge");
}

}  // namespace
}  // namespace tally::shell
