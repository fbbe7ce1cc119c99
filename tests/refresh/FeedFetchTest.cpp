// Following redirects, the HTTP date of a conditional request, and what a redirect does to a
// feed of the refresh.
#include "refresh/FeedFetch.h"

#include <openssl/ssl.h>

#include <csignal>
#include <mutex>

#include "NginxFixture.h"
#include "RefreshTestSupport.h"
#include "TestCertificates.h"

namespace {

using namespace refresh_test;

std::string Redirect(const std::string& status, const std::string& location) {
    return Response(status, "Location: " + location + "\r\n", "moved");
}

// The request lines a server saw, in order.
std::vector<std::string> RequestLines(const LoopbackHttpServer& server) {
    std::vector<std::string> lines;
    for (const std::string& request : server.Requests())
        lines.push_back(request.substr(0, request.find("\r\n")));
    return lines;
}

template <typename TError> std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const TError& e) {
        return e.what();
    }
    return "<no error>";
}

// The normalised text of the address a redirect from current to location leads to.
std::string Target(const std::string& current, const std::string& location) {
    return RedirectTarget(ParseFeedURL(current), location).Text();
}

TEST(RedirectTargetTest, ResolvedAgainstTheAddressAskedAndNeverDowngraded) {
    EXPECT_EQ(Target("http://h/blog/feed", "atom.xml"), "http://h/blog/atom.xml");
    EXPECT_EQ(Target("http://h/blog/feed", " /rss \r"), "http://h/rss");
    EXPECT_EQ(Target("http://h/feed", "https://h/feed"), "https://h/feed");
    EXPECT_EQ(Target("https://h/feed", "//cdn.h/feed"), "https://cdn.h/feed");
    EXPECT_EQ(Target("HTTPS://h/feed", "HTTPS://H/new"), "https://h/new");
    EXPECT_EQ(Target("https://h/feed", "/wiki/Special:Feed#top"), "https://h/wiki/Special:Feed#top");

    EXPECT_EQ(MessageOf<ERedirectError>([] { Target("https://h/feed", "http://h/feed"); }),
              "The server redirects to an insecure address: http://h/feed");
    EXPECT_EQ(MessageOf<ERedirectError>([] { Target("https://h/feed", "ftp://h/feed "); }),
              "The server redirects to an insecure address: ftp://h/feed");
    EXPECT_EQ(MessageOf<ERedirectError>([] { Target("https://h/feed", "http://u:pw@h/feed"); }),
              "The server redirects to an insecure address: http://u:***@h/feed");
    // Neither a missing Location nor a scheme the reader does not speak is a document address.
    EXPECT_EQ(MessageOf<EHTTPError>([] { Target("http://h/feed", " "); }),
              "The server response is incorrect");
    EXPECT_EQ(MessageOf<EHTTPError>([] { Target("http://h/feed", "mailto:a@h"); }),
              "The server response is incorrect");
    EXPECT_EQ(MessageOf<EHTTPError>([] { Target("http://h/feed", "ftp://h/feed"); }),
              "The server response is incorrect");
    // A target is parsed as a feed's address is: no control character, no password in the clear.
    EXPECT_EQ(MessageOf<EURLError>([] { Target("http://h/feed", "/a\001b"); }),
              "Invalid feed address: http://h/a%01b");
    EXPECT_EQ(MessageOf<EURLError>([] { Target("http://h/feed", "http://u:pw@h/feed"); }),
              "The address holds a password but is not secure");
}

// The client gets the parts of the address, never its fragment; the credentials only over TLS.
TEST(AimClientTest, TheRequestTargetIsThePathAndQueryAndCredentialsNeedTls) {
    THTTPClient client;
    AimClient(client, ParseFeedURL("https://u:p%40ss@Example.org:8443/wiki/Special:Feed?x=a:b#top"));
    EXPECT_EQ(client.Host, "example.org");
    EXPECT_EQ(client.Port, 8443);
    EXPECT_EQ(client.Path, "/wiki/Special:Feed?x=a:b");
    EXPECT_TRUE(client.Secure);
    EXPECT_EQ(client.RequestHeaders.Values("Authorization"), "Basic dTpwQHNz");
    // Every length of credentials, padded as base64 is.
    const std::pair<const char*, const char*> padded[] = {{"https://a:@h/", "Basic YTo="},
                                                          {"https://ab:c@h/", "Basic YWI6Yw=="},
                                                          {"https://abc:d@h/", "Basic YWJjOmQ="}};
    for (const auto& [address, header] : padded) {
        AimClient(client, ParseFeedURL(address));
        EXPECT_EQ(client.RequestHeaders.Values("Authorization"), header) << address;
    }
    // The next address takes none of them along, and plain http never carries any.
    AimClient(client, ParseFeedURL("http://h/feed"));
    EXPECT_EQ(client.RequestHeaders.Values("Authorization"), "");
    EXPECT_FALSE(client.Secure);
    EXPECT_EQ(client.Port, 80);
    AimClient(client, *ParseURL("http://u:pw@h/feed"));
    EXPECT_EQ(client.RequestHeaders.Values("Authorization"), "");
    EXPECT_EQ(client.Host, "h");
}

TEST(FormatHttpDateTest, EnglishNamesInGmtToTheSecond) {
    EXPECT_EQ(FormatHttpDate(UnixToDateTime(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHttpDate(UnixToDateTime(1709164800.4)), "Thu, 29 Feb 2024 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(UnixToDateTime(1709164799.6)), "Thu, 29 Feb 2024 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(UnixToDateTime(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
    // Dates no server can have sent: nothing rather than a wrong text.
    EXPECT_EQ(FormatHttpDate(1.0), "");
    EXPECT_EQ(FormatHttpDate(3e6), "");
}

TEST(UserAgentTest, NamesTheProgramAndItsSite) {
    EXPECT_EQ(DefaultUserAgent(), "Tovel RSS Reader/1.00 (+https://tovelsoft.example/)");
}

// A server whose pages are set after it has started, so that two servers can name each other.
class TScriptedSite {
public:
    TScriptedSite()
        : FServer([this](LoopbackConnection& connection) {
              const std::string request = connection.ReadRequest();
              const size_t start = request.find(' ') + 1;
              const std::string path = request.substr(start, request.find(' ', start) - start);
              std::string reply = Response("404 Not Found", "", "gone");
              {
                  std::lock_guard<std::mutex> lock(FLock);
                  const auto page = FPages.find(path);
                  if (page != FPages.end())
                      reply = page->second;
              }
              connection.Send(reply);
          }) {}
    void Set(const std::string& path, const std::string& reply) {
        std::lock_guard<std::mutex> lock(FLock);
        FPages[path] = reply;
    }
    std::string Url(const std::string& path) const { return FServer.Url(path); }
    const LoopbackHttpServer& Server() const { return FServer; }

private:
    std::mutex FLock;
    std::map<std::string, std::string> FPages;
    LoopbackHttpServer FServer;
};

// Every redirect status, relative and absolute, across two servers: five hops end at the
// document, each with the method and request headers of the first.
TEST(FetchFollowingRedirectsTest, FiveHopsOfEveryKindReachTheDocument) {
    TScriptedSite first;
    TScriptedSite second;
    first.Set("/feeds/a", Redirect("301 Moved Permanently", "b?x=1"));
    first.Set("/feeds/b?x=1", Redirect("302 Found", "/c"));
    first.Set("/c", Redirect("303 See Other", second.Url("/d/")));
    second.Set("/d/", Redirect("307 Temporary Redirect", "../e"));
    second.Set("/e", Redirect("308 Permanent Redirect", first.Url("/f")));
    first.Set("/f", Response("200 OK", "", "<rss>final</rss>"));

    THTTPClient client;
    client.RequestHeaders.SetValue("If-None-Match", "\"t\"");
    const TFetchResult result = FetchFollowingRedirects(client, ParseFeedURL(first.Url("/feeds/a")));
    EXPECT_EQ(result.FinalURL.Text(), first.Url("/f"));
    EXPECT_EQ(result.Redirects, 5);
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.Content, "<rss>final</rss>");
    EXPECT_EQ(RequestLines(first.Server()),
              (std::vector<std::string>{"GET /feeds/a HTTP/1.1", "GET /feeds/b?x=1 HTTP/1.1",
                                        "GET /c HTTP/1.1", "GET /f HTTP/1.1"}));
    EXPECT_EQ(RequestLines(second.Server()),
              (std::vector<std::string>{"GET /d/ HTTP/1.1", "GET /e HTTP/1.1"}));
    for (const auto* site : {&first, &second})
        for (const std::string& request : site->Server().Requests())
            EXPECT_NE(request.find("\r\nIf-None-Match: \"t\"\r\n"), std::string::npos) << request;
}

TEST(FetchFollowingRedirectsTest, ASixthHopOrALoopEndsTheFetch) {
    TScriptedSite site;
    for (int i = 0; i < 6; ++i)
        site.Set("/r" + std::to_string(i), Redirect("302 Found", "/r" + std::to_string(i + 1)));
    site.Set("/r6", Response("200 OK", "", "<rss/>"));
    site.Set("/loop/a", Redirect("301 Moved Permanently", "b"));
    site.Set("/loop/b", Redirect("301 Moved Permanently", site.Url("/loop/a")));
    site.Set("/bare", Response("302 Found", "", "no location"));

    THTTPClient client;
    const std::string url = site.Url("/r0");
    EXPECT_EQ(MessageOf<ERedirectError>([&] { FetchFollowingRedirects(client, ParseFeedURL(url)); }),
              "Too many redirects for " + url);
    EXPECT_EQ(site.Server().Requests().size(), 6u) << "the sixth redirect is not followed";
    EXPECT_EQ(FetchFollowingRedirects(client, ParseFeedURL(site.Url("/r1"))).Redirects, 5);

    const size_t before = site.Server().Requests().size();
    const std::string loop = site.Url("/loop/a");
    EXPECT_EQ(MessageOf<ERedirectError>([&] { FetchFollowingRedirects(client, ParseFeedURL(loop)); }),
              "Too many redirects for " + loop);
    EXPECT_EQ(site.Server().Requests().size(), before + 2) << "a loop ends as soon as it closes";

    EXPECT_EQ(
        MessageOf<EHTTPError>([&] { FetchFollowingRedirects(client, ParseFeedURL(site.Url("/bare"))); }),
        "The server response is incorrect");
}

TEST(FetchFollowingRedirectsTest, TheCallerMayEndItBeforeAnyExchange) {
    TScriptedSite site;
    site.Set("/a", Redirect("302 Found", "/b"));
    site.Set("/b", Response("200 OK", "", "<rss/>"));
    THTTPClient client;
    int exchanges = 0;
    EXPECT_EQ(MessageOf<Exception>([&] {
                  FetchFollowingRedirects(client, ParseFeedURL(site.Url("/a")), [&] {
                      if (++exchanges == 2)
                          throw Exception("stopped");
                  });
              }),
              "stopped");
    EXPECT_EQ(site.Server().Requests().size(), 1u);
}

// From a plain address to a secure one, as most sites move their feeds; nginx itself then sends
// the request for a folder on to the folder's address with a "/".
TEST(FetchFollowingRedirectsTest, PlainToSecureIsFollowed) {
    const TestCertificates& certificates = TestCertificates::Get();
    if (!certificates.Ok())
        GTEST_SKIP() << certificates.Error();
    NginxFixture nginx;
    nginx.EnableTls(certificates.Good.Certificate, certificates.Good.Key);
    if (!nginx.Start())
        GTEST_SKIP() << "nginx is not available: " << nginx.Error();
    nginx.WriteFile("blog/index.html", "<rss>secure</rss>");
    const ScopedEnv trust("SSL_CERT_FILE", certificates.CAFile.c_str());
    TScriptedSite site;
    site.Set("/feed", Redirect("301 Moved Permanently", nginx.TlsUrl("/blog")));

    THTTPClient client;
    const TFetchResult result = FetchFollowingRedirects(client, ParseFeedURL(site.Url("/feed")));
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.Content, "<rss>secure</rss>");
    EXPECT_EQ(result.Redirects, 2);
    EXPECT_EQ(result.FinalURL.Text(), nginx.TlsUrl("/blog/"));
}

// A scripted https site on a loopback address, with the test CA's certificate for localhost and
// 127.0.0.1: each request is read over the session, recorded as it arrived, and answered by its
// path from a table set at any time; unknown paths get 404.
class TSecureSite {
public:
    explicit TSecureSite(const TestCertificates& certificates, const std::string& address = "127.0.0.1")
        : FContext(NewContext(certificates)),
          FServer([this](LoopbackConnection& connection) { Serve(connection); }, address) {}
    ~TSecureSite() {
        FServer.Stop();
        SSL_CTX_free(FContext);
    }
    TSecureSite(const TSecureSite&) = delete;
    TSecureSite& operator=(const TSecureSite&) = delete;

    void Set(const std::string& path, const std::string& reply) {
        std::lock_guard<std::mutex> lock(FLock);
        FPages[path] = reply;
    }
    // "https://<host>:<port>" followed by path.
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(FServer.Port()) + path;
    }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }
    int Port() const { return FServer.Port(); }

private:
    static SSL_CTX* NewContext(const TestCertificates& certificates) {
        // A client that has gone must not end the tests when the server writes.
        signal(SIGPIPE, SIG_IGN);
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context, certificates.Good.Certificate.c_str());
        SSL_CTX_use_PrivateKey_file(context, certificates.Good.Key.c_str(), SSL_FILETYPE_PEM);
        return context;
    }

    void Serve(LoopbackConnection& connection) {
        SSL* ssl = SSL_new(FContext);
        SSL_set_fd(ssl, connection.Handle());
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            const size_t start = request.find(' ') + 1;
            const std::string path = request.substr(start, request.find(' ', start) - start);
            std::string reply = Response("404 Not Found", "", "gone");
            {
                std::lock_guard<std::mutex> lock(FLock);
                FRequests.push_back(request);
                const auto page = FPages.find(path);
                if (page != FPages.end())
                    reply = page->second;
            }
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        }
        connection.Close();
        SSL_free(ssl);
    }

    SSL_CTX* FContext;
    mutable std::mutex FLock;
    std::map<std::string, std::string> FPages;
    std::vector<std::string> FRequests;
    LoopbackHttpServer FServer;
};

// The Authorization header of a recorded request; "" when it has none.
std::string AuthorizationOf(const std::string& request) {
    const std::string head = RequestHead(request);
    const size_t at = head.find("\r\nAuthorization: ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + 17;
    return head.substr(from, head.find("\r\n", from) - from);
}

class SecureRefreshTest : public RefreshTest {
protected:
    void SetUp() override {
        if (!Certificates.Ok())
            GTEST_SKIP() << Certificates.Error();
    }
    const TestCertificates& Certificates = TestCertificates::Get();
    // The clients of the refresh are made after it, so they trust the test CA.
    const ScopedEnv Trust{"SSL_CERT_FILE", Certificates.Ok() ? Certificates.CAFile.c_str() : ""};
};

// Whatever stands before "https://" in the stored text, the document comes over TLS.
TEST_F(SecureRefreshTest, APrefixedSecureAddressIsServedOverTls) {
    TSecureSite site(Certificates);
    site.Set("/feed", Response("200 OK", "", "<rss>secure</rss>"));
    TFeedListItem* blank = AddFeed("blank", " " + site.Url("/feed"));
    TFeedListItem* prefixed = AddFeed("prefixed", "feed:" + site.Url("/feed"));
    Force = true;
    TRefreshRun run;
    run.Run(Feeds, Force);
    for (const TFeedListItem* feed : {blank, prefixed}) {
        EXPECT_EQ(feed->ErrorText, "") << feed->FeedName;
        EXPECT_EQ(ReadCache(feed->FeedID), "<rss>secure</rss>") << feed->FeedName;
    }
    EXPECT_EQ(site.Requests().size(), 2u);
}

// The user name and password of an address go, as Basic authorization, only over TLS to the
// scheme, host and port they were written with: along a redirect on that site, never to another
// host or port, never over plain http; and no text the reader shows holds the password.
TEST_F(SecureRefreshTest, CredentialsGoOnlyToTheirOwnSecureSite) {
    // "localhost" stands for another loopback host, which the test certificate names too.
    const ScopedHostResolver resolver({{"localhost", "127.0.0.2"}});
    TSecureSite site(Certificates);
    std::unique_ptr<TSecureSite> other;
    try {
        other = std::make_unique<TSecureSite>(Certificates, "127.0.0.2");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "127.0.0.2 cannot be listened on: " << e.what();
    }
    TSecureSite port(Certificates);
    LoopbackHttpServer plainServer([](LoopbackConnection& connection) {
        connection.ReadRequest();
        connection.Send(Response("200 OK", "", "<rss/>"));
    });
    const std::string secret = "s3cret";
    const std::string basic = "Basic cmVhZGVyOnMzY3JldA=="; // reader:s3cret
    auto withCredentials = [](const std::string& url) {
        return url.substr(0, 8) + "reader:s3cret@" + url.substr(8);
    };
    site.Set("/private", Response("200 OK", "", "<rss>private</rss>"));
    site.Set("/moved", Response("302 Found", "Location: /private\r\n", ""));
    site.Set("/away", Response("302 Found", "Location: " + other->Url("/public", "localhost") + "\r\n", ""));
    site.Set("/port", Response("302 Found", "Location: " + port.Url("/public") + "\r\n", ""));
    other->Set("/public", Response("200 OK", "", "<rss>public</rss>"));
    port.Set("/public", Response("200 OK", "", "<rss>public</rss>"));

    TFeedListItem* direct = AddFeed("direct", withCredentials(site.Url("/private")));
    TFeedListItem* moved = AddFeed("moved", withCredentials(site.Url("/moved")));
    TFeedListItem* away = AddFeed("away", withCredentials(site.Url("/away")));
    TFeedListItem* otherPort = AddFeed("port", withCredentials(site.Url("/port")));
    TFeedListItem* missing = AddFeed("missing", withCredentials(site.Url("/missing")));
    TFeedListItem* plain =
        AddFeed("plain", "http://reader:s3cret@127.0.0.1:" + std::to_string(plainServer.Port()) + "/feed");
    Force = true;
    TRefreshRun run;
    run.MaxParallel = 1;
    run.Run(Feeds, Force);

    EXPECT_EQ(direct->ErrorText, "");
    EXPECT_EQ(ReadCache(direct->FeedID), "<rss>private</rss>");
    EXPECT_EQ(moved->ErrorText, "");
    EXPECT_EQ(ReadCache(moved->FeedID), "<rss>private</rss>");
    EXPECT_EQ(away->ErrorText, "");
    EXPECT_EQ(ReadCache(away->FeedID), "<rss>public</rss>");
    EXPECT_EQ(otherPort->ErrorText, "");
    EXPECT_EQ(missing->ErrorText,
              "Unable to open https://reader:***@127.0.0.1:" + std::to_string(site.Port()) + "/missing");
    EXPECT_EQ(plain->ErrorText, "The address holds a password but is not secure");
    EXPECT_EQ(plainServer.Connections(), 0);

    // Every request to the site itself carried them; none anywhere else did.
    ASSERT_EQ(site.Requests().size(), 6u);
    for (const std::string& request : site.Requests())
        EXPECT_EQ(AuthorizationOf(request), basic) << request;
    ASSERT_EQ(other->Requests().size(), 1u);
    EXPECT_EQ(AuthorizationOf(other->Requests()[0]), "") << other->Requests()[0];
    ASSERT_EQ(port.Requests().size(), 1u);
    EXPECT_EQ(AuthorizationOf(port.Requests()[0]), "") << port.Requests()[0];

    for (const std::string& status : run.Statuses)
        EXPECT_EQ(status.find(secret), std::string::npos) << status;
    EXPECT_NE(run.Statuses[0].find("reader:***@"), std::string::npos) << run.Statuses[0];
    for (const auto& item : Feeds.Items)
        EXPECT_EQ(item->ErrorText.find(secret), std::string::npos) << item->ErrorText;
}

// In the refresh: the cache holds the final document under the address the user wrote, and
// the redirect errors reach the feed in their own words.
TEST_F(RefreshTest, RedirectedFeedsKeepTheirAddress) {
    TScriptedSite site;
    site.Set("/moved", Redirect("301 Moved Permanently", "/feed.xml"));
    site.Set("/feed.xml",
             Response("200 OK", LastModified(kServedTime) + "ETag: \"f\"\r\n", "<rss>moved</rss>"));
    site.Set("/gone", Redirect("302 Found", "/missing"));
    for (int i = 0; i < 6; ++i)
        site.Set("/r" + std::to_string(i), Redirect("302 Found", "/r" + std::to_string(i + 1)));
    TFeedListItem* moved = AddFeed("moved", site.Url("/moved"));
    TFeedListItem* gone = AddFeed("gone", site.Url("/gone"));
    TFeedListItem* endless = AddFeed("endless", site.Url("/r0"));
    WriteCache(endless->FeedID, "kept");

    TRefreshRun run;
    run.Run(Feeds, Force);
    EXPECT_EQ(moved->FeedURL, site.Url("/moved"));
    EXPECT_EQ(moved->ErrorText, "");
    EXPECT_EQ(ReadCache(moved->FeedID), "<rss>moved</rss>");
    EXPECT_EQ(ReadETag(moved->FeedID), "\"f\"");
    EXPECT_DOUBLE_EQ(moved->LastModifiedDate, UnixToDateTime(kServedTime));
    EXPECT_EQ(run.OutcomeOf(moved->FeedID).StatusCode, 200);

    EXPECT_EQ(gone->ErrorText, "Unable to open " + gone->FeedURL);
    EXPECT_EQ(run.OutcomeOf(gone->FeedID).StatusCode, 404);
    EXPECT_EQ(endless->ErrorText, "Too many redirects for " + endless->FeedURL);
    EXPECT_EQ(ReadCache(endless->FeedID), "kept");
    EXPECT_EQ(run.OutcomeOf(endless->FeedID).StatusCode, 302);

    // The next check asks the first address again, with the final document's validators.
    TestClock = TestClock + 10 * 60;
    site.Set("/feed.xml", "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
    TRefreshRun second;
    second.Run(Feeds, Force);
    EXPECT_EQ(moved->ErrorText, "");
    EXPECT_EQ(second.OutcomeOf(moved->FeedID).StatusCode, 304);
    EXPECT_EQ(ReadCache(moved->FeedID), "<rss>moved</rss>");
    std::string last;
    for (const std::string& request : site.Server().Requests())
        if (request.rfind("GET /feed.xml ", 0) == 0)
            last = RequestHead(request);
    EXPECT_NE(last.find("If-None-Match: \"f\"\r\n"), std::string::npos) << last;
}

} // namespace
