#include "ui/MainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "LoopbackHttpServer.h"
#include "UiTestSupport.h"
#include "WindowFixture.h"
#include "cache/CacheFiles.h"
#include "platform/Files.h"
#include "ui/FeedForm.h"
#include "ui/OleDrop.h"
#include "ui/QtText.h"

namespace {

// A catalogue in a temporary data folder, its window and the feed dialog.
struct TWindowFixture : TWindowTestBase {
    void Select(const QString& text) const { Form->tvwFeeds->setCurrentItem(Node(text)); }
    bool HasCache(const TFeedListItem* item) const {
        return QFile::exists(QString::fromStdString(CacheFileName(item->FeedID)));
    }
};

// What a tooltip shows: its text as rich text.
QString ShownText(const QString& toolTip) {
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

QStringList ChildTexts(const QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i)
        texts << node->child(i)->text(0);
    return texts;
}

// Types text into the open in-place editor of the tree and commits it with Enter.
void TypeIntoEditor(QTreeWidget* tree, const QString& text) {
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    QVERIFY2(editor, "no in-place editor is open");
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    void everyImageLoadsAtItsSize() {
        InitImages();
        for (const char* path : ImtTreeView) {
            QImageReader reader(path);
            QCOMPARE(reader.size(), QSize(16, 16));
            QVERIFY2(!reader.read().isNull(), path);
        }
        for (const char* path : ImtTools) {
            QImageReader reader(path);
            QCOMPARE(reader.size(), QSize(24, 24));
            QVERIFY2(!reader.read().isNull(), path);
        }
    }

    void controlsAndFirstStart() {
        TWindowFixture f;
        f.Open();
        TfrmMain& form = *f.Form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QString("Tovel RSS Reader"));
        QCOMPARE(form.size(), QSize(696, 480));
        for (const char* name :
             {"tvwFeeds", "Splitter1", "WebBrowser", "ToolBar", "tbnRefresh", "tbnStop", "tbnAddFeed",
              "tbnAddFolder", "cbxNewsFilter", "tbnShowPictures", "StatusBar"})
            QVERIFY2(form.findChild<QWidget*>(name), name);
        for (const char* name : {"miFile", "miHelp", "PopupMenu"})
            QVERIFY2(form.findChild<QMenu*>(name), name);
        for (const char* name :
             {"miAddFeed", "miAddFolder", "miExit", "miAbout", "miViewXMLStruct", "miProperties",
              "miAggregate", "miDelete", "acnAddFeed", "acnAddFolder", "acnRefresh"})
            QVERIFY2(form.findChild<QAction*>(name), name);
        QCOMPARE(form.tbnRefresh->toolTip(), QString("Refresh"));
        QCOMPARE(form.tbnStop->toolTip(), QString("Stop"));
        QVERIFY(!form.tbnStop->isEnabled());
        QCOMPARE(form.acnAddFeed->text(), QString("Add Feed..."));
        QCOMPARE(form.acnAddFeed->toolTip(), QString("Add Feed"));
        QCOMPARE(form.acnAddFolder->text(), QString("Add Folder"));
        QCOMPARE(form.tbnShowPictures->toolTip(), QString("Show/Hide Pictures"));
        QVERIFY(form.tbnShowPictures->isCheckable() && !form.tbnShowPictures->isChecked());
        QCOMPARE(form.cbxNewsFilter->count(), 7);
        QCOMPARE(form.cbxNewsFilter->itemText(6), QString("Unread items"));
        QCOMPARE(form.cbxNewsFilter->currentText(), QString("Last 2 days"));
        QCOMPARE(form.cbxNewsFilter->toolTip(), QString("News filter"));
        QCOMPARE(form.acnRefresh->shortcut(), QKeySequence(Qt::Key_F5));
        QCOMPARE(form.miDelete->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));
        QCOMPARE(form.StatusPanel0->width(), 300);
        QCOMPARE(form.StatusPanel1->width(), 50);
        QCOMPARE(form.Splitter1->handleWidth(), 3);
        QCOMPARE(form.Splitter1->sizes().first(), 221);
        QCOMPARE(form.ToolBar->iconSize(), QSize(24, 24));
        // No "Test" setting: the XML structure viewer stays hidden.
        QVERIFY(!form.miViewXMLStruct->isVisible());
        // All Feeds is selected at start, and the popup menu reflects it.
        QCOMPARE(form.tvwFeeds->currentItem(), form.AllFeedsNode());
        QCOMPARE(form.AllFeedsNode()->text(0), QString("All Feeds"));
        QCOMPARE(TfrmMain::NodeItem(form.AllFeedsNode())->FeedID, std::string("root"));
        QVERIFY(!form.miDelete->isEnabled());
        QVERIFY(!form.miProperties->isEnabled());
        QVERIFY(!form.miAggregate->isEnabled());
        QVERIFY(f.Messages.Shown.empty());
    }

    void fillsInOrderAndLeavesOrphansInTheCatalogue() {
        TWindowFixture f;
        TFeedListItem* c = f.Feeds.Add("root", "c-folder", "");
        f.Feeds.Add("root", "b-feed", "http://127.0.0.1/b");
        f.Feeds.Add("root", "B-folder", "");
        f.Feeds.Add("root", "A-feed", "http://127.0.0.1/a");
        f.Feeds.Add(c->FeedID, "z", "http://127.0.0.1/z");
        f.Feeds.Add(c->FeedID, "Y", "");
        f.Feeds.Add(c->FeedID, "x", "http://127.0.0.1/x");
        f.Feeds.Add("missing-folder", "Orphan", "http://127.0.0.1/o");
        f.Feeds.Add("Root", "Wrong case", "");
        f.Open();
        QTreeWidgetItem* all = f.Form->AllFeedsNode();
        QCOMPARE(ChildTexts(all), QStringList({"A-feed", "b-feed", "B-folder", "c-folder"}));
        QCOMPARE(ChildTexts(f.Node("c-folder")), QStringList({"x", "z", "Y"}));
        QVERIFY(all->isExpanded());
        QVERIFY(!f.Node("c-folder")->isExpanded());
        QCOMPARE(TfrmMain::NodeImage(f.Node("A-feed")), 1);
        QCOMPARE(TfrmMain::NodeImage(f.Node("B-folder")), 0);
        QVERIFY(!f.Node("Orphan"));
        QVERIFY(!f.Node("Wrong case"));

        // A command saves the catalogue; the unreachable entries are kept in the file.
        f.Select("A-feed");
        f.Form->miAggregate->trigger();
        QTRY_VERIFY(!f.Form->SavePending());
        TFeedList reread(f.Dir.File("feeds.data"));
        QCOMPARE(reread.Count(), 9);
        QCOMPARE(reread.Item(7)->FeedName, std::string("Orphan"));
    }

    void renamingInPlace() {
        TWindowFixture f;
        TFeedListItem* folder = f.Feeds.Add("root", "m-folder", "");
        f.Feeds.Add("root", "k-folder", "");
        f.Feeds.Add("root", "All Feeds", "");
        f.Open();
        f.Form->show();
        QTreeWidget* tree = f.Form->tvwFeeds;

        f.Select("m-folder");
        QTest::keyClick(tree, Qt::Key_F2);
        TypeIntoEditor(tree, "   ");
        QCOMPARE(folder->FeedName, std::string("m-folder"));
        QVERIFY(f.Node("m-folder"));

        QTest::keyClick(tree, Qt::Key_F2);
        TypeIntoEditor(tree, " a folder ");
        QCOMPARE(folder->FeedName, std::string(" a folder "));
        // Siblings are sorted again: the renamed folder now goes first.
        QCOMPARE(ChildTexts(f.Form->AllFeedsNode()), QStringList({" a folder ", "All Feeds", "k-folder"}));
        QTRY_VERIFY(!f.Form->SavePending());
        QVERIFY(f.Dir.Read("feeds.data").find("' a folder '") != std::string::npos);

        // A folder named "All Feeds" is not renamed by F2 (its text decides), but by Rename.
        QTreeWidgetItem* namedAllFeeds = f.Form->AllFeedsNode()->child(1);
        QCOMPARE(namedAllFeeds->text(0), QString("All Feeds"));
        tree->setCurrentItem(namedAllFeeds);
        QTest::keyClick(tree, Qt::Key_F2);
        QVERIFY(!tree->viewport()->findChild<QLineEdit*>());
        QCOMPARE(f.Form->miProperties->text(), QString("Rename"));
        f.Form->miProperties->trigger();
        TypeIntoEditor(tree, "Renamed");
        QVERIFY(f.Node("Renamed"));

        // The top node itself is never edited.
        tree->setCurrentItem(f.Form->AllFeedsNode());
        f.Form->EditNode(f.Form->AllFeedsNode());
        QVERIFY(!tree->viewport()->findChild<QLineEdit*>());
    }

    void movingByDragAndDrop() {
        TWindowFixture f;
        TFeedListItem* outer = f.Feeds.Add("root", "Outer", "");
        TFeedListItem* inner = f.Feeds.Add(outer->FeedID, "Inner", "");
        TFeedListItem* feed = f.Feeds.Add("root", "Feed", "http://127.0.0.1/f");
        f.Feeds.Add("root", "Other", "http://127.0.0.1/o");
        f.Feeds.Add(outer->FeedID, "a-first", "http://127.0.0.1/a");
        f.Open();
        TfrmMain& form = *f.Form;

        f.Select("Feed");
        QVERIFY(!form.tvwFeedsDragOver(f.Node("Other")));     // onto a feed
        QVERIFY(!form.tvwFeedsDragOver(form.AllFeedsNode())); // its own parent
        QVERIFY(!form.tvwFeedsDragOver(nullptr));
        QVERIFY(form.tvwFeedsDragOver(f.Node("Inner")));

        int changes = 0;
        connect(form.tvwFeeds, &QTreeWidget::currentItemChanged, this, [&changes] { ++changes; });
        form.tvwFeedsDragDrop(f.Node("Outer"));
        QCOMPARE(feed->ParentID, outer->FeedID);
        // Placed last until its siblings are sorted again; still selected, with no selection change.
        QCOMPARE(ChildTexts(f.Node("Outer")), QStringList({"a-first", "Inner", "Feed"}));
        QCOMPARE(form.tvwFeeds->currentItem(), f.Node("Feed"));
        QCOMPARE(changes, 0);
        QTRY_VERIFY(!form.SavePending());

        // A folder into its own subtree, or onto itself: nothing changes.
        f.Select("Outer");
        QVERIFY(form.tvwFeedsDragOver(f.Node("Inner")));
        form.tvwFeedsDragDrop(f.Node("Inner"));
        form.tvwFeedsDragDrop(f.Node("Outer"));
        QCOMPARE(outer->ParentID, std::string("root"));
        QCOMPARE(f.Node("Outer")->parent(), form.AllFeedsNode());
        QCOMPARE(inner->ParentID, outer->FeedID);
        // All Feeds cannot be moved into one of its folders.
        form.tvwFeeds->setCurrentItem(form.AllFeedsNode());
        form.tvwFeedsDragDrop(f.Node("Inner"));
        QCOMPARE(form.tvwFeeds->topLevelItemCount(), 1);
    }

    void deletingAsksAndRemovesTheSubtree() {
        TWindowFixture f;
        TFeedListItem* folder = f.Feeds.Add("root", "Folder", "");
        TFeedListItem* sub = f.Feeds.Add(folder->FeedID, "Sub", "");
        TFeedListItem* inFolder = f.Feeds.Add(sub->FeedID, "In folder", "http://127.0.0.1/in");
        TFeedListItem* single = f.Feeds.Add("root", "Single", "http://127.0.0.1/s");
        TFeedListItem* keep = f.Feeds.Add("root", "Keep", "");
        for (TFeedListItem* feed : {inFolder, single})
            SaveStringToFile("<rss/>", CacheFileName(feed->FeedID));
        const QString inFolderCache = QString::fromStdString(CacheFileName(inFolder->FeedID));
        f.Open();

        f.Select("Single");
        f.Messages.Answers = {false};
        f.Form->miDelete->trigger();
        QCOMPARE(f.Messages.Asked.back(), std::string("Are you sure you want to remove \"Single\"?"));
        QCOMPARE(f.Feeds.Count(), 5);
        QVERIFY(f.HasCache(single));

        f.Select("Folder");
        f.Messages.Answers = {true};
        f.Form->miDelete->trigger();
        QCOMPARE(f.Messages.Asked.back(),
                 std::string("Are you sure you want to remove \"Folder\" and ALL subitems?"));
        QCOMPARE(f.Feeds.Count(), 2);
        QVERIFY(!f.Node("Folder") && !f.Node("Sub") && !f.Node("In folder"));
        // The tree's next selection is handled as a selection change.
        QVERIFY(f.Form->tvwFeeds->currentItem());
        QCOMPARE(f.Form->miProperties->isEnabled(),
                 f.Form->tvwFeeds->currentItem() != f.Form->AllFeedsNode());
        QVERIFY(QFile::exists(inFolderCache));

        const std::string singleId = single->FeedID;
        f.Select("Single");
        f.Messages.Answers = {true};
        f.Form->miDelete->trigger();
        QCOMPARE(f.Feeds.Count(), 1);
        QCOMPARE(f.Feeds.Item(0), keep);
        QVERIFY(!QFile::exists(QString::fromStdString(CacheFileName(singleId))));
        QTRY_VERIFY(!f.Form->SavePending());
        QCOMPARE(TFeedList(f.Dir.File("feeds.data")).Count(), 1);

        // Nothing to delete on All Feeds.
        f.Form->tvwFeeds->setCurrentItem(f.Form->AllFeedsNode());
        const size_t asked = f.Messages.Asked.size();
        f.Form->miDeleteClick();
        QCOMPARE(f.Messages.Asked.size(), asked);
    }

    void popupMenuAndAggregate() {
        TWindowFixture f;
        TFeedListItem* feed = f.Feeds.Add("root", "Feed", "http://127.0.0.1/f");
        feed->AggInclude = true;
        f.Feeds.Add("root", "Folder", "");
        f.Open();
        TfrmMain& form = *f.Form;
        f.Select("Feed");
        QCOMPARE(form.miProperties->text(), QString("Edit"));
        QCOMPARE(form.PopupMenu->defaultAction(), form.miProperties);
        QVERIFY(form.miAggregate->isChecked());
        form.miAggregate->trigger();
        QVERIFY(!feed->AggInclude);
        QVERIFY(!form.miAggregate->isChecked());
        f.Select("Folder");
        QCOMPARE(form.miProperties->text(), QString("Rename"));
        QVERIFY(!form.PopupMenu->defaultAction());
        QVERIFY(form.miDelete->isEnabled());
    }

    void addFolderAndAddFeed() {
        TWindowFixture f;
        TFeedListItem* folder = f.Feeds.Add("root", "Folder", "");
        f.Feeds.Add(folder->FeedID, "Zed", "http://127.0.0.1/z");
        f.Open();
        f.Form->show();
        TfrmMain& form = *f.Form;

        // With a feed selected, the new folder goes beside it; it is selected and being renamed.
        f.Select("Zed");
        form.acnAddFolder->trigger();
        QCOMPARE(f.Feeds.Count(), 3);
        TFeedListItem* added = f.Feeds.Item(2);
        QCOMPARE(added->FeedName, std::string("New folder"));
        QCOMPARE(added->ParentID, folder->FeedID);
        QVERIFY(added->FeedURL.empty() && !added->AggInclude && !added->ShowAuthor);
        QCOMPARE(form.tvwFeeds->currentItem()->text(0), QString("New folder"));
        TypeIntoEditor(form.tvwFeeds, "Aaa");
        QCOMPARE(added->FeedName, std::string("Aaa"));

        // Add Feed below the selected folder: the dialog's values, the node last among its siblings.
        f.Select("Folder");
        WhenModal([&f](QWidget&) {
            QVERIFY(f.Dialog->edtURL->text().isEmpty() && f.Dialog->edtName->text().isEmpty());
            QVERIFY(f.Dialog->cbxAggInclude->isChecked() && !f.Dialog->cbxShowAuthor->isChecked());
            f.Dialog->edtURL->setText("http://127.0.0.1/new");
            f.Dialog->btnOK->click();
        });
        form.acnAddFeedExecute();
        QCOMPARE(f.Feeds.Count(), 4);
        TFeedListItem* feed = f.Feeds.Item(3);
        QCOMPARE(feed->FeedName, std::string("127.0.0.1"));
        QCOMPARE(feed->ParentID, folder->FeedID);
        QVERIFY(feed->AggInclude && !feed->ShowAuthor);
        QCOMPARE(ChildTexts(f.Node("Folder")), QStringList({"Zed", "Aaa", "127.0.0.1"}));
        QCOMPARE(form.tvwFeeds->currentItem(), f.Node("Folder"));
        QTRY_VERIFY(!form.SavePending());
        QCOMPARE(TFeedList(f.Dir.File("feeds.data")).Count(), 4);

        // Cancel adds nothing.
        WhenModal([&f](QWidget&) { f.Dialog->btnCancel->click(); });
        form.acnAddFeedExecute();
        QCOMPARE(f.Feeds.Count(), 4);
    }

    void editingAFeed() {
        TWindowFixture f;
        TFeedListItem* feed = f.Feeds.Add("root", "b", "http://127.0.0.1/feed");
        f.Feeds.Add("root", "c", "http://127.0.0.1/c");
        feed->LastModifiedDate = 40000.25;
        // A feed that failed before is shown, not refreshed, when selected: no refresh may end
        // while the dialog is open and give the feed the failed image, which sorts as equal to
        // any feed's and would leave the order below to chance.
        feed->ErrorText = "An earlier failure";
        SaveStringToFile("<rss/>", CacheFileName(feed->FeedID));
        f.Open();
        f.Select("b");
        QVERIFY(!f.Form->Refreshing());
        WhenModal([&f](QWidget&) {
            QCOMPARE(f.Dialog->edtURL->text(), QString("http://127.0.0.1/feed"));
            QCOMPARE(f.Dialog->edtName->text(), QString("b"));
            f.Dialog->edtName->setText("d");
            f.Dialog->btnOK->click();
        });
        f.Form->miProperties->trigger();
        QCOMPARE(feed->FeedName, std::string("d"));
        QCOMPARE(ChildTexts(f.Form->AllFeedsNode()), QStringList({"c", "d"}));
        QVERIFY(f.HasCache(feed));

        // Only the letter case of the address changes: the cache file goes all the same.
        WhenModal([&f](QWidget&) {
            f.Dialog->edtURL->setText("http://127.0.0.1/FEED");
            f.Dialog->btnOK->click();
        });
        f.Form->miPropertiesClick();
        QCOMPARE(feed->FeedURL, std::string("http://127.0.0.1/FEED"));
        QVERIFY(!f.HasCache(feed));
        QCOMPARE(feed->LastModifiedDate, 40000.25);
    }

    void droppedAddresses() {
        TWindowFixture f;
        f.Open();
        TDropTarget& target = *f.Form->DropTarget();
        QCOMPARE(target.Window(), f.Form.get());
        // Should a dialog open for an ignored drop, it is closed and counted.
        bool opened = false;
        QTimer::singleShot(0, [&opened] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = true;
                dialog->reject();
            }
        });
        f.Form->UrlDropped(target, "ftp://127.0.0.1/feed", QPoint());
        f.Form->UrlDropped(target, "feed:ftp://127.0.0.1/feed", QPoint());
        f.Form->UrlDropped(target, "127.0.0.1/feed", QPoint());
        f.Form->UrlDropped(target, "javascript:alert(1)", QPoint());
        f.Form->UrlDropped(target, "http://127.0.0.1/a\r\nb", QPoint());
        QCoreApplication::processEvents();
        QVERIFY(!opened);
        QCOMPARE(f.Feeds.Count(), 0);

        // Plain and secure addresses in any letter case, and a browser's feed: forms of them, stored
        // normalised.
        const std::pair<const char*, const char*> drops[] = {
            {" HTTP://127.0.0.1/Feed \r\n", "http://127.0.0.1/Feed"},
            {"Https://127.0.0.1/secure", "https://127.0.0.1/secure"},
            {"feed://127.0.0.1/x", "http://127.0.0.1/x"},
            {"FEED:https://127.0.0.1/y", "https://127.0.0.1/y"}};
        for (const auto& [dropped, stored] : drops) {
            WhenModal([&f, stored = stored](QWidget&) {
                QCOMPARE(f.Dialog->edtURL->text(), QString(stored));
                f.Dialog->btnOK->click();
            });
            f.Form->UrlDropped(target, dropped, QPoint());
        }
        QCOMPARE(f.Feeds.Count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(f.Feeds.Item(i)->FeedURL, std::string(drops[i].second));
            QCOMPARE(f.Feeds.Item(i)->ParentID, std::string("root"));
        }
    }

    // A dropped page's address ends as its feed in the tree, named by the feed's title; an edited
    // address is looked at too, and the feed's old cache file goes.
    void aDroppedPageEndsWithItsFeed() {
        const std::string page =
            "<html><head><link rel=\"alternate\" type=\"application/atom+xml\" title=\"Site "
            "posts\" href=\"atom.xml\"></head><body>Hello</body></html>";
        auto server = LoopbackHttpServer::Replying(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
            "\r\nConnection: close\r\n\r\n" + page);
        TWindowFixture f;
        f.Open();
        WhenModal([&f](QWidget&) {
            f.Dialog->btnOK->click();
            QVERIFY(f.Dialog->Searching());
        });
        f.Form->UrlDropped(*f.Form->DropTarget(), server->Url("/blog/"), QPoint());
        QCOMPARE(f.Feeds.Count(), 1);
        TFeedListItem* feed = f.Feeds.Item(0);
        QCOMPARE(feed->FeedURL, server->Url("/blog/atom.xml"));
        QCOMPARE(feed->FeedName, std::string("Site posts"));
        QVERIFY(f.Node("Site posts"));

        SaveStringToFile("<rss/>", CacheFileName(feed->FeedID));
        f.Select("Site posts");
        WhenModal([&f, &server](QWidget&) {
            f.Dialog->edtURL->setText(QString::fromStdString(server->Url("/other/")));
            f.Dialog->btnOK->click();
        });
        f.Form->miPropertiesClick();
        QCOMPARE(feed->FeedURL, server->Url("/other/atom.xml"));
        QCOMPARE(feed->FeedName, std::string("Site posts"));
        QVERIFY(!f.HasCache(feed));
    }

    void aFailingSaveShowsItsMessageOnce() {
        TWindowFixture f;
        f.Feeds.Add("root", "Folder", "");
        f.Open();
        f.Feeds.FileName = f.Dir.File("no-such-folder/feeds.data");
        f.Select("Folder");
        f.Form->miAggregate->trigger();
        f.Form->miAggregate->trigger();
        QTRY_VERIFY(!f.Form->SavePending());
        f.Form->miAggregate->trigger();
        QTRY_VERIFY(!f.Form->SavePending());
        QCOMPARE(f.Messages.Shown.size(), size_t(1));
        QVERIFY(f.Messages.Shown[0].find("Cannot create file") == 0);
        f.Feeds.FileName = f.Dir.File("feeds.data");
    }

    void storedFilterAndPictures() {
        QSettings& settings = Settings();
        settings.remove("NewsFilter");
        settings.remove("ShowPics");
        settings.remove("Test");
        {
            TWindowFixture f;
            f.Open();
            QCOMPARE(f.Form->cbxNewsFilter->currentIndex(), 1);
            QVERIFY(!f.Form->tbnShowPictures->isChecked());
            QVERIFY(!f.Form->miViewXMLStruct->isVisible());
            QVERIFY(f.Form->DropTarget());
            f.Form->cbxNewsFilter->setCurrentIndex(6);
            f.Form->tbnShowPictures->setChecked(true);
        }
        QCOMPARE(settings.value("NewsFilter").toInt(), 6);
        {
            // The unread items' entry is a stored choice like the others.
            TWindowFixture f;
            f.Open();
            QCOMPARE(f.Form->cbxNewsFilter->currentIndex(), 6);
        }
        QCOMPARE(settings.value("ShowPics").toInt(), 1);
        settings.setValue("NewsFilter", 7);
        settings.setValue("Test", "x");
        {
            TWindowFixture f;
            f.Open();
            QCOMPARE(f.Form->cbxNewsFilter->currentIndex(), 1); // outside 0..6
            QVERIFY(f.Form->tbnShowPictures->isChecked());
            QVERIFY(static_cast<TPlainBrowser*>(f.Form->Browser())->PicturesShown);
            QVERIFY(f.Form->miViewXMLStruct->isVisible());
            QVERIFY(f.Messages.Shown.empty());
        }
        for (const char* bad : {"abc", "1.5", "4294967296", ""}) {
            settings.setValue("NewsFilter", bad);
            TWindowFixture f;
            f.Open();
            QCOMPARE(f.Messages.Shown, std::vector<std::string>{"Invalid data type for 'NewsFilter'"});
            QVERIFY2(!f.Form->DropTarget(), "the drop target is not registered after the failure");
        }
        settings.remove("NewsFilter");
        settings.remove("Test");
    }

    void selectionRefreshesAndShowsTheErrorPage() {
        TWindowFixture f;
        RefusedPort port;
        TFeedListItem* feed =
            f.Feeds.Add("root", "Feed", "http://127.0.0.1:" + std::to_string(port.Port()) + "/f");
        f.Open();
        auto* browser = static_cast<TPlainBrowser*>(f.Form->Browser());
        QCOMPARE(browser->Path, QString("about:blank"));
        f.Select("Feed");
        QVERIFY(f.Form->Refreshing());
        QVERIFY(f.Form->tbnStop->isEnabled());
        QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
        QTRY_VERIFY_WITH_TIMEOUT(!f.Form->Refreshing(), 20000);
        QVERIFY(!f.Form->tbnStop->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!feed->ErrorText.empty());
        QCOMPARE(TfrmMain::NodeImage(f.Node("Feed")), 2);
        QCOMPARE(ShownText(f.Node("Feed")->toolTip(0)), QString::fromStdString(feed->ErrorText));
        QCOMPARE(browser->Path.toStdString(), f.Dir.File("gen.html"));
        QVERIFY(f.Dir.Read("gen.html").find("Error: ") != std::string::npos);
        // The view's link texts go to panel 0.
        browser->OnStatusTextChange("http://127.0.0.1/x");
        QCOMPARE(f.Form->StatusPanel0->text(), QString("http://127.0.0.1/x"));
        QVERIFY(f.Form->StatusPanel1->text().isEmpty());
        // A refresh's progress text wider than the panel keeps its beginning and its place.
        const std::string progress =
            "Feed download: " + std::string(80, 'n') + " -> http://127.0.0.1/feed.xml (37 of 200)";
        f.Form->ShowRefreshStatus(progress);
        QVERIFY(f.Form->StatusPanel0->text().startsWith("Feed download: "));
        QVERIFY(f.Form->StatusPanel0->text().endsWith(" (37 of 200)"));
        QVERIFY(f.Form->StatusPanel0->text().size() < static_cast<int>(progress.size()));
        QCOMPARE(ShownText(f.Form->StatusPanel0->toolTip()), QString::fromStdString(progress));
    }

    void windowGeometryIsRemembered() {
        {
            TWindowFixture f;
            f.Open();
            f.Form->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
            f.Form->resize(800, 500);
            f.Form->Splitter1->setSizes({300, 497});
        }
        TWindowFixture f;
        f.Open();
        f.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        QCOMPARE(f.Form->size(), QSize(800, 500));
        QCOMPARE(f.Form->Splitter1->sizes().first(), 300);
    }

    // Feed names, error texts, servers' texts and addresses are shown as the letters they are:
    // markup in them is neither rendered nor loaded.
    void feedTextsShowAsPlainText() {
        TWindowFixture w;
        TFeedListItem* feed = w.Feeds.Add("root", "<b>x</b>", "http://127.0.0.1:9/feed.xml");
        w.Open();
        feed->RefreshMark = true;
        feed->ErrorText = "Unable to open <img src=\"http://127.0.0.1:9/x.png\"> <b>now</b>";
        w.Form->UpdateFeedIcons();
        QCOMPARE(ShownText(w.Node("<b>x</b>")->toolTip(0)), QString::fromStdString(feed->ErrorText));

        const QString status = "Feed checking: <b>x</b> (1 of 1)";
        w.Form->ShowRefreshStatus(FromQt(status));
        QCOMPARE(w.Form->StatusPanel0->textFormat(), Qt::PlainText);
        QCOMPARE(w.Form->StatusPanel0->text(), status);
        QCOMPARE(ShownText(w.Form->StatusPanel0->toolTip()), status);
        QCOMPARE(w.Form->StatusPanel1->textFormat(), Qt::PlainText);

        // A link's password stays in the page.
        w.Form->WebBrowserStatusTextChange("http://user:secret@127.0.0.1:9/a");
        QCOMPARE(w.Form->StatusPanel0->text(), QString("http://user:***@127.0.0.1:9/a"));
        w.Form->WebBrowserStatusTextChange("");
        QVERIFY(w.Form->StatusPanel0->text().isEmpty());

        // The real boxes, the question about the feed and a message.
        SetMessagesForTesting(nullptr);
        QStringList texts;
        const auto readBox = [&](QMessageBox::StandardButton answer) {
            WhenModal([&texts, answer](QWidget& dialog) {
                auto* box = qobject_cast<QMessageBox*>(&dialog);
                QVERIFY(box);
                auto* label = box->findChild<QLabel*>("qt_msgbox_label");
                QVERIFY(label);
                QCOMPARE(box->textFormat(), Qt::PlainText);
                QCOMPARE(label->textFormat(), Qt::PlainText);
                texts << label->text();
                box->button(answer)->click();
            });
        };
        w.Select("<b>x</b>");
        readBox(QMessageBox::No);
        w.Form->miDeleteClick();
        readBox(QMessageBox::Ok);
        ShowMessage("<img src=\"http://127.0.0.1:9/y.png\">");
        readBox(QMessageBox::Ok);
        ShowException(Exception("Server said <i>no</i>"));
        SetMessagesForTesting(&w.Messages);
        QCOMPARE(texts, QStringList({"Are you sure you want to remove \"<b>x</b>\"?",
                                     "<img src=\"http://127.0.0.1:9/y.png\">", "Server said <i>no</i>"}));
        QVERIFY(w.Node("<b>x</b>"));
    }

    void keysAndMouse() {
        TWindowFixture f;
        f.Feeds.Add("root", "Feed", "http://127.0.0.1/f");
        f.Feeds.Add("root", "Folder", "");
        f.Open();
        f.Form->show();
        f.Form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.Form.get()));
        QTreeWidget* tree = f.Form->tvwFeeds;
        tree->setFocus();
        f.Select("Feed");

        // Ctrl+Del asks to delete the selected node while the tree has the focus.
        // Through the window, as the platform delivers keys, so that shortcuts are looked up.
        QTest::keyClick(f.Form->windowHandle(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f.Messages.Asked.size(), size_t(1));
        QCOMPARE(f.Feeds.Count(), 2);

        // Right button selects the node under the mouse before the menu opens.
        f.Select("Folder");
        const QRect feedRect = tree->visualItemRect(f.Node("Feed"));
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, feedRect.center());
        QCOMPARE(tree->currentItem(), f.Node("Feed"));
        QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, feedRect.center());
        f.Form->PopupMenu->close();

        // Double click on a feed edits it; Enter too.
        int dialogs = 0;
        const auto countAndCancel = [&] {
            WhenModal([&](QWidget& dialog) {
                ++dialogs;
                static_cast<QDialog&>(dialog).reject();
            });
        };
        countAndCancel();
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, feedRect.center());
        QCOMPARE(dialogs, 1);
        countAndCancel();
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(dialogs, 2);
    }

    void theFirstClickOnAllFeedsShowsIt() {
        TWindowFixture f;
        RefusedPort port;
        TFeedListItem* feed =
            f.Feeds.Add("root", "Feed", "http://127.0.0.1:" + std::to_string(port.Port()) + "/f");
        feed->AggInclude = true;
        f.Open();
        f.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        auto* browser = static_cast<TPlainBrowser*>(f.Form->Browser());
        QTreeWidget* tree = f.Form->tvwFeeds;
        // Nothing is refreshed or shown before the user acts.
        QCOMPARE(tree->currentItem(), f.Form->AllFeedsNode());
        QCoreApplication::processEvents();
        QVERIFY(!f.Form->Refreshing());
        QVERIFY(!feed->RefreshMark);
        QCOMPARE(browser->Path, QString("about:blank"));

        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(f.Form->AllFeedsNode()).center());
        QVERIFY(f.Form->Refreshing());
        QVERIFY(feed->RefreshMark);
        QTRY_VERIFY_WITH_TIMEOUT(!f.Form->Refreshing(), 20000);
        QCOMPARE(browser->Path.toStdString(), f.Dir.File("gen.html"));
        QVERIFY(!feed->ErrorText.empty());

        // From then on a click on the node already shown is no new choice.
        browser->Path = "about:blank";
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(f.Form->AllFeedsNode()).center());
        QVERIFY(!f.Form->Refreshing());
        QCOMPARE(browser->Path, QString("about:blank"));
    }

    void aRefreshEndingDuringARenameKeepsTheTypedName() {
        TWindowFixture f;
        TFeedListItem* feed = f.Feeds.Add("root", "Old name", "http://127.0.0.1:9/f");
        f.Open();
        f.Form->show();
        QTreeWidget* tree = f.Form->tvwFeeds;
        // The refresh's end is played here, so no refresh runs.
        tree->editItem(f.Node("Old name"), 0);
        QPointer<QLineEdit> editor = tree->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        // A failing check leaves no editor behind for the window's end.
        const auto closeEditor = qScopeGuard([&] { delete editor.data(); });
        editor->selectAll();
        QTest::keyClicks(editor, "New na");

        // The same image and tooltip again, then a failure that changes both.
        feed->RefreshMark = true;
        f.Form->UpdateFeedIcons();
        QCoreApplication::processEvents();
        QCOMPARE(editor->text(), QString("New na"));
        feed->ErrorText = "Connection refused";
        f.Form->UpdateFeedIcons();
        QCoreApplication::processEvents();
        QCOMPARE(editor->text(), QString("New na"));
        QCOMPARE(TfrmMain::NodeImage(f.Node("Old name")), 2);
        QCOMPARE(f.Node("Old name")->toolTip(0), PlainToolTip("Connection refused"));

        QTest::keyClicks(editor, "me");
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(QString::fromStdString(feed->FeedName), QString("New name"));
        QVERIFY(f.Node("New name"));
    }

    void hoveringTheToolbarKeepsTheStatusText() {
        TWindowFixture f;
        f.Open();
        f.Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
        f.Form->StatusPanel0->setText("Refreshing 2 of 5");
        for (QToolButton* button : {f.Form->tbnAddFeed, f.Form->tbnAddFolder}) {
            // What the platform sends when the mouse enters the button, and what the action
            // sends when it is hovered.
            QEvent enter(QEvent::Enter);
            QCoreApplication::sendEvent(button, &enter);
            QStatusTipEvent tip(button->defaultAction()->text());
            QCoreApplication::sendEvent(f.Form.get(), &tip);
            QCoreApplication::processEvents();
            QCOMPARE(f.Form->StatusBar->currentMessage(), QString());
            QVERIFY(f.Form->StatusPanel0->isVisibleTo(f.Form->StatusBar));
            QCOMPARE(f.Form->StatusPanel0->text(), QString("Refreshing 2 of 5"));
        }
    }
};

TOVEL_UI_TEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
