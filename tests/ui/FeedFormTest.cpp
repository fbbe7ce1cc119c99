#include "ui/FeedForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "LoopbackHttpServer.h"
#include "UiTestSupport.h"
#include "net/SocketLibInternal.h"
#include "news/FeedDiscovery.h"

namespace {

// Every name lookup hangs until Open, as one the system cannot interrupt does; then the name is
// unknown. Its end waits for the lookups still inside it.
class THungLookup {
public:
    THungLookup() {
        SetAddressResolverForTesting([this](const std::string&, std::vector<TSocketAddress>&) {
            ++FInside;
            FAsked = true;
            while (!FOpen)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --FInside;
            return false;
        });
    }
    ~THungLookup() {
        Open();
        while (FInside > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SetAddressResolverForTesting(nullptr);
    }
    THungLookup(const THungLookup&) = delete;
    THungLookup& operator=(const THungLookup&) = delete;

    void Open() { FOpen = true; }
    bool Asked() const { return FAsked; }

private:
    std::atomic<bool> FOpen{false};
    std::atomic<bool> FAsked{false};
    std::atomic<int> FInside{0};
};

// A loopback site: each known path answers 200 with its text, any other 404.
std::unique_ptr<LoopbackHttpServer> Site(std::map<std::string, std::string> pages) {
    return std::make_unique<LoopbackHttpServer>([pages](LoopbackConnection& connection) {
        const std::string request = connection.ReadRequest();
        const size_t start = request.find(' ') + 1;
        const auto found = pages.find(request.substr(start, request.find(' ', start) - start));
        const std::string body = found == pages.end() ? "Not here" : found->second;
        connection.Send(std::string(found == pages.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
    });
}

std::string FeedLink(const std::string& href, const std::string& title) {
    return "<link rel=\"alternate\" type=\"application/rss+xml\" href=\"" + href + "\" title=\"" + title +
           "\">";
}

const char* const kFeed =
    "<?xml version=\"1.0\"?><rss><channel><title>The feed's own title</title></channel></rss>";

// Runs action on the chooser among several feeds as soon as it is open.
void WhenChooser(std::function<void(TfrmChooseFeed&)> action) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* chooser = qobject_cast<TfrmChooseFeed*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            action(*chooser);
        }
    });
    timer->start(10);
}

} // namespace

class FeedFormTest : public QObject {
    Q_OBJECT

private:
    // Runs the dialog with the given texts, presses OK once, and closes it if it stayed open.
    int RunWithOk(TfrmFeed& form, const QString& url, const QString& name) {
        form.edtURL->setText(url);
        form.edtName->setText(name);
        WhenModal([&form](QWidget&) {
            form.btnOK->click();
            if (form.isVisible())
                form.reject();
        });
        return form.exec();
    }

    // Runs the dialog, presses OK, waits until the search has ended, and closes the dialog if it
    // stayed open.
    int RunSearching(TfrmFeed& form, const std::string& url, const QString& name) {
        form.edtURL->setText(QString::fromStdString(url));
        form.edtName->setText(name);
        WhenModal([&form](QWidget&) {
            form.btnOK->click();
            QTRY_VERIFY_WITH_TIMEOUT(!form.Searching(), 15000);
            if (form.isVisible())
                form.reject();
        });
        return form.exec();
    }

private slots:
    void controls() {
        TfrmFeed form;
        QCOMPARE(form.windowTitle(), QString("Feed"));
        QCOMPARE(form.size(), QSize(432, 189));
        QCOMPARE(form.cbxAggInclude->text(), QString("Include into aggregated views"));
        QCOMPARE(form.cbxShowAuthor->text(), QString("Show extended author names"));
        QVERIFY(form.btnOK->isDefault());
        QVERIFY(!(form.btnOK->focusPolicy() & Qt::TabFocus));
        QVERIFY(!(form.btnCancel->focusPolicy() & Qt::TabFocus));
        QVERIFY(form.findChild<QLineEdit*>("edtURL"));
    }

    void blankUrlIsRefusedAndTheDialogStaysOpen() {
        TScriptedMessages messages;
        TfrmFeed form;
        form.SearchesFeeds = false;
        QCOMPARE(RunWithOk(form, " \t ", "Name"), int(QDialog::Rejected));
        QCOMPARE(messages.Shown, std::vector<std::string>{"Please specify a feed URL"});
        QCOMPARE(form.edtName->text(), QString("Name"));
    }

    void defaultNameIsTheHostAndTheAddressIsStoredTrimmed() {
        TScriptedMessages messages;
        TfrmFeed form;
        form.SearchesFeeds = false;
        QCOMPARE(RunWithOk(form, "http://127.0.0.1:8080/rss.xml", "  "), int(QDialog::Accepted));
        QCOMPARE(form.edtName->text(), QString("127.0.0.1"));
        QCOMPARE(RunWithOk(form, "localhost/feed:81", ""), int(QDialog::Accepted));
        QCOMPARE(form.edtName->text(), QString("localhost"));
        QCOMPARE(form.edtURL->text(), QString("http://localhost/feed:81"));
        // The address as it will be fetched; the name as typed.
        QCOMPARE(RunWithOk(form, " http://127.0.0.1/a ", " My feed "), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text(), QString("http://127.0.0.1/a"));
        QCOMPARE(form.edtName->text(), QString(" My feed "));
        QCOMPARE(RunWithOk(form, "\t feed:https://User:pw@Example.ORG/a b\r\n", ""), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text(), QString("https://User:pw@example.org/a%20b"));
        QCOMPARE(form.edtName->text(), QString("example.org"));
        QVERIFY(messages.Shown.empty());
        QVERIFY(messages.Asked.empty());
    }

    // An address the reader could never fetch is refused with the dialog open, as typed.
    void unfetchableAddressesAreRefused() {
        TScriptedMessages messages;
        TfrmFeed form;
        form.SearchesFeeds = false;
        QCOMPARE(RunWithOk(form, "javascript:alert(1)", "N"), int(QDialog::Rejected));
        QCOMPARE(RunWithOk(form, "http://127.0.0.1/a\nb", "N"), int(QDialog::Rejected));
        QCOMPARE(form.edtURL->text(), QString("http://127.0.0.1/a\nb"));
        QCOMPARE(RunWithOk(form, "http://me:secret@127.0.0.1/", "N"), int(QDialog::Rejected));
        QCOMPARE(messages.Shown,
                 (std::vector<std::string>{"Invalid feed address: javascript:alert(1)",
                                           "Invalid feed address: http://127.0.0.1/a%0Ab",
                                           "The address holds a password but is not secure"}));
    }

    void liveJournalCorrection() {
        TScriptedMessages messages;
        TfrmFeed form;
        form.SearchesFeeds = false;
        messages.Answers = {true};
        QCOMPARE(RunWithOk(form, "http://someone.livejournal.com", ""), int(QDialog::Accepted));
        QCOMPARE(messages.Asked,
                 std::vector<std::string>{"Do you want to correct URL to LiveJournal RSS feed?"});
        QCOMPARE(form.edtURL->text(), QString("http://someone.livejournal.com/data/rss/"));
        // The default name comes from the corrected address.
        QCOMPARE(form.edtName->text(), QString("someone.livejournal.com"));

        messages.Answers = {false};
        QCOMPARE(RunWithOk(form, "http://someone.livejournal.com/", "N"), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text(), QString("http://someone.livejournal.com/"));

        // Already a feed address, or livejournal only in the path: no question.
        messages.Asked.clear();
        QCOMPARE(RunWithOk(form, "http://someone.livejournal.com/Data/RSS", "N"), int(QDialog::Accepted));
        QCOMPARE(RunWithOk(form, "http://127.0.0.1/livejournal/", "N"), int(QDialog::Accepted));
        QVERIFY(messages.Asked.empty());
    }

    // Secure addresses stay secure; a browser's "feed:" form becomes the address it stands
    // for, after the LiveJournal correction and before the default name.
    void schemes() {
        TScriptedMessages messages;
        TfrmFeed form;
        form.SearchesFeeds = false;
        QCOMPARE(RunWithOk(form, "HTTPS://127.0.0.1/rss", ""), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text(), QString("https://127.0.0.1/rss"));
        QCOMPARE(form.edtName->text(), QString("127.0.0.1"));
        QCOMPARE(RunWithOk(form, "feed://127.0.0.1/rss", "N"), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text(), QString("http://127.0.0.1/rss"));
        QCOMPARE(RunWithOk(form, "Feed:https://127.0.0.1:8443/rss", ""), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text(), QString("https://127.0.0.1:8443/rss"));
        QCOMPARE(form.edtName->text(), QString("127.0.0.1"));
        QVERIFY(messages.Asked.empty());

        messages.Answers = {true};
        QCOMPARE(RunWithOk(form, "feed:https://someone.livejournal.com", ""), int(QDialog::Accepted));
        QCOMPARE(messages.Asked.size(), size_t(1));
        QCOMPARE(form.edtURL->text(), QString("https://someone.livejournal.com/data/rss/"));
        QCOMPARE(form.edtName->text(), QString("someone.livejournal.com"));
        QVERIFY(messages.Shown.empty());
    }

    void cancelChecksNothing() {
        TScriptedMessages messages;
        TfrmFeed form;
        form.SearchesFeeds = false;
        form.edtURL->setText("");
        WhenModal([&form](QWidget&) { form.btnCancel->click(); });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        form.edtURL->setText("http://a.livejournal.com");
        WhenModal([](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        QVERIFY(messages.Shown.empty());
        QVERIFY(messages.Asked.empty());
    }

    void enterPressesOk() {
        TScriptedMessages messages;
        TfrmFeed form;
        form.SearchesFeeds = false;
        form.edtURL->setText("http://127.0.0.1/x");
        form.edtName->setText("");
        WhenModal([&form](QWidget&) { QTest::keyClick(form.edtURL, Qt::Key_Return); });
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        QCOMPARE(form.edtName->text(), QString("127.0.0.1"));
    }

    // A page that names one feed gives its address, and the link's title as the name unless the
    // user typed one; an address that is a feed itself keeps its address and gives the feed's title.
    void searchTakesTheOnlyFeed() {
        TScriptedMessages messages;
        auto site =
            Site({{"/blog/", "<html><head>" + FeedLink("rss.xml", "Blog &raquo; Posts") + "</head></html>"},
                  {"/blog/rss.xml", kFeed}});
        TfrmFeed form;
        QCOMPARE(RunSearching(form, site->Url("/blog/"), ""), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/blog/rss.xml"));
        QCOMPARE(form.edtName->text(), QString::fromUtf8("Blog \u00BB Posts"));
        QVERIFY(form.btnOK->isEnabled() && form.lblStatus->text().isEmpty());

        QCOMPARE(RunSearching(form, site->Url("/blog/"), "Mine"), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/blog/rss.xml"));
        QCOMPARE(form.edtName->text(), QString("Mine"));

        QCOMPARE(RunSearching(form, site->Url("/blog/rss.xml"), " "), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/blog/rss.xml"));
        QCOMPARE(form.edtName->text(), QString("The feed's own title"));
        QVERIFY(messages.Shown.empty());
    }

    void severalFeedsAreAChoice() {
        TScriptedMessages messages;
        auto site = Site({{"/", "<head>" + FeedLink("/posts", "Posts") + FeedLink("/comments", "Comments") +
                                    FeedLink("http://127.0.0.1:9/untitled", "") +
                                    FeedLink("https://me:secret@127.0.0.1:9/private", "") + "</head>"}});
        TfrmFeed form;
        QStringList lines;
        WhenChooser([&lines](TfrmChooseFeed& chooser) {
            for (int i = 0; i < chooser.lstFeeds->count(); ++i)
                lines << chooser.lstFeeds->item(i)->text();
            QCOMPARE(chooser.lstFeeds->currentRow(), 0);
            chooser.lstFeeds->setCurrentRow(1);
            chooser.btnOK->click();
        });
        QCOMPARE(RunSearching(form, site->Url("/"), ""), int(QDialog::Accepted));
        QCOMPARE(lines, QStringList({QString::fromStdString("Posts - " + site->Url("/posts")),
                                     QString::fromStdString("Comments - " + site->Url("/comments")),
                                     "http://127.0.0.1:9/untitled", "https://me:***@127.0.0.1:9/private"}));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/comments"));
        QCOMPARE(form.edtName->text(), QString("Comments"));

        // Declining the choice leaves the dialog open with the address as typed.
        bool stayedOpen = false;
        WhenChooser([](TfrmChooseFeed& chooser) { chooser.btnCancel->click(); });
        form.edtURL->setText(QString::fromStdString(site->Url("/")));
        form.edtName->setText("");
        WhenModal([&form, &stayedOpen](QWidget&) {
            form.btnOK->click();
            QTRY_VERIFY_WITH_TIMEOUT(!form.Searching(), 15000);
            QTest::qWait(50);
            stayedOpen = form.isVisible();
            form.reject();
        });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        QVERIFY(stayedOpen);
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/"));
        QVERIFY(form.edtName->text().isEmpty());
    }

    // Cancel and Esc stop a search; the dialog stays open until the next one.
    void cancelStopsTheSearch() {
        TScriptedMessages messages;
        auto silent = LoopbackHttpServer::Silent();
        TfrmFeed form;
        form.edtURL->setText(QString::fromStdString(silent->Url("/page")));
        form.edtName->setText("");
        bool checked = false;
        WhenModal([&](QWidget& dialog) {
            form.btnOK->click();
            QVERIFY(form.Searching());
            QVERIFY(!form.btnOK->isEnabled());
            QCOMPARE(form.lblStatus->text(), QString("Looking for the feed..."));
            form.btnCancel->click();
            QVERIFY(!form.Searching());
            QVERIFY(form.isVisible() && form.btnOK->isEnabled() && form.lblStatus->text().isEmpty());
            form.btnOK->click();
            QVERIFY(form.Searching());
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!form.Searching() && form.isVisible());
            // The stopped searches end without a word to the dialog.
            QTest::qWait(500);
            QVERIFY(form.isVisible());
            checked = true;
            form.btnCancel->click();
        });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        QVERIFY(checked);
        QCOMPARE(form.edtURL->text().toStdString(), silent->Url("/page"));
        QVERIFY(form.edtName->text().isEmpty());
    }

    // A search stopped in a name lookup cannot end within the stop's wait: the dialog goes on at
    // once, and the search's thread is kept until it ends, which the program's end waits for.
    void aSearchStoppedInAHungLookupIsKeptUntilItEnds() {
        TScriptedMessages messages;
        THungLookup lookup;
        TfrmFeed form;
        form.SearchStopWaitMs = 20;
        form.edtURL->setText("http://hung.test/page");
        form.edtName->setText("");
        bool checked = false;
        WhenModal([&](QWidget&) {
            form.btnOK->click();
            QTRY_VERIFY_WITH_TIMEOUT(lookup.Asked(), 10000);
            form.btnCancel->click();
            QVERIFY(!form.Searching() && form.isVisible() && form.btnOK->isEnabled());
            QCOMPARE(form.StoppedSearches(), size_t(1));
            QVERIFY2(!form.ReleaseWorkers(20), "the program's end must not take a hung search for ended");
            lookup.Open();
            QVERIFY(form.ReleaseWorkers(10000));
            QCOMPARE(form.StoppedSearches(), size_t(0));
            // Its failure never reaches the dialog.
            QTest::qWait(50);
            QVERIFY(form.isVisible() && messages.Shown.empty());
            checked = true;
            form.btnCancel->click();
        });
        QCOMPARE(form.exec(), int(QDialog::Rejected));
        QVERIFY(checked);
        QCOMPARE(form.edtURL->text(), QString("http://hung.test/page"));
    }

    // The dialog released during a hung search (the program's end) neither waits for it without
    // bound nor releases the thread under it; the thread ends later without reaching the dialog.
    void aDialogReleasedDuringAHungSearchLeavesItsThreadBehind() {
        TScriptedMessages messages;
        THungLookup lookup;
        auto form = std::make_unique<TfrmFeed>();
        form->edtURL->setText("http://hung.test/page");
        form->edtName->setText("");
        WhenModal([&](QWidget&) {
            form->btnOK->click();
            QTRY_VERIFY_WITH_TIMEOUT(lookup.Asked(), 10000);
            QVERIFY(form->Searching());
            QVERIFY(!form->ReleaseWorkers(20));
            QVERIFY(!form->Searching());
            form->done(QDialog::Rejected);
        });
        QCOMPARE(form->exec(), int(QDialog::Rejected));
        form.reset();
        lookup.Open();
        QTest::qWait(50);
        QVERIFY(messages.Shown.empty());
    }

    // Nothing blocks an address that cannot be reached now, nor a page without feeds.
    void unreachableOrFeedlessAddressesStayAsTyped() {
        TScriptedMessages messages;
        TfrmFeed form;
        RefusedPort refused;
        const std::string unreachable = "http://127.0.0.1:" + std::to_string(refused.Port()) + "/site";
        QCOMPARE(RunSearching(form, unreachable, ""), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), unreachable);
        QCOMPARE(form.edtName->text(), QString("127.0.0.1"));

        auto site = Site({{"/", "<html><head><title>No feeds</title></head><body>" +
                                    FeedLink("/late", "Late") + "</body></html>"}});
        QCOMPARE(RunSearching(form, site->Url("/") + " ", ""), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/"));
        QCOMPARE(form.edtName->text(), QString("127.0.0.1"));
        QCOMPARE(RunSearching(form, site->Url("/missing"), "N"), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/missing"));
        QVERIFY(messages.Shown.empty());
    }

    // Editing a feed: only a changed address is looked at.
    void anUnchangedAddressIsNotFetched() {
        TScriptedMessages messages;
        auto site = Site({{"/", "<head>" + FeedLink("/feed", "F") + "</head>"},
                          {"/other", "<head>" + FeedLink("/feed", "F") + "</head>"}});
        TfrmFeed form;
        form.OriginalURL = site->Url("/");
        QCOMPARE(RunSearching(form, site->Url("/"), "Name"), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/"));
        QVERIFY(site->Requests().empty());
        QCOMPARE(RunSearching(form, site->Url("/other"), "Name"), int(QDialog::Accepted));
        QCOMPARE(form.edtURL->text().toStdString(), site->Url("/feed"));
        QCOMPARE(site->Requests().size(), size_t(1));
    }
};

TOVEL_UI_TEST_MAIN(FeedFormTest)
#include "FeedFormTest.moc"
