#include "shell/acl.h"
#include "shell/dialogs.h"

#include <gtest/gtest.h>

using namespace tolvix::shell;

TEST(WindowGrant, MainMayCallItsCommandsAndNothingElse) {
    WindowGrant grant = main_window_grant();
    for (std::string_view cmd : kAppCommands) {
        EXPECT_TRUE(grant.allows(cmd, "main")) << cmd;
        EXPECT_FALSE(grant.allows(cmd, "other")) << cmd << " must not reach a window without a grant";
    }
    for (std::string_view cmd : kHostCommands) EXPECT_TRUE(grant.allows(cmd, "main")) << cmd;
    for (const char* refused : {"dialog:confirm", "dialog:message", "window:minimize", "window:maximize",
                                "opener:open_path", "Doc_call", "doc_call ", "", "main"})
        EXPECT_FALSE(grant.allows(refused, "main")) << refused;
    EXPECT_EQ(grant.commands().size(), std::size(kAppCommands) + std::size(kHostCommands));
}

TEST(AppPermissions, AllowAndDenyForEachCommand) {
    auto permissions = app_permissions();
    ASSERT_EQ(permissions.size(), 20u);
    auto find = [&](const std::string& id) {
        return std::find_if(permissions.begin(), permissions.end(), [&](auto& p) { return p.id == id; });
    };
    auto allow = find("allow-rollback-start");
    ASSERT_NE(allow, permissions.end());
    EXPECT_EQ(allow->allow, std::vector<std::string>{"rollback_start"});
    EXPECT_TRUE(allow->deny.empty());
    auto deny = find("deny-doc-call");
    ASSERT_NE(deny, permissions.end());
    EXPECT_EQ(deny->deny, std::vector<std::string>{"doc_call"});
}

TEST(UrlScope, OpensWebMailAndPhoneAddressesOnly) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/a?b=c", true}, {"http://example.com", true},  {"HTTPS://Example.com/X", true},
        {"mailto:zoe@example.com", true},     {"MailTo:zoe@example.com", true}, {"tel:+33612345678", true},
        {"file:///etc/passwd", false},        {"ftp://example.com", false},  {"javascript:alert(1)", false},
        {"https:example.com", false},         {"example.com", false},        {"", false},
        {"tolvix://localhost/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

TEST(GlobMatch, StarIsAnyRun) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
    EXPECT_TRUE(glob_match("a*", "a"));
    EXPECT_FALSE(glob_match("a*b", "aXXc"));
    EXPECT_TRUE(glob_match("*", ""));
}

TEST(FileFilters, ExtensionsMatchInAnyLetterCase) {
    EXPECT_EQ(any_case_glob("tolvix"), "*.[tT][oO][lL][vV][iI][xX]");
    EXPECT_EQ(any_case_glob("XLSX"), "*.[xX][lL][sS][xX]");
    EXPECT_EQ(any_case_glob("7z"), "*.7[zZ]");
    EXPECT_EQ(any_case_glob("a*b"), "*.[aA][*][bB]");
}
