#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "NewsTestSupport.h"
#include "dates/NewsDates.h"
#include "platform/TimeZone.h"

namespace {

const std::string kLink = "https://news.example/item";
const std::string kOpen = " target=\"_blank\" rel=\"noopener noreferrer\">";

class NewsPageTest : public ::testing::Test, protected TNewsFixtureBase {
protected:
    NewsPageTest() {
        ForceDirectories(Temp.File("template"));
        Temp.Write("template/top.html", "<top>");
        Temp.Write("template/item.html", "[{author}|{title}|{link}|{date}|{description}]");
        Temp.Write("template/bottom.html", "<bottom>");
        Feed = Feeds.Add("root", "Feed", "http://127.0.0.1/feed");
    }
    TNewsItem* Add(const std::string& title, const std::string& description = "", TDateTime date = 0) {
        TNewsItem* item = News->AddItem();
        item->Feed = Feed;
        item->Title = title;
        item->Description = description;
        item->Date = date;
        item->Link = "https://news.example/item";
        return item;
    }
    // The page without the wrappers of its items (each item's line "<div data-item=... data-key=...>" ...
    // "</div>"), which the tests of the wrapper check themselves.
    std::string Render(int filter = 5, bool pictures = true) {
        const std::string page = RenderWrapped(filter, pictures);
        std::string out;
        size_t at = 0;
        while (at < page.size()) {
            size_t end = page.find("\r\n", at);
            end = end == std::string::npos ? page.size() : end + 2;
            std::string line = page.substr(at, end - at);
            const std::string open = "<div data-item=\"";
            const size_t close = line.rfind("</div>\r\n");
            if (line.compare(0, open.size(), open) == 0 && close != std::string::npos &&
                close + 8 == line.size()) {
                line = line.substr(line.find("\">") + 2);
                line.replace(line.size() - 8, 6, "");
            }
            out += line;
            at = end;
        }
        return out;
    }
    std::string RenderWrapped(int filter = 5, bool pictures = true) {
        News->RenderPage(filter, filter == kUnreadFilter ? "Unread items" : FilterName(filter), pictures);
        return Temp.Read("gen.html");
    }
    std::string RenderError(const std::string& path) {
        try {
            Render();
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file " + path);
            return Temp.Read("gen.html");
        }
        ADD_FAILURE() << "no error for a missing template";
        return "";
    }

    // The names in the program folder, sorted, separated by spaces.
    std::string FolderEntries() {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Temp.Path()))
            names.insert(entry.path().filename().string());
        std::string out;
        for (const std::string& name : names)
            out += (out.empty() ? "" : " ") + name;
        return out;
    }

    TFeedListItem* Feed;
};

TEST_F(NewsPageTest, PageIsTopItemsAndBottomEachEndedByCRLF) {
    EXPECT_EQ(News->PagePath, Temp.File("gen.html"));
    Add("One", "d1");
    Add("Two", "d2");
    EXPECT_EQ(Render(), "<top>\r\n"
                        "[Feed|One|" +
                            kLink +
                            "|Unable to decode the date|d1]\r\n"
                            "[Feed|Two|" +
                            kLink +
                            "|Unable to decode the date|d2]\r\n"
                            "<bottom>\r\n");
    // A dated item shows the date text of the news dates.
    News->ClearItems();
    Add("Dated", "", 40000.5);
    EXPECT_EQ(Render(),
              "<top>\r\n[Feed|Dated|" + kLink + "|" + FormatNewsDate(40000.5) + "|]\r\n<bottom>\r\n");
    // Each item shows its own date, also next to items of the same moment.
    Add("Same", "", 40000.5);
    Add("Later", "", 40001.25);
    Add("Undated");
    Add("Again", "", 40001.25);
    EXPECT_EQ(Render(), "<top>\r\n[Feed|Dated|" + kLink + "|" + FormatNewsDate(40000.5) +
                            "|]\r\n[Feed|Same|" + kLink + "|" + FormatNewsDate(40000.5) +
                            "|]\r\n[Feed|Later|" + kLink + "|" + FormatNewsDate(40001.25) +
                            "|]\r\n[Feed|Undated|" + kLink + "|Unable to decode the date|]\r\n[Feed|Again|" +
                            kLink + "|" + FormatNewsDate(40001.25) + "|]\r\n<bottom>\r\n");
}

TEST_F(NewsPageTest, NoNewsLineNamesTheFilter) {
    EXPECT_EQ(Render(2), "<top>\r\nThere are no news for the selected filter (Last week)\r\n<bottom>\r\n");
    // An item older than the filter allows is left out; an undated one passes every filter.
    Add("Old", "", 2.0);
    EXPECT_EQ(Render(1), "<top>\r\nThere are no news for the selected filter (Last 2 days)\r\n<bottom>\r\n");
    Add("Undated");
    EXPECT_NE(Render(0).find("|Undated|"), std::string::npos);
}

TEST_F(NewsPageTest, PlaceholdersAreFilledInOnePass) {
    Temp.Write("template/item.html", "{title}/{title}/{Title}/{link}/{unknown}");
    TNewsItem* item = Add("T{link}{description}{title}", "<b>D</b>");
    item->Link = "http://x/{date}";
    // A value is never read again: the placeholders a title or link holds stay as they are.
    EXPECT_EQ(Render(),
              "<top>\r\n"
              "T{link}{description}{title}/T{link}{description}{title}/{Title}/http://x/{date}/{unknown}\r\n"
              "<bottom>\r\n");

    Temp.Write("template/item.html", "{description}");
    News->ClearItems();
    Add("T", "<p>{title}|{date}|{link}</p>");
    EXPECT_EQ(Render(), "<top>\r\n<p>{title}|{date}|{link}</p>\r\n<bottom>\r\n");

    // Braces of the template around a value make no placeholder either.
    Temp.Write("template/item.html", "{{title}}|{date}}|{{link}");
    News->ClearItems();
    Add("link");
    EXPECT_EQ(Render(), "<top>\r\n{link}|Unable to decode the date}|{" + kLink + "\r\n<bottom>\r\n");
}

TEST_F(NewsPageTest, PlaceholdersInsideValuesDoNotMultiplyThePage) {
    // 200 copies of "{description}" in a title used to receive 200 copies of the description.
    std::string title;
    for (int i = 0; i < 200; ++i)
        title += "{description}";
    const std::string description = "<p>" + std::string(100000, 'd') + "</p>";
    Temp.Write("template/item.html", "<h2>{title}</h2>{description}");
    Add(title, description);
    const std::string page = Render();
    EXPECT_LT(page.size(), title.size() + description.size() + 100);
    EXPECT_NE(page.find("<h2>" + title + "</h2>"), std::string::npos);
}

TEST_F(NewsPageTest, ManyItemsKeepTheirOrderAndTheirOwnDescriptions) {
    Temp.Write("template/item.html", "{title}={description}");
    std::string expected = "<top>\r\n";
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        Add("t" + n, "<p onclick=x>" + n + "</p>");
        expected += "t" + n + "=<p>" + n + "</p>\r\n";
    }
    EXPECT_EQ(Render(), expected + "<bottom>\r\n");
}

TEST_F(NewsPageTest, ValuesAreEscapedForWhereTheyLand) {
    Temp.Write("template/item.html", "<a href=\"{link}\">{title}</a>|{author}|{date}");
    Feed->FeedName = "Tom & \"Jerry\" <script>";
    Feed->ShowAuthor = true;
    TNewsItem* item = Add("<b>Bold</b> <img src=x onerror=alert(1)> <a href=y>a</a><script>x</script>");
    item->Author = "<i>Ann</i>";
    // The link cannot leave its attribute.
    item->Link = "https://ok.example/\" style=\"position:fixed;top:0;left:0;width:100%;height:100%\" x=\"";
    EXPECT_EQ(Render(),
              "<top>\r\n<a href=\"https://ok.example/&quot; style=&quot;position:fixed;top:0;left:0;"
              "width:100%;height:100%&quot; x=&quot;\"><b>Bold</b>  a</a>|Tom &amp; &quot;Jerry&quot; "
              "&lt;script&gt;: &lt;i&gt;Ann&lt;/i&gt;|Unable to decode the date\r\n<bottom>\r\n");
    // Only web and mail addresses are links.
    for (const char* bad : {"javascript:alert(1)", " JAVASCRIPT:alert(1)", "data:text/html,x",
                            "file:///etc/passwd", "relative/junk", "java\nscript:alert(1)"}) {
        item->Link = bad;
        EXPECT_NE(Render().find("<a href=\"\">"), std::string::npos) << bad;
    }
    item->Link = "mailto:ann@ok.example";
    EXPECT_NE(Render().find("<a href=\"mailto:ann@ok.example\">"), std::string::npos);
}

TEST_F(NewsPageTest, EncodedMarkupInATitleKeepsItsLook) {
    Temp.Write("template/item.html", "{title}");
    TFeedListItem* feed = AddFeed("f", nullptr);
    News->LoadFeedFromString(*feed, "<rss><channel><item><title>&lt;b&gt;x&lt;/b&gt; &amp;amp; "
                                    "&lt;script&gt;alert(1)&lt;/script&gt;</title></item></channel></rss>");
    EXPECT_EQ(Render(), "<top>\r\n<b>x</b> &amp; \r\n<bottom>\r\n");
}

TEST_F(NewsPageTest, AuthorFollowsTheFeedNameOnlyWhenAsked) {
    Temp.Write("template/item.html", "{author}");
    Add("x")->Author = " Ann ";
    Add("y")->Author = "   ";
    Add("z");
    EXPECT_EQ(Render(), "<top>\r\nFeed\r\nFeed\r\nFeed\r\n<bottom>\r\n");
    Feed->ShowAuthor = true;
    EXPECT_EQ(Render(), "<top>\r\nFeed:  Ann \r\nFeed\r\nFeed\r\n<bottom>\r\n");
}

TEST_F(NewsPageTest, DescriptionsAreCleanedAgainstTheItemsAddress) {
    EXPECT_EQ(TNewsType::PrepareDescription("<A HREF=\"u\">x</A><abbr>y</abbr>", true, "http://h/d/p"),
              "<a href=\"http://h/d/u\"" + kOpen + "x</a><abbr>y</abbr>");
    EXPECT_EQ(TNewsType::PrepareDescription("<img SRC=\"p.png\"><img src='q'>", true, "http://h/"),
              "<img src=\"http://h/p.png\"><img src=\"http://h/q\">");
    EXPECT_EQ(TNewsType::PrepareDescription("<img SRC=\"p.png\"><iframe Src=x></iframe>", false, "http://h/"),
              "");
    EXPECT_EQ(TNewsType::PrepareDescription("", false), "");
    EXPECT_EQ(TNewsType::PrepareDescription("no markup <", false), "no markup &lt;");

    // Relative addresses resolve against the item's link, else against the feed's address.
    Temp.Write("template/item.html", "{description}");
    Add("t", "<a href=next>n</a>")->Link = "https://site.example/posts/one";
    Add("u", "<a href=next>n</a>")->Link = "";
    EXPECT_EQ(Render(), "<top>\r\n<a href=\"https://site.example/posts/next\"" + kOpen +
                            "n</a>\r\n<a href=\"http://127.0.0.1/next\"" + kOpen + "n</a>\r\n<bottom>\r\n");
}

TEST_F(NewsPageTest, FeedsPasswordNeverReachesThePage) {
    // A private feed's relative links resolve against its secure address, without its credentials.
    Temp.Write("template/item.html", "{description}");
    Feed->FeedURL = " feed:https://reader:s3cret@private.example/feeds/all";
    Add("t", "<a href=next>n</a><img src=p.png>")->Link = "";
    EXPECT_EQ(Render(), "<top>\r\n<a href=\"https://private.example/feeds/next\"" + kOpen +
                            "n</a><img src=\"https://private.example/feeds/p.png\">\r\n<bottom>\r\n");
}

TEST_F(NewsPageTest, TogglingPicturesTwiceGivesTheSamePage) {
    Add("t", "<p><a href=u><IMG SRC=p srcset=\"q 2x\"></a><video poster=v src=m></video></p>");
    const std::string shown = Render(5, true);
    const std::string hidden = Render(5, false);
    EXPECT_NE(shown, hidden);
    EXPECT_NE(shown.find("<img src=\"https://news.example/p\">"), std::string::npos);
    for (const char* loads : {"<img", "src=", "srcset", "poster"})
        EXPECT_EQ(hidden.find(loads), std::string::npos) << loads;
    EXPECT_EQ(Render(5, true), shown);
    EXPECT_EQ(News->Item(0)->Description,
              "<p><a href=u><IMG SRC=p srcset=\"q 2x\"></a><video poster=v src=m></video></p>")
        << "items stay untreated";
}

TEST_F(NewsPageTest, MissingTemplatesStopTheRenderAtTheirStep) {
    Add("x");
    Temp.Write("gen.html", "previous page");
    DeleteFile(Temp.File("template/item.html"));
    EXPECT_EQ(RenderError(Temp.File("template/item.html")), "previous page");

    Temp.Write("template/item.html", "{title}");
    DeleteFile(Temp.File("template/top.html"));
    EXPECT_EQ(RenderError(Temp.File("template/top.html")), "");

    // Nothing of a longer previous page is left behind the part written.
    Temp.Write("template/top.html", "<top>");
    DeleteFile(Temp.File("template/bottom.html"));
    Temp.Write("gen.html", std::string(3 << 20, 'p'));
    EXPECT_TRUE(
        std::regex_match(RenderError(Temp.File("template/bottom.html")),
                         std::regex("<top>\r\n<div data-item=\"0\" data-key=\"[0-9a-f]{16}\">x</div>\r\n")));

    EXPECT_EQ(FolderEntries(), "gen.html template") << "no temporary page is left behind";

    // Templates are read at every render.
    Temp.Write("template/bottom.html", "<new bottom>");
    EXPECT_EQ(Render(), "<top>\r\nx\r\n<new bottom>\r\n");
}

// A reader that opened the old page, as the view may have, still reads all of it: the new page
// takes its name in one step instead of being written over it.
TEST_F(NewsPageTest, NewPageReplacesTheOldOneWhole) {
    const std::string old = "<old page>" + std::string(1 << 16, 'o');
    Temp.Write("gen.html", old);
    std::ifstream reader(News->PagePath, std::ios::binary);
    Temp.Write("template/item.html", "{title}");
    Add("x");
    EXPECT_EQ(Render(), "<top>\r\nx\r\n<bottom>\r\n");
    News->WriteErrorPage("e");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), old);
    EXPECT_EQ(FolderEntries(), "gen.html template");
}

TEST_F(NewsPageTest, PageThatCannotBeWrittenIsReported) {
    ForceDirectories(News->PagePath); // a folder where the page should go
    try {
        Render();
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + News->PagePath);
    }
    EXPECT_THROW(News->WriteErrorPage("x"), EFCreateError);
    EXPECT_EQ(FolderEntries(), "gen.html template") << "no temporary page is left behind";
}

// The view finds each item of the page by its wrapper: K is the item's place in RenderedItems,
// which follows the page (sorted, filtered), whatever the template writes.
TEST_F(NewsPageTest, EachItemIsWrappedWithItsPlaceInTheRenderedItems) {
    Temp.Write("template/item.html", "<div data-item=\"99\">{title}</div>");
    Add("Old", "", NowUTC() - 10)->Id = "old";
    TNewsItem* fresh = Add("Fresh", "", NowUTC() - 0.1);
    fresh->Id = "fresh";
    TNewsItem* undated = Add("Undated");
    undated->Id = "undated";
    News->SortItems();
    const std::string page = RenderWrapped(0);
    const std::regex wrapped(
        "<top>\r\n"
        "<div data-item=\"0\" data-key=\"([0-9a-f]{16})\"><div data-item=\"99\">Fresh</div></div>\r\n"
        "<div data-item=\"1\" data-key=\"([0-9a-f]{16})\"><div data-item=\"99\">Undated</div></div>\r\n"
        "<bottom>\r\n");
    std::smatch keys;
    ASSERT_TRUE(std::regex_match(page, keys, wrapped)) << page;
    EXPECT_NE(keys[1], keys[2]);
    ASSERT_EQ(News->RenderedItems().size(), 2u);
    EXPECT_EQ(News->RenderedItems()[0], fresh);
    EXPECT_EQ(News->RenderedItems()[1], undated);

    // A new render keeps an item's key where its place changes; the same identity in another
    // feed is another item.
    const std::string all = RenderWrapped(5);
    EXPECT_NE(all.find("<div data-item=\"2\" data-key=\"" + keys[2].str() + "\">"), std::string::npos) << all;
    EXPECT_EQ(all.find("data-item=\"3\""), std::string::npos);
    EXPECT_EQ(News->RenderedItems().size(), 3u);
    TFeedListItem* other = Feeds.Add("root", "Other", "http://127.0.0.1/other");
    News->ClearItems();
    Add("Fresh")->Id = "fresh";
    Add("Fresh")->Id = "fresh";
    News->NewsItems[1]->Feed = other;
    const std::string twice = RenderWrapped(5);
    EXPECT_NE(twice.find(keys[1].str()), std::string::npos);
    EXPECT_EQ(twice.find(keys[1].str()), twice.rfind(keys[1].str()));

    // Nothing of an old page may be found once it is replaced or its items are gone.
    News->WriteErrorPage("gone");
    EXPECT_TRUE(News->RenderedItems().empty());
    Render();
    News->DropFeedItems(Feed);
    EXPECT_TRUE(News->RenderedItems().empty());
    Add("Again");
    Render();
    News->ClearItems();
    EXPECT_TRUE(News->RenderedItems().empty());
}

// "{unread}" gives the class of an unread item; a template without it marks nothing and still
// shows every item; the unread filter shows the unread items of any age, and only those.
TEST_F(NewsPageTest, UnreadPlaceholderAndTheUnreadFilter) {
    Temp.Write("template/item.html", "[{title}:{unread}]");
    Add("Read", "", NowUTC() - 0.1);
    Add("Old unread", "", NowUTC() - 400)->Unread = true;
    Add("Undated unread")->Unread = true;
    EXPECT_EQ(Render(5),
              "<top>\r\n[Read:]\r\n[Old unread:unread]\r\n[Undated unread:unread]\r\n<bottom>\r\n");
    EXPECT_EQ(Render(kUnreadFilter),
              "<top>\r\n[Old unread:unread]\r\n[Undated unread:unread]\r\n<bottom>\r\n");
    EXPECT_EQ(News->RenderedItems().size(), 2u);
    EXPECT_EQ(Render(0), "<top>\r\n[Read:]\r\n[Undated unread:unread]\r\n<bottom>\r\n");

    Temp.Write("template/item.html", "[{title}]");
    EXPECT_EQ(Render(5), "<top>\r\n[Read]\r\n[Old unread]\r\n[Undated unread]\r\n<bottom>\r\n");

    for (const std::unique_ptr<TNewsItem>& item : News->NewsItems)
        item->Unread = false;
    EXPECT_EQ(Render(kUnreadFilter),
              "<top>\r\nThere are no news for the selected filter (Unread items)\r\n<bottom>\r\n");
}

TEST_F(NewsPageTest, ErrorPageHasItsThreeLinesAndEscapesItsText) {
    Temp.Write("gen.html", "a much longer previous page than the error page");
    News->WriteErrorPage("The \"channel\" node is not found <b>");
    EXPECT_EQ(Temp.Read("gen.html"), "<html><body><font face=\"arial\" color=\"red\">\r\n"
                                     "Error: The &quot;channel&quot; node is not found &lt;b&gt;\r\n"
                                     "</font></body></html>\r\n");
    // Markup from a certificate name or an address shows as text; an entity already in the text
    // is escaped once more, so it shows as written; other bytes stay.
    News->WriteErrorPage("CN=<img src=x onerror=alert(1)>&amp; 'q' \xC3\xA9");
    EXPECT_EQ(Temp.Read("gen.html"),
              "<html><body><font face=\"arial\" color=\"red\">\r\n"
              "Error: CN=&lt;img src=x onerror=alert(1)&gt;&amp;amp; &#39;q&#39; \xC3\xA9\r\n"
              "</font></body></html>\r\n");
}

TEST_F(NewsPageTest, ShippedTemplatesMakeAUTF8PageWithoutScripts) {
    const std::string folder = std::string(TOVEL_TEMPLATE_DIR) + "/";
    const std::string top = ReadFileToString(folder + "top.html");
    const std::string item = ReadFileToString(folder + "item.html");
    EXPECT_NE(top.find("charset=\"utf-8\""), std::string::npos);
    EXPECT_NE(top.find("Content-Security-Policy"), std::string::npos);
    EXPECT_NE(top.find("script-src 'none'"), std::string::npos);
    EXPECT_NE(top.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(top.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(item.find("href=\"{link}\""), std::string::npos) << "the link's attribute is double-quoted";
    for (const char* placeholder : {"{author}", "{title}", "{description}", "{date}", "{link}", "{unread}"})
        EXPECT_NE(item.find(placeholder), std::string::npos) << placeholder;
    // Unread items are marked in light and in dark: the style names the class, and the dark
    // colours give the marker a colour of its own.
    EXPECT_NE(top.find(".unread > .item"), std::string::npos);
    const size_t dark = top.find("prefers-color-scheme: dark");
    ASSERT_NE(dark, std::string::npos);
    EXPECT_NE(top.find("--new:", dark), std::string::npos);

    for (const char* name : {"top.html", "item.html", "bottom.html"})
        Temp.Write(std::string("template/") + name, ReadFileToString(folder + name));
    Add("Shipped title", "<p>Body</p>");
    Add("Unread title", "<p>Body</p>")->Unread = true;
    const std::string page = Render();
    EXPECT_NE(page.find("Shipped title"), std::string::npos);
    EXPECT_EQ(page.find("{title}"), std::string::npos);
    EXPECT_EQ(page.find("{unread}"), std::string::npos);
    EXPECT_NE(page.find("</html>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"unread\"><article class=\"item\">"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"\"><article class=\"item\">"), std::string::npos);
}

// tovel-inspect render gives the page the view would get for the same document, address,
// filter and pictures setting.
TEST_F(NewsPageTest, InspectRenderWritesThePageOfTheView) {
    const std::string folder = std::string(TOVEL_TEMPLATE_DIR) + "/";
    for (const char* name : {"top.html", "item.html", "bottom.html"})
        Temp.Write(std::string("template/") + name, ReadFileToString(folder + name));
    const std::string document =
        "<rss><channel><item><title>One &lt;b&gt;bold&lt;/b&gt;</title><link>/posts/1</link>"
        "<description>&lt;p&gt;See &lt;a href=\"two\"&gt;two&lt;/a&gt;&lt;img src=\"p.png\"&gt;&lt;/p&gt;"
        "</description><pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate></item></channel></rss>";
    Temp.Write("feed.xml", document);
    TFeedListItem* feed = Feeds.Add("root", "feed.xml", "https://site.example/rss");
    News->LoadFeedFromString(*feed, document);
    News->RenderPage(5, FilterName(5), true);
    const std::string page = Temp.Read("gen.html");
    ASSERT_NE(page.find("<img src=\"https://site.example/posts/p.png\">"), std::string::npos) << page;

    const std::string command = "cd '" + Temp.Path() + "' && '" + TOVEL_INSPECT_PATH +
                                "' render feed.xml --pictures --url https://site.example/rss > out.html";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The item keys follow the feed's id in the catalogue, which the tool makes up itself.
    const std::regex key("data-key=\"[0-9a-f]{16}\"");
    EXPECT_EQ(std::regex_replace(Temp.Read("out.html"), key, "data-key"),
              std::regex_replace(page, key, "data-key"));
}

} // namespace
