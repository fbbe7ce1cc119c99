#include "url/Url.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct TSplit {
    const char* Text;
    const char* Scheme;
    const char* Host;
    int Port;
    const char* PathAndQuery;
};

void ExpectSplit(const TSplit& c) {
    const std::optional<TUrl> url = ParseURL(c.Text);
    ASSERT_TRUE(url.has_value()) << c.Text;
    EXPECT_EQ(url->Scheme, c.Scheme) << c.Text;
    EXPECT_EQ(url->Host, c.Host) << c.Text;
    EXPECT_EQ(url->Port, c.Port) << c.Text;
    EXPECT_EQ(url->PathAndQuery, c.PathAndQuery) << c.Text;
}

} // namespace

// What the old splitting cut wrongly: a colon in the path, the fragment, the credentials.
TEST(ParseURLTest, PathColonsFragmentsAndCredentials) {
    ExpectSplit({"http://en.wikipedia.org/wiki/Special:RecentChanges?feed=rss", "http", "en.wikipedia.org",
                 80, "/wiki/Special:RecentChanges?feed=rss"});
    ExpectSplit({"http://h/redirect?to=http://other/", "http", "h", 80, "/redirect?to=http://other/"});
    ExpectSplit({"http://h/x:81/more", "http", "h", 80, "/x:81/more"});

    const std::optional<TUrl> withFragment = ParseURL("http://h/rss?x=1#top");
    ASSERT_TRUE(withFragment);
    EXPECT_EQ(withFragment->PathAndQuery, "/rss?x=1");
    EXPECT_EQ(withFragment->Fragment, "top");
    EXPECT_EQ(withFragment->Text(), "http://h/rss?x=1#top");

    const std::optional<TUrl> withUser = ParseURL("http://user:p%40ss@host/feed");
    ASSERT_TRUE(withUser);
    EXPECT_EQ(withUser->Host, "host");
    EXPECT_EQ(withUser->User, "user");
    EXPECT_EQ(withUser->Password, "p@ss");
    EXPECT_TRUE(withUser->HasCredentials());
    // The last "@" ends the credentials, as browsers read it.
    const std::optional<TUrl> twoAts = ParseURL("https://a@b:c@host:8443/");
    ASSERT_TRUE(twoAts);
    EXPECT_EQ(twoAts->Host, "host");
    EXPECT_EQ(twoAts->User, "a@b");
    EXPECT_EQ(twoAts->Password, "c");
    EXPECT_EQ(twoAts->Text(), "https://a%40b:c@host:8443/");
}

// Blanks around, a "feed:" prefix or a letter case never turn a secure address into a plain one.
TEST(ParseURLTest, SchemesAndPrefixes) {
    const TSplit cases[] = {
        {" https://x/feed", "https", "x", 443, "/feed"},
        {"\thttps://x", "https", "x", 443, "/"},
        {"\r\n https://x/rss \r\n", "https", "x", 443, "/rss"},
        {"feed:https://x/rss", "https", "x", 443, "/rss"},
        {"FEED:HTTPS://X/rss", "https", "x", 443, "/rss"},
        {"feed:http://x/rss", "http", "x", 80, "/rss"},
        {"feed://x/rss", "http", "x", 80, "/rss"},
        {"HtTpS://Example.COM/Path", "https", "example.com", 443, "/Path"},
        {"https:\\\\x\\blog\\rss", "https", "x", 443, "/blog/rss"},
        {"https:/x", "https", "x", 443, "/"},
        // Stored files may hold addresses without a scheme.
        {"example.com/rss", "http", "example.com", 80, "/rss"},
        {"example.com:8080/rss", "http", "example.com", 8080, "/rss"},
        {"localhost:8080", "http", "localhost", 8080, "/"},
        {"127.0.0.1:81/x", "http", "127.0.0.1", 81, "/x"},
        {"//example.com/rss", "http", "example.com", 80, "/rss"},
    };
    for (const TSplit& c : cases)
        ExpectSplit(c);

    for (const char* text : {"", "   ", "http://", "https:///", "ftp://h/rss", "file:///etc/passwd",
                             "javascript:alert(1)", "javascript:1", "data:text/html,x", "mailto:a@b",
                             "feed:ftp://h/", "feed:x", "/rss", "http://:80/", "http://user@/"})
        EXPECT_FALSE(ParseURL(text)) << text;
}

TEST(ParseURLTest, ControlCharactersAnywhereAreRefused) {
    const std::string address = "http://h/feed?x=1";
    const std::string bad[] = {"\r", "\n", "\r\n", "\t", "\x7f", std::string(1, '\0')};
    for (size_t i = 1; i < address.size(); ++i)
        for (const std::string& b : bad) {
            std::string text = address;
            text.insert(i, b);
            EXPECT_FALSE(ParseURL(text)) << i;
        }
    // Percent-escaped ones stay escaped in the request line.
    const std::optional<TUrl> escaped = ParseURL("http://h/a%0D%0AHost:%20x");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->PathAndQuery, "/a%0D%0AHost:%20x");
    EXPECT_THROW(ParseFeedURL("http://h/\r\nX-Evil: 1"), EURLError);
}

TEST(ParseURLTest, SpacesAndNonAsciiArePercentEncoded) {
    ExpectSplit({"http://h/a b/c?q=x y", "http", "h", 80, "/a%20b/c?q=x%20y"});
    ExpectSplit({"http://h/caf\xC3\xA9?q=\xE2\x82\xAC", "http", "h", 80, "/caf%C3%A9?q=%E2%82%AC"});
    ExpectSplit({"http://h/a%2fb%41?x=%zz", "http", "h", 80, "/a%2fb%41?x=%zz"});
    ExpectSplit({"http://h/\"><script>", "http", "h", 80, "/%22%3E%3Cscript%3E"});
    // Dot segments go, as browsers remove them; backslashes in the query stay.
    ExpectSplit({"http://h/a/./b/../c?x=..\\y", "http", "h", 80, "/a/c?x=..\\y"});
}

TEST(ParseURLTest, HostsAndPorts) {
    const TSplit cases[] = {
        {"http://[::1]:8080/x", "http", "::1", 8080, "/x"},
        {"http://[2001:DB8::7]/", "http", "2001:db8::7", 80, "/"},
        {"https://[::ffff:127.0.0.1]", "https", "::ffff:127.0.0.1", 443, "/"},
        {"http://h:65535/", "http", "h", 65535, "/"},
        {"http://h:0080/", "http", "h", 80, "/"},
        {"http://h:/", "http", "h", 80, "/"},
        {"https://h:80/", "https", "h", 80, "/"},
        {"http://h?q", "http", "h", 80, "/?q"},
    };
    for (const TSplit& c : cases)
        ExpectSplit(c);
    for (const char* text :
         {"http://h:0/", "http://h:65536/", "http://h:+80/", "http://h:8o/", "http://h:-1/", "http://[::1/x]",
          "http://[::g]/", "http://[::1]x/", "http://[]/", "http://h h/", "http://h%41/", "http://h<x>/",
          "http://h:99999999999999999999/"})
        EXPECT_FALSE(ParseURL(text)) << text;

    EXPECT_EQ(ParseURL("http://[::1]:8080/x")->HostHeader(), "[::1]:8080");
    EXPECT_EQ(ParseURL("http://[::1]/x")->HostHeader(), "[::1]");
    EXPECT_EQ(ParseURL("http://H:81/x")->HostHeader(), "h:81");
    EXPECT_EQ(ParseURL("https://h:443/x")->HostHeader(), "h");
    EXPECT_EQ(ParseURL("https://h:80/x")->HostHeader(), "h:80");
}

TEST(ParseURLTest, TextIsNormalisedAndParsesToTheSameParts) {
    const std::pair<const char*, const char*> cases[] = {
        {" HTTPS://User:P%3Aw@Example.com:443/a b#f g", "https://User:P%3Aw@example.com/a%20b#f%20g"},
        {"feed:https://x", "https://x/"},
        {"feed://x/rss", "http://x/rss"},
        {"example.com", "http://example.com/"},
        {"http://[::1]:8080", "http://[::1]:8080/"},
        {"https://:pw@h/", "https://:pw@h/"},
        {"http://h/?", "http://h/?"},
    };
    for (const auto& c : cases) {
        const std::optional<TUrl> url = ParseURL(c.first);
        ASSERT_TRUE(url) << c.first;
        EXPECT_EQ(url->Text(), c.second);
        const std::optional<TUrl> again = ParseURL(url->Text());
        ASSERT_TRUE(again) << c.second;
        EXPECT_EQ(again->Text(), url->Text());
        EXPECT_EQ(again->User, url->User);
        EXPECT_EQ(again->Password, url->Password);
        EXPECT_EQ(again->PathAndQuery, url->PathAndQuery);
        EXPECT_EQ(again->Fragment, url->Fragment);
    }
}

TEST(ParseFeedURLTest, ErrorsNameTheAddressWithoutItsPassword) {
    try {
        ParseFeedURL("ftp://u:secret@h/\r\n");
        FAIL();
    } catch (const EURLError& e) {
        EXPECT_EQ(e.Message(), "Invalid feed address: ftp://u:***@h/%0D%0A");
    }
    try {
        ParseFeedURL("http://u:secret@h/");
        FAIL();
    } catch (const EURLError& e) {
        EXPECT_EQ(e.Message(), "The address holds a password but is not secure");
    }
    EXPECT_THROW(ParseFeedURL("http://u@h/"), EURLError);
    EXPECT_EQ(ParseFeedURL("https://u:secret@h/").Password, "secret");
    EXPECT_EQ(ParseFeedURL(" feed:https://h/rss").Text(), "https://h/rss");
}

TEST(DisplayURLTest, PasswordsMaskedAndControlsEscaped) {
    EXPECT_EQ(DisplayURL("https://user:secret@h/x"), "https://user:***@h/x");
    EXPECT_EQ(DisplayURL("feed:https://user:secret@h/x"), "feed:https://user:***@h/x");
    EXPECT_EQ(DisplayURL("https:\\\\user:secret@h\\x"), "https:\\\\user:***@h\\x");
    EXPECT_EQ(DisplayURL("https://user@h/x"), "https://user@h/x");
    EXPECT_EQ(DisplayURL("http://h/a:b@c"), "http://h/a:b@c");
    EXPECT_EQ(DisplayURL("http://h/\r\n\x7f"), "http://h/%0D%0A%7F");
    EXPECT_EQ(DisplayURL("not an address"), "not an address");
    EXPECT_EQ(DisplayURL(""), "");
}

TEST(URLSchemeTest, LowerCasedOrEmpty) {
    EXPECT_EQ(URLScheme(" HTTPS://x"), "https");
    EXPECT_EQ(URLScheme("javascript:alert(1)"), "javascript");
    EXPECT_EQ(URLScheme("/rss"), "");
    EXPECT_EQ(URLScheme("1x:y"), "");
}

// The examples of RFC 3986, section 5.4, and what feeds and redirects add to them.
TEST(ResolveURLTest, ReferencesAgainstABase) {
    const std::string base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // A Location with spaces around it, a secure one, an absolute one with dots.
        {"  /feed.xml \r\n", "http://a/feed.xml"},
        {"https://b:8443/rss", "https://b:8443/rss"},
        {"https://b/x/../rss", "https://b/rss"},
        {"//[::1]:81/x", "http://[::1]:81/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveURL(base, c.first), c.second) << c.first;

    // A base without a path, a base written with backslashes, a base with a fragment.
    EXPECT_EQ(ResolveURL("http://h", "rss.xml"), "http://h/rss.xml");
    EXPECT_EQ(ResolveURL("http://h?x", "?y"), "http://h?y");
    EXPECT_EQ(ResolveURL("http:\\\\h\\blog\\feed", "atom"), "http://h/blog/atom");
    EXPECT_EQ(ResolveURL("http://h/a/b#top", ""), "http://h/a/b");
    EXPECT_EQ(ResolveURL("http://h/a/b#top", "c"), "http://h/a/c");
}
