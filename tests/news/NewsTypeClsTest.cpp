#include "news/NewsTypeCls.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <random>
#include <sstream>

#include "NewsTestSupport.h"
#include "dates/NewsDates.h"
#include "platform/Charset.h"

namespace {

const std::string kPrivet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"; // Привет in UTF-8
const std::string kFFFD = "\xEF\xBF\xBD";

class NewsTypeClsTest : public ::testing::Test, protected TNewsFixtureBase {
protected:
    std::string Load(const std::string& document) { return LoadDocument(document); }
};

TEST_F(NewsTypeClsTest, RssFieldsComeFromTheirElementsInAnyCase) {
    ASSERT_EQ(Load(R"(<?xml version="1.0"?>
<rss version="2.0"><channel><title>Channel title</title><link>http://site/</link>
<item><title>Fish &amp; chips</title><description><![CDATA[<p>Hi &amp; bye</p>]]></description>
<link>http://site/a?x=1&amp;y=2</link><pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate><author>ann@site</author></item>
<ITEM><Title>Second</Title><PubDate>Sun, 08 Sep 2002 10:00:00 GMT</PubDate><title>ignored later title</title></ITEM>
<items><title>not an item</title></items>
</channel><item><title>outside the channel</title></item></rss>)"),
              "");
    ASSERT_EQ(News->ItemCount(), 2);
    EXPECT_EQ(At(0).Title, "Fish & chips");
    EXPECT_EQ(At(0).Description, " <p>Hi & bye</p>");   // the CDATA section comes after a space
    EXPECT_EQ(At(0).Link, "http://site/a?x=1&amp;y=2"); // links stay as written
    EXPECT_EQ(At(0).Author, "ann@site");
    EXPECT_EQ(At(0).Date, DecodeRfc822Date("Sat, 07 Sep 2002 00:00:01 GMT"));
    EXPECT_NE(At(0).Date, 0);
    EXPECT_EQ(At(0).Feed, Feeds.Item(0));
    EXPECT_EQ(At(1).Title, "Second");
    EXPECT_EQ(At(1).Date, DecodeRfc822Date("Sun, 08 Sep 2002 10:00:00 GMT"));
    EXPECT_EQ(At(1).Description, "");
    EXPECT_EQ(At(1).Link, "");
}

TEST_F(NewsTypeClsTest, DcDateReplacesPubDateUnlessItDecodesInNeitherForm) {
    ASSERT_EQ(Load(R"(<rss><channel>
<item><pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate><dc:date>2003-12-13T18:30:02Z</dc:date></item>
<item><pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate><DC:DATE>2003-13-13T18:30:02Z</DC:DATE></item>
<item><pubDate>garbage</pubDate></item>
</channel></rss>)"),
              "");
    ASSERT_EQ(News->ItemCount(), 3);
    EXPECT_EQ(At(0).Date, DecodeIsoDate("2003-12-13T18:30:02Z"));
    EXPECT_EQ(At(1).Date, DecodeRfc822Date("Sat, 07 Sep 2002 00:00:01 GMT"));
    EXPECT_EQ(At(2).Date, 0);
}

TEST_F(NewsTypeClsTest, RdfPrefersContentEncodedAndReadsDublinCore) {
    ASSERT_EQ(Load(R"(<?xml version="1.0" encoding="utf-8"?>
<rdf:RDF xmlns:rdf="x"><channel><title>Not an item</title></channel>
<item><title>One</title><description>short</description><content:encoded>&lt;b&gt;long&lt;/b&gt;</content:encoded>
<link>http://site/1</link><dc:date>2003-12-13T18:30:02+01:00</dc:date><dc:creator>Bob</dc:creator></item>
<Item><title>Two</title><description>only this</description><pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate></Item>
</rdf:RDF>)"),
              "");
    ASSERT_EQ(News->ItemCount(), 2);
    EXPECT_EQ(At(0).Description, "<b>long</b>");
    EXPECT_EQ(At(0).Link, "http://site/1");
    EXPECT_EQ(At(0).Author, "Bob");
    EXPECT_EQ(At(0).Date, DecodeIsoDate("2003-12-13T18:30:02+01:00"));
    EXPECT_EQ(At(1).Description, "only this");
    EXPECT_EQ(At(1).Date, 0) << "RDF items take no pubDate";
}

TEST_F(NewsTypeClsTest, AtomFieldsAndTheirDialects) {
    ASSERT_EQ(Load(R"(<?xml version="1.0" encoding="UTF-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>Feed</title><link href="http://site/"/>
<entry><title type="html">A &lt;i&gt;b&lt;/i&gt;</title><content type="html">&lt;p&gt;body&lt;/p&gt;</content>
<summary>not this</summary><updated>2004-01-01T00:00:00Z</updated><published>2003-12-13T18:30:02Z</published>
<author><name>Ann</name></author></entry>
<ENTRY><title>Summary only</title><Summary>short &amp; sweet</Summary><Updated>2004-01-01T00:00:00Z</Updated></ENTRY>
<entry><published>garbage</published><updated>2004-01-01T00:00:00Z</updated><content/><summary>s</summary></entry>
</feed>)"),
              "");
    ASSERT_EQ(News->ItemCount(), 3);
    EXPECT_EQ(At(0).Title, "A <i>b</i>");
    EXPECT_EQ(At(0).Description, "<p>body</p>") << "content wins over summary";
    EXPECT_EQ(At(0).Date, DecodeIsoDate("2003-12-13T18:30:02Z")) << "published wins over updated";
    EXPECT_EQ(At(0).Author, "");
    EXPECT_EQ(At(1).Description, "short & sweet");
    EXPECT_EQ(At(1).Date, DecodeIsoDate("2004-01-01T00:00:00Z"));
    // The standard elements exist: their results stand, empty and undecodable as they are.
    EXPECT_EQ(At(2).Description, "");
    EXPECT_EQ(At(2).Date, 0);
}

// The entry's own page: the first link with rel alternate or none; the first link only when no
// link qualifies.
TEST_F(NewsTypeClsTest, AtomLinkIsTheFirstAlternateOne) {
    ASSERT_EQ(Load(R"(<feed>
<entry><link rel='replies' href='http://127.0.0.1/comments'/><link rel='edit' href='http://127.0.0.1/edit'/>
  <link rel='alternate' type='text/html' href='http://127.0.0.1/post'/><link href='http://127.0.0.1/later'/></entry>
<entry><link rel="self" href="http://127.0.0.1/self"/><link href="http://127.0.0.1/plain"/>
  <link rel="alternate" href="http://127.0.0.1/alt"/></entry>
<entry><link rel="edit" href="http://127.0.0.1/edit"/><link rel="self" href="http://127.0.0.1/self"/></entry>
<entry><link rel="ALTERNATE" href="http://127.0.0.1/upper"/></entry>
<entry><LINK rel="alternate"/><link href="http://127.0.0.1/second"/></entry>
<entry><title>no link</title></entry>
</feed>)"),
              "");
    ASSERT_EQ(News->ItemCount(), 6);
    EXPECT_EQ(At(0).Link, "http://127.0.0.1/post");
    EXPECT_EQ(At(1).Link, "http://127.0.0.1/plain") << "a link without rel is an alternate one";
    EXPECT_EQ(At(2).Link, "http://127.0.0.1/edit") << "none qualifies: the first";
    EXPECT_EQ(At(3).Link, "http://127.0.0.1/upper");
    EXPECT_EQ(At(4).Link, "") << "the chosen link has no href";
    EXPECT_EQ(At(5).Link, "");
}

// content:encoded and dc:creator stand in for a missing description and author, never for
// present ones, however empty.
TEST_F(NewsTypeClsTest, RssDialectsStandInForMissingElementsOnly) {
    ASSERT_EQ(Load(R"(<rss><channel>
<item><content:encoded>&lt;p&gt;full&lt;/p&gt;</content:encoded><dc:creator>Bob</dc:creator></item>
<item><description>short</description><content:encoded>full</content:encoded><author>ann@site</author>
  <dc:creator>Bob</dc:creator></item>
<item><description/><content:encoded>full</content:encoded><author></author><DC:Creator>Bob</DC:Creator></item>
</channel></rss>)"),
              "");
    ASSERT_EQ(News->ItemCount(), 3);
    EXPECT_EQ(At(0).Description, "<p>full</p>");
    EXPECT_EQ(At(0).Author, "Bob");
    EXPECT_EQ(At(1).Description, "short");
    EXPECT_EQ(At(1).Author, "ann@site");
    EXPECT_EQ(At(2).Description, "");
    EXPECT_EQ(At(2).Author, "");
}

// Pretty-printed documents put line breaks and indents around their dates.
TEST_F(NewsTypeClsTest, PaddedAndUndecodableDates) {
    ASSERT_EQ(Load("<rss><channel>"
                   "<item><pubDate>\n      Sat, 07 Sep 2002 00:00:01 GMT\n    </pubDate></item>"
                   "<item><dc:date>\n      2002-09-07T10:00:00Z\n    </dc:date></item>"
                   "<item><pubDate>Sat, 07 Sep 2002 00:00:01 GMT</pubDate><dc:date> </dc:date></item>"
                   "</channel></rss>"),
              "");
    ASSERT_EQ(Load("<feed><entry><published> 2002-09-07T10:00:00Z </published></entry>"
                   "<entry><published>soon</published></entry></feed>"),
              "");
    ASSERT_EQ(News->ItemCount(), 5);
    EXPECT_EQ(At(0).Date, DecodeRfc822Date("Sat, 07 Sep 2002 00:00:01 GMT"));
    EXPECT_EQ(At(1).Date, DecodeIsoDate("2002-09-07T10:00:00Z"));
    EXPECT_EQ(At(2).Date, DecodeRfc822Date("Sat, 07 Sep 2002 00:00:01 GMT"))
        << "an empty dc:date is no date, and not 1900 either: the pubDate stands in";
    EXPECT_EQ(At(3).Date, DecodeIsoDate("2002-09-07T10:00:00Z"));
    EXPECT_EQ(At(4).Date, 0);
    EXPECT_NE(At(0).Date, 0);
    EXPECT_NE(At(1).Date, 0);
}

// Relative item links are made absolute against the feed's address; all others stay as written.
TEST_F(NewsTypeClsTest, RelativeLinksResolveAgainstTheFeedAddress) {
    TFeedListItem* feed = Feeds.Add("root", "blog", "http://127.0.0.1:8080/blog/feed.xml");
    News->LoadFeedFromString(*feed, R"(<rss><channel>
<item><link>/2024/post.html</link></item>
<item><link>post.html?a=1&amp;b=2</link></item>
<item><link>
    ../up.html
  </link></item>
<item><link>//127.0.0.2/other</link></item>
<item><link>
    HTTP://127.0.0.1/a/../b
  </link></item>
<item><link>mailto:ann@site</link></item>
<item><link>  </link></item>
<item><title>none</title></item>
</channel></rss>)");
    News->LoadFeedFromString(*feed, R"(<feed><entry><link href="entry/1"/></entry>
<entry><link href="https://127.0.0.1/x"/></entry></feed>)");
    News->LoadFeedFromString(
        *feed,
        R"(<rdf:RDF><item><link>#frag</link></item><item><link>http://127.0.0.1/rdf</link></item></rdf:RDF>)");
    ASSERT_EQ(News->ItemCount(), 12);
    EXPECT_EQ(At(0).Link, "http://127.0.0.1:8080/2024/post.html");
    EXPECT_EQ(At(1).Link, "http://127.0.0.1:8080/blog/post.html?a=1&amp;b=2") << "references stay raw";
    EXPECT_EQ(At(2).Link, "http://127.0.0.1:8080/up.html");
    EXPECT_EQ(At(3).Link, "http://127.0.0.2/other");
    EXPECT_EQ(At(4).Link, "\n    HTTP://127.0.0.1/a/../b\n  ") << "an absolute link stays byte for byte";
    EXPECT_EQ(At(5).Link, "mailto:ann@site");
    EXPECT_EQ(At(6).Link, "") << "a blank link stays no link";
    EXPECT_EQ(At(7).Link, "");
    EXPECT_EQ(At(8).Link, "http://127.0.0.1:8080/blog/entry/1");
    EXPECT_EQ(At(9).Link, "https://127.0.0.1/x");
    EXPECT_EQ(At(10).Link, "http://127.0.0.1:8080/blog/feed.xml#frag");
    EXPECT_EQ(At(11).Link, "http://127.0.0.1/rdf");

    // A feed without an address has nothing to resolve against.
    TFeedListItem* bare = Feeds.Add("root", "bare", "");
    News->LoadFeedFromString(*bare, "<rss><channel><item><link>/x</link></item></channel></rss>");
    EXPECT_EQ(At(12).Link, "/x");
}

// A catalogue address with blanks or a "feed:" prefix is read as it is fetched: relative links
// land on the same secure host, and the feed's credentials never reach the page.
TEST_F(NewsTypeClsTest, RelativeLinksFollowTheParsedFeedAddress) {
    TFeedListItem* feed = Feeds.Add("root", "blog", " feed:https://me:secret@127.0.0.1:8443/blog/feed.xml");
    News->LoadFeedFromString(*feed, "<rss><channel><item><link>post.html</link></item></channel></rss>");
    ASSERT_EQ(News->ItemCount(), 1);
    EXPECT_EQ(At(0).Link, "https://127.0.0.1:8443/blog/post.html");
}

TEST_F(NewsTypeClsTest, UnrecognisedAndBrokenDocuments) {
    EXPECT_EQ(Load("<!DOCTYPE html><html><body><rss>no</rss></body></html>"),
              "The server returns data that has an unknown format.");
    EXPECT_EQ(Load(""), "The server returns data that has an unknown format.");
    EXPECT_EQ(Load("<rss><item><title>x</title></item></rss>"), "The \"channel\" node is not found");
    EXPECT_EQ(Load("<rss version=\"2.0\"><channel><title>Empty</title></channel></rss>"), "");
    EXPECT_EQ(News->ItemCount(), 0);
    // Recognition goes by order rss, rdf:rdf, feed over the top-level nodes.
    EXPECT_EQ(Load("<feed><entry><title>A</title></entry></feed>\n<rss><channel/></rss>"), "");
    EXPECT_EQ(News->ItemCount(), 0);

    TFeedListItem* missing = AddFeed("never-downloaded", nullptr);
    EXPECT_NO_THROW(News->LoadFeed(*missing));
    EXPECT_EQ(News->ItemCount(), 0);
}

TEST_F(NewsTypeClsTest, DeclaredCharsetsBecomeUTF8AndLinksStayRaw) {
    ASSERT_EQ(
        Load("<?xml version=\"1.0\" encoding=\"windows-1251\"?><rss><channel><item>"
             "<title>\xCF\xF0\xE8\xE2\xE5\xF2</title><description>&lt;b&gt;\xCF\xF0\xE8\xE2\xE5\xF2</"
             "description>"
             "<link>http://site/\xCF</link><author>\xCF\xF0\xE8\xE2\xE5\xF2</author></item></channel></rss>"),
        "");
    EXPECT_EQ(News->EncodingName, "windows-1251");
    ASSERT_EQ(News->ItemCount(), 1);
    EXPECT_EQ(At(0).Title, kPrivet);
    EXPECT_EQ(At(0).Description, "<b>" + kPrivet);
    EXPECT_EQ(At(0).Author, kPrivet);
    EXPECT_EQ(At(0).Link, "http://site/\xCF");

    ASSERT_EQ(
        Load("<?xml version='1.0' encoding='KOI8-R'?><rdf:rdf><item><title>\xF0\xD2\xC9\xD7\xC5\xD4</title>"
             "</item></rdf:rdf>"),
        "");
    EXPECT_EQ(News->EncodingName, "koi8-r");
    EXPECT_EQ(At(1).Title, kPrivet);

    // UTF-8 in capitals is kept, bad bytes are repaired.
    ASSERT_EQ(Load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><feed><entry><title>" + kPrivet +
                   " \xFF</title></entry></feed>"),
              "");
    EXPECT_EQ(News->EncodingName, "utf-8");
    EXPECT_EQ(At(2).Title, kPrivet + " " + kFFFD);
}

// Entity references are decoded before the text is converted, and only the five named ones.
TEST_F(NewsTypeClsTest, ItemTextsAreDecodedThenConverted) {
    ASSERT_EQ(Load("<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><item>"
                   "<title>caf\xE9 &lt;b&gt; &amp;lt; &#39; &LT;</title><author>&quot;A&apos;</author>"
                   "</item></channel></rss>"),
              "");
    EXPECT_EQ(At(0).Title, "caf\xC3\xA9 <b> < &#39; &LT;");
    EXPECT_EQ(At(0).Author, "\"A'");
    // A charset nobody knows leaves the bytes as they are.
    ASSERT_EQ(Load("<?xml version=\"1.0\" encoding=\"no-such-charset\"?><rss><channel><item>"
                   "<title>caf\xE9 &lt;</title></item></channel></rss>"),
              "");
    EXPECT_EQ(At(1).Title, "caf\xE9 <");
    // In UTF-8 each byte of a broken sequence becomes U+kFFFD, also around a reference.
    ASSERT_EQ(
        Load("<rss><channel><item><title>bad \xC3&amp;\xA9 \xED\xA0\x80</title></item></channel></rss>"), "");
    EXPECT_EQ(At(2).Title, "bad " + kFFFD + "&" + kFFFD + " " + kFFFD + kFFFD + kFFFD);
}

TEST_F(NewsTypeClsTest, DocumentsWithoutDeclarationAreUTF8WhateverCameBefore) {
    ASSERT_EQ(Load("<?xml version=\"1.0\" encoding=\"windows-1251\"?><rss><channel><item><title>\xE0</title>"
                   "</item></channel></rss>"),
              "");
    ASSERT_EQ(Load("<rss><channel><item><title>" + kPrivet + "</title></item></channel></rss>"), "");
    EXPECT_EQ(News->EncodingName, "");
    EXPECT_EQ(At(1).Title, kPrivet) << "a windows-1251 reading would have garbled it";
    ASSERT_EQ(Load("<?xml version=\"1.0\"?><rss><channel><item><title>\xE0</title></item></channel></rss>"),
              "");
    EXPECT_EQ(At(2).Title, kFFFD);
}

// The document in UTF-16, little or big endian, with or without a byte-order mark.
std::string UTF16(const std::string& ascii, bool littleEndian, bool bom) {
    std::string out = bom ? (littleEndian ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char c : ascii)
        out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

TEST_F(NewsTypeClsTest, UTF16DocumentsAreReadAsUTF8) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<rss><channel><item><title>T&amp;x"
        "</title></item></channel></rss>";
    ASSERT_EQ(Load(UTF16(doc, true, false)), "");
    ASSERT_EQ(Load(UTF16(doc, true, true)), "");
    ASSERT_EQ(Load(UTF16(doc, false, true)), "");
    ASSERT_EQ(Load(UTF16(doc, false, false)), "");
    ASSERT_EQ(News->ItemCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(At(i).Title, "T&x") << i;
    EXPECT_EQ(News->EncodingName, "utf-8");
}

// The document in UTF-32, little or big endian, with or without a byte-order mark.
std::string UTF32(const std::u32string& text, bool littleEndian, bool bom) {
    std::string out;
    for (const char32_t c : bom ? U"\uFEFF" + text : text)
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(c >> (littleEndian ? 8 * i : 24 - 8 * i));
    return out;
}

TEST_F(NewsTypeClsTest, UTF32DocumentsAreReadAsUTF8) {
    const std::u32string doc = U"<?xml version=\"1.0\" encoding=\"UTF-32\"?>\n<rss><channel><item>"
                               U"<title>\u041F\u0440\u0438\u0432\u0435\u0442 &amp; \U0001F600</title>"
                               U"<link>http://127.0.0.1/\u00E9</link></item></channel></rss>";
    for (const bool littleEndian : {true, false})
        for (const bool bom : {true, false}) {
            SCOPED_TRACE(std::string(littleEndian ? "LE" : "BE") + (bom ? " with mark" : " without mark"));
            News->ClearItems();
            ASSERT_EQ(Load(UTF32(doc, littleEndian, bom)), "");
            ASSERT_EQ(News->ItemCount(), 1);
            EXPECT_EQ(At(0).Title, kPrivet + " & \xF0\x9F\x98\x80");
            EXPECT_EQ(At(0).Link, "http://127.0.0.1/\xC3\xA9");
            EXPECT_EQ(News->EncodingName, "utf-8");
        }
    // A code unit that is no character (a surrogate, a value above U+10FFFF) costs one U+FFFD and
    // the rest reads on in step; so does a unit cut off at the end.
    News->ClearItems();
    const std::u32string bad = U"<rss><channel><item><title>a\xD800"
                               U"b\x110000"
                               U"c</title></item></channel></rss>";
    ASSERT_EQ(Load(UTF32(bad, true, false) + "\x01"), "");
    ASSERT_EQ(News->ItemCount(), 1);
    EXPECT_EQ(At(0).Title, "a" + kFFFD + "b" + kFFFD + "c");
}

TEST_F(NewsTypeClsTest, LoadMarkedFeedsKeepsGoingPastFailingFeeds) {
    TFeedListItem* folder = Feeds.Add("root", "Folder", "");
    folder->RefreshMark = true;
    TFeedListItem* html = AddFeed("html", "<html><body>Moved</body></html>", folder->FeedID);
    TFeedListItem* good =
        AddFeed("good",
                "<rss><channel><item><title>old</title><pubDate>Sat, 07 Sep 2002 00:00:01 GMT"
                "</pubDate></item><item><title>new</title><pubDate>Sun, 08 Sep 2002 00:00:01 "
                "GMT</pubDate></item></channel></rss>",
                folder->FeedID);
    TFeedListItem* pending = AddFeed("pending", nullptr, folder->FeedID);
    TFeedListItem* unmarked = AddFeed("unmarked", "<rss><channel><item/></channel></rss>");
    unmarked->RefreshMark = false;
    good->ErrorText = "earlier refresh error";
    News->AddItem(); // the previous view's items go

    News->LoadMarkedFeeds();

    EXPECT_EQ(html->ErrorText, "The server returns data that has an unknown format.");
    EXPECT_EQ(good->ErrorText, "earlier refresh error") << "only the refresh clears errors";
    EXPECT_EQ(pending->ErrorText, "");
    EXPECT_EQ(folder->ErrorText, "");
    ASSERT_EQ(News->ItemCount(), 2);
    EXPECT_EQ(At(0).Title, "new");
    EXPECT_EQ(At(1).Title, "old");
    EXPECT_EQ(At(0).Feed, good);
}

// A cached document that cannot be shown must not be kept for good by a "not modified" answer:
// its feed loses the stored Last-Modified and ETag, and only that feed.
TEST_F(NewsTypeClsTest, AFeedThatFailsToLoadForgetsItsValidators) {
    TFeedListItem* html = AddFeed("html", "<html><body>Moved</body></html>");
    TFeedListItem* noChannel = AddFeed("nochannel", "<rss><item/></rss>");
    TFeedListItem* good = AddFeed("good", "<rss><channel><item><title>x</title></item></channel></rss>");
    TFeedListItem* pending = AddFeed("pending", nullptr);
    for (TFeedListItem* feed : {html, noChannel, good, pending}) {
        feed->LastModifiedDate = 40000.5;
        WriteETag(feed->FeedID, "\"v1\"");
    }

    News->LoadMarkedFeeds();

    for (TFeedListItem* feed : {html, noChannel}) {
        SCOPED_TRACE(feed->FeedName);
        EXPECT_NE(feed->ErrorText, "");
        EXPECT_EQ(feed->LastModifiedDate, 0);
        EXPECT_EQ(ReadETag(feed->FeedID), "");
        EXPECT_FALSE(FileExists(ETagFileName(feed->FeedID)));
        EXPECT_TRUE(FileExists(CacheFileName(feed->FeedID))) << "the document itself stays";
    }
    for (TFeedListItem* feed : {good, pending}) {
        SCOPED_TRACE(feed->FeedName);
        EXPECT_EQ(feed->ErrorText, "");
        EXPECT_EQ(feed->LastModifiedDate, 40000.5);
        EXPECT_EQ(ReadETag(feed->FeedID), "\"v1\"");
    }
}

TEST_F(NewsTypeClsTest, DropFeedItemsForgetsOneEntry) {
    TFeedListItem* a =
        AddFeed("a", "<rss><channel><item><title>a1</title></item><item><title>a2</title></item>"
                     "</channel></rss>");
    TFeedListItem* b = AddFeed("b", "<rss><channel><item><title>b1</title></item></channel></rss>");
    News->LoadMarkedFeeds();
    ASSERT_EQ(News->ItemCount(), 3);
    News->DropFeedItems(a);
    ASSERT_EQ(News->ItemCount(), 1);
    EXPECT_EQ(At(0).Feed, b);
    EXPECT_THROW(News->Item(1), EListError);
}

// Items named by their titles, in list order.
std::string Titles(const TNewsType& news) {
    std::string out;
    for (const auto& item : news.NewsItems)
        out += item->Title;
    return out;
}

TEST_F(NewsTypeClsTest, SortPutsNewestFirstAndUndatedInItsOwnOrder) {
    for (const char* title : {"a", "b", "c", "d", "e"})
        News->AddItem()->Title = title;
    News->SortItems();
    EXPECT_EQ(Titles(*News), "decab");

    News->ClearItems();
    const std::pair<const char*, TDateTime> items[] = {
        {"a", 0}, {"X", 100.5}, {"b", 0}, {"Y", 200}, {"c", 0}, {"Z", 150}, {"d", 0}, {"e", 0}, {"P", -5.0}};
    for (const auto& [title, date] : items) {
        TNewsItem* item = News->AddItem();
        item->Title = title;
        item->Date = date;
    }
    News->SortItems();
    const std::string order = Titles(*News);
    EXPECT_EQ(order.substr(0, 3), "YZX");
    EXPECT_EQ(order.back(), 'P') << "dates before 1899-12-30 come after the undated ones";

    News->ClearItems();
    EXPECT_NO_THROW(News->SortItems());
    News->AddItem();
    EXPECT_NO_THROW(News->SortItems());
}

// The quicksort's steps as written out for the list, on (date, number) pairs.
void ReferenceSort(std::vector<std::pair<TDateTime, int>>& items, int l, int r) {
    const auto compare = [](TDateTime a, TDateTime b) { return a > b ? -1 : a < b ? 1 : 0; };
    do {
        int i = l, j = r;
        const TDateTime p = items[static_cast<size_t>((l + r) / 2)].first;
        do {
            while (compare(items[static_cast<size_t>(i)].first, p) < 0)
                ++i;
            while (compare(items[static_cast<size_t>(j)].first, p) > 0)
                --j;
            if (i <= j)
                std::swap(items[static_cast<size_t>(i++)], items[static_cast<size_t>(j--)]);
        } while (i <= j);
        if (l < j)
            ReferenceSort(items, l, j);
        l = i;
    } while (l < r);
}

// Equal dates come out in exactly the order the quicksort's steps give, not merely sorted.
TEST_F(NewsTypeClsTest, SortOrdersLargeListsWithManyEqualDates) {
    std::mt19937 random(42);
    std::vector<std::pair<TDateTime, int>> expected;
    for (int i = 0; i < 5000; ++i) {
        const TDateTime date = static_cast<double>(random() % 50) - (i % 7 == 0 ? 0 : 10);
        TNewsItem* item = News->AddItem();
        item->Date = date;
        item->Title = std::to_string(i);
        expected.emplace_back(date, i);
    }
    News->SortItems();
    ReferenceSort(expected, 0, static_cast<int>(expected.size()) - 1);
    ASSERT_EQ(News->ItemCount(), 5000);
    for (int i = 0; i < News->ItemCount(); ++i)
        ASSERT_EQ(At(i).Title, std::to_string(expected[static_cast<size_t>(i)].second)) << "at " << i;
}

// Adds count items dated date(i), titled with their place i.
template <class Date> void AddDated(TNewsType& news, int count, Date date) {
    for (int i = 0; i < count; ++i) {
        TNewsItem* item = news.AddItem();
        item->Title = std::to_string(i);
        item->Date = date(i);
    }
}

// Long runs of one date and lists already in order come out as the quicksort's steps give them.
TEST_F(NewsTypeClsTest, SortKeepsItsOrderOnLongEqualAndOrderedLists) {
    const int count = 200000;
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        News->ClearItems();
        const auto date = [kind](int i) {
            return kind == 0 ? 40000.0 : kind == 1 ? 1.0 + i : 1.0 * (count - i);
        };
        AddDated(*News, count, date);
        std::vector<std::pair<TDateTime, int>> expected;
        for (int i = 0; i < count; ++i)
            expected.emplace_back(date(i), i);
        ReferenceSort(expected, 0, count - 1);
        News->SortItems();
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(At(i).Title, std::to_string(expected[static_cast<size_t>(i)].second)) << "at " << i;
    }
}

// Dates laid out so that every pass's middle item is the oldest of its range: each pass splits
// off that one item and leaves all the others in one part, for the next pass.
std::vector<TDateTime> OldestInTheMiddleEveryTime(int count) {
    std::vector<int> at(static_cast<size_t>(count)); // which item lies at each place
    for (int i = 0; i < count; ++i)
        at[static_cast<size_t>(i)] = i;
    std::vector<TDateTime> dates(static_cast<size_t>(count));
    for (int right = count - 1; right > 0; --right) {
        const size_t middle = static_cast<size_t>(right / 2);
        dates[static_cast<size_t>(at[middle])] = count - right; // the oldest left in 0..right
        std::swap(at[middle], at[static_cast<size_t>(right)]);
    }
    dates[static_cast<size_t>(at[0])] = count;
    return dates;
}

// The calls of the sort nest only as deep as the logarithm of the count, whatever the dates:
// run on a thread with a small stack, a list that splits as unevenly as possible at every pass
// still sorts.
TEST_F(NewsTypeClsTest, SortNeedsLittleStackWhateverTheDates) {
    const int count = 20000;
    const std::vector<TDateTime> dates = OldestInTheMiddleEveryTime(count);
    AddDated(*News, count, [&dates](int i) { return dates[static_cast<size_t>(i)]; });
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A nesting as deep as the count would need several megabytes here.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* news) -> void* {
                      static_cast<TNewsType*>(news)->SortItems();
                      return nullptr;
                  },
                  News.get()),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(News->ItemCount(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(At(i).Date, count - i) << "at " << i;
}

// Every public feed goes through LoadFeed; a recognised one yields exactly the item (entry)
// elements in the place its extractor reads them.
TEST_F(NewsTypeClsTest, PublicCorpusFeedsLoad) {
    const std::string corpus = CorpusFolder();
    if (corpus.empty())
        GTEST_SKIP() << "public feed corpus not found at " << TOVEL_CORPUS_DIR;
    std::ifstream manifest(corpus + "MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line); // header
    int files = 0, withItems = 0;
    while (std::getline(manifest, line)) {
        std::istringstream row(line);
        std::string file, repo, origin, license, format, encoding;
        std::getline(row, file, '\t');
        std::getline(row, repo, '\t');
        std::getline(row, origin, '\t');
        std::getline(row, license, '\t');
        std::getline(row, format, '\t');
        std::getline(row, encoding, '\t');
        SCOPED_TRACE(file);
        ++files;

        TFeedListItem* feed = AddFeed(file, nullptr);
        WriteCache(*feed, ReadFileToString(corpus + file));
        News->ClearItems();
        std::string error;
        try {
            News->LoadFeed(*feed);
        } catch (const Exception& e) {
            error = e.Message();
        }

        // Count the elements as each extractor finds them, on the tree just read.
        int expected = -1;
        const TXMLNode& doc = News->Document;
        if (doc.HasChild("rss") && doc.ChildByName("rss").HasChild("channel")) {
            const TXMLNode& channel = doc.ChildByName("rss").ChildByName("channel");
            expected = 0;
            for (int i = 0; i < channel.ChildCount(); ++i)
                expected += SameTextAscii(channel.Child(i).Name, "item");
        } else if (doc.HasChild("rss")) {
            EXPECT_EQ(error, "The \"channel\" node is not found");
        } else if (doc.HasChild("rdf:rdf") || doc.HasChild("feed")) {
            const bool rdf = doc.HasChild("rdf:rdf");
            const TXMLNode& root = doc.ChildByName(rdf ? "rdf:rdf" : "feed");
            expected = 0;
            for (int i = 0; i < root.ChildCount(); ++i)
                expected += SameTextAscii(root.Child(i).Name, rdf ? "item" : "entry");
        } else {
            EXPECT_EQ(error, "The server returns data that has an unknown format.");
        }
        if (expected >= 0) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(News->ItemCount(), expected);
        }
        // Every feed of a known format in this corpus is recognised, whatever its encoding.
        if (format == "rss" || format == "rdf" || format == "atom") {
            EXPECT_GE(expected, 0) << "a " << format << " feed was not recognised: " << error;
        }
        for (const auto& item : News->NewsItems) {
            if (IsKnownCharset(News->EncodingName) || News->EncodingName.empty()) {
                EXPECT_EQ(SanitizeUTF8(item->Title), item->Title);
                EXPECT_EQ(SanitizeUTF8(item->Description), item->Description);
            }
        }
        withItems += News->ItemCount() > 0;
    }
    EXPECT_GT(files, 50);
    EXPECT_GT(withItems, files / 2);
}

// Real feeds that show a dialect: each of their items gets what the dialect supplies.
TEST_F(NewsTypeClsTest, PublicCorpusDialects) {
    const std::string corpus = CorpusFolder();
    if (corpus.empty())
        GTEST_SKIP() << "public feed corpus not found at " << TOVEL_CORPUS_DIR;
    // Loads one corpus file, or returns false when it is not there.
    const auto load = [&](const std::string& file) {
        if (!FileExists(corpus + file))
            return false;
        News->ClearItems();
        EXPECT_EQ(Load(ReadFileToString(corpus + file)), "") << file;
        EXPECT_GT(News->ItemCount(), 0) << file;
        return true;
    };
    int checked = 0;
    // RSS items with content:encoded and dc:creator but no description or author.
    if (load("rss-parser-content-encoded.rss")) {
        ++checked;
        for (const auto& item : News->NewsItems) {
            EXPECT_NE(item->Description, "") << item->Title;
            EXPECT_NE(item->Author, "") << item->Title;
        }
    }
    // Atom entries with a summary and an updated date only.
    if (load("laminas-feed-h-online.com-atom10.xml")) {
        ++checked;
        for (const auto& item : News->NewsItems) {
            EXPECT_NE(item->Description, "") << item->Title;
            EXPECT_NE(item->Date, 0) << item->Title;
        }
    }
    // Blog-host entries whose first links are "replies" and "edit" ones.
    for (const char* file : {"feedjira-OnRuby.xml", "rss-parser-feedburner.atom"}) {
        if (!load(file))
            continue;
        ++checked;
        for (const auto& item : News->NewsItems) {
            EXPECT_EQ(item->Link.find("comment"), std::string::npos) << file << ": " << item->Link;
            EXPECT_EQ(item->Link.find("/feeds/"), std::string::npos) << file << ": " << item->Link;
            EXPECT_EQ(item->Link.rfind("http", 0), 0u) << file << ": " << item->Link;
        }
    }
    // Entry links written relative to the site ("/2008/12/06/...").
    if (load("feedjira-hacketyorg.xml")) {
        ++checked;
        const std::string site = "http://127.0.0.1/2008/";
        for (const auto& item : News->NewsItems)
            EXPECT_EQ(item->Link.rfind(site, 0), 0u) << item->Link;
    }
    if (checked == 0)
        GTEST_SKIP() << "none of the dialect feeds is in the corpus";
}

} // namespace
