// End to end: every feed of the public corpus served over https by a private nginx, refreshed in
// one data folder by "tovel-inspect refresh", shows the number of items its manifest gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "NginxFixture.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "catalogue/FeedListCls.h"
#include "platform/Files.h"

namespace {

// Each corpus file with the item count of its manifest note ("N items/entries").
std::map<std::string, int> ManifestCounts(const std::string& corpus) {
    std::map<std::string, int> counts;
    std::ifstream manifest(corpus + "MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line); // the column names
    const std::regex count("([0-9]+) items/entries");
    while (std::getline(manifest, line)) {
        const std::string file = line.substr(0, line.find('\t'));
        std::smatch match;
        if (!file.empty() && std::regex_search(line, match, count))
            counts[file] = std::stoi(match[1]);
    }
    return counts;
}

// The lines tovel-inspect printed, each parsed; the exit status in status.
std::vector<nlohmann::json> RunInspect(const std::string& arguments, int& status) {
    std::vector<nlohmann::json> lines;
    FILE* pipe = ::popen((std::string(TOVEL_INSPECT_PATH) + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return lines;
    }
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    status = ::pclose(pipe);
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string text =
            output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        lines.push_back(nlohmann::json::parse(text, nullptr, false));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

TEST(InspectRefreshTest, EveryCorpusFeedOverHttpsShowsItsItems) {
    const std::string corpus = CorpusFolder();
    if (corpus.empty())
        GTEST_SKIP() << "the public corpus is not there (/work/shared/corpus/public)";
    const std::map<std::string, int> counts = ManifestCounts(corpus);
    ASSERT_FALSE(counts.empty()) << "no item counts in " << corpus << "MANIFEST.tsv";
    const TestCertificates& certificates = TestCertificates::Get();
    if (!certificates.Ok())
        GTEST_SKIP() << certificates.Error();
    NginxFixture nginx;
    nginx.EnableTls(certificates.Good.Certificate, certificates.Good.Key);
    if (!nginx.Start())
        GTEST_SKIP() << "nginx is not available: " << nginx.Error();

    TempDir data;
    {
        TFeedList feeds(data.File("feeds.data"));
        for (const auto& [file, count] : counts) {
            nginx.WriteFile(file, ReadFileToString(corpus + file));
            feeds.Add("root", file, nginx.TlsUrl("/" + file));
        }
        feeds.Save();
    }
    // The CA of the test, for the command's OpenSSL only.
    const ScopedEnv trust("SSL_CERT_FILE", certificates.CAFile.c_str());

    int status = 0;
    std::vector<nlohmann::json> lines = RunInspect("refresh --data " + data.Path(), status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), counts.size() + 1);
    size_t index = 0;
    for (const auto& [file, count] : counts) {
        const nlohmann::json& line = lines[index++];
        SCOPED_TRACE(line.dump());
        ASSERT_TRUE(line.is_object());
        EXPECT_EQ(line["name"], file);
        EXPECT_EQ(line["url"], nginx.TlsUrl("/" + file));
        EXPECT_EQ(line["downloaded"], true);
        EXPECT_EQ(line["status"], 200);
        EXPECT_TRUE(line["error"].is_null());
        EXPECT_EQ(line["items"], count);
    }
    EXPECT_TRUE(lines.back().contains("total_ms")) << lines.back().dump();

    // Every feed was downloaded for a missing cache file, which leaves its check time at 0: the
    // next refresh asks each one conditionally, and nginx finds them all unchanged.
    lines = RunInspect("refresh --data " + data.Path(), status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), counts.size() + 1);
    index = 0;
    for (const auto& [file, count] : counts) {
        const nlohmann::json& line = lines[index++];
        SCOPED_TRACE(line.dump());
        EXPECT_EQ(line["downloaded"], false);
        EXPECT_EQ(line["status"], 304);
        EXPECT_TRUE(line["error"].is_null());
        EXPECT_EQ(line["items"], count);
    }
    // Within the ten minutes nothing is asked at all.
    lines = RunInspect("refresh --data " + data.Path(), status);
    ASSERT_EQ(lines.size(), counts.size() + 1);
    for (size_t i = 0; i < counts.size(); ++i)
        EXPECT_TRUE(lines[i]["status"].is_null()) << lines[i].dump();
}

// The commands print an address the way the window shows it: its password never appears, and a
// password over plain http is refused before any request.
TEST(InspectRefreshTest, AddressesArePrintedWithoutTheirPassword) {
    const TestCertificates& certificates = TestCertificates::Get();
    if (!certificates.Ok())
        GTEST_SKIP() << certificates.Error();
    NginxFixture nginx;
    nginx.EnableTls(certificates.Good.Certificate, certificates.Good.Key);
    if (!nginx.Start())
        GTEST_SKIP() << "nginx is not available: " << nginx.Error();
    const std::string feed = "<rss><channel><title>t</title><item><title>i</title></item></channel></rss>";
    nginx.WriteFile("feed.xml", feed);
    nginx.WriteFile("wiki/Special:Feed", feed);
    auto withCredentials = [](const std::string& url) {
        const size_t host = url.find("://") + 3;
        return url.substr(0, host) + "reader:s3cret@" + url.substr(host);
    };
    const std::string secure = withCredentials(nginx.TlsUrl("/feed.xml"));
    const std::string plain = withCredentials(nginx.Url("/feed.xml"));
    TempDir data;
    {
        TFeedList feeds(data.File("feeds.data"));
        feeds.Add("root", "secure", secure);
        feeds.Add("root", "plain", plain);
        feeds.Save();
    }
    const ScopedEnv trust("SSL_CERT_FILE", certificates.CAFile.c_str());

    int status = 0;
    const std::vector<nlohmann::json> lines = RunInspect("refresh --data " + data.Path(), status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["url"],
              "https://reader:***@127.0.0.1:" + std::to_string(nginx.TlsPort()) + "/feed.xml");
    EXPECT_EQ(lines[0]["status"], 200);
    EXPECT_EQ(lines[0]["items"], 1);
    EXPECT_EQ(lines[1]["url"], "http://reader:***@127.0.0.1:" + std::to_string(nginx.Port()) + "/feed.xml");
    EXPECT_EQ(lines[1]["error"], "The address holds a password but is not secure");
    EXPECT_TRUE(lines[1]["status"].is_null());
    for (const nlohmann::json& line : lines)
        EXPECT_EQ(line.dump().find("s3cret"), std::string::npos) << line.dump();

    // fetch asks the path whole, colon included, and refuses the password in plain text.
    std::vector<nlohmann::json> fetched = RunInspect("fetch " + nginx.Url("/wiki/Special:Feed"), status);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]["status"], 200) << fetched[0].dump();
    fetched = RunInspect("fetch " + plain, status);
    EXPECT_NE(status, 0);
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]["error"], "The address holds a password but is not secure");
}

} // namespace
