/*
 * Exercises the preview store directly, then the `previews.*` methods that expose it. Opening a
 * page yields an address made of a fixed origin and a random-looking id; looking up that exact
 * address returns the page until it is closed or pushed out by newer pages. The store enforces a
 * count limit and a byte limit together, and the last direct test drives it from four threads. The
 * method tests share one store between the registry and the checks, so they can compare a reply
 * with what was really kept.
 */
#include "core/artifacts/preview_documents.hpp"
#include "core/artifacts/preview_methods.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <thread>
#include <vector>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;

TEST(PreviewDocumentsTest, EachDocumentGetsAnAddressOfItsOwnUntilItIsClosed)
{
    PreviewDocuments documents;
    auto first = documents.open("<p>one</p>");
    auto second = documents.open("<p>one</p>");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->starts_with("zornes://preview/")) << *first;
    // Past the origin the address holds just the id: 32 lowercase hex digits.
    std::string id = first->substr(PREVIEW_ORIGIN.size());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The two pages have identical text, so the address cannot be derived from the content alone.
    EXPECT_NE(*first, *second);
    ASSERT_NE(documents.find(*first), nullptr);
    EXPECT_EQ(*documents.find(*first), "<p>one</p>");
    // The frame's address may carry a query or fragment; the document is the same.
    EXPECT_EQ(documents.find(*first + "?reload=1#top"), documents.find(*first));

    EXPECT_TRUE(documents.close(*first));
    EXPECT_EQ(documents.find(*first), nullptr);
    EXPECT_FALSE(documents.close(*first));
    EXPECT_NE(documents.find(*second), nullptr);
    EXPECT_EQ(documents.size(), 1u);
    // Each page is 10 bytes, so closing one takes the total from 20 to 10.
    EXPECT_EQ(documents.bytes(), 10u);
}

TEST(PreviewDocumentsTest, NoOtherAddressNamesADocument)
{
    PreviewDocuments documents;
    std::string address = *documents.open("<p>kept</p>");
    std::string id = address.substr(PREVIEW_ORIGIN.size());
    std::string upper = id;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of a live address: another host, an id one digit short or long, upper case, a
    // path step, no id at all, and another scheme. Lookup is an exact match on the whole address,
    // not a prefix or case-insensitive one.
    const std::string others[] = {"zornes://files/" + id,          "zornes://preview/" + id.substr(1),
                                  "zornes://preview/" + id + "0",  "zornes://preview/" + upper,
                                  "zornes://preview/../" + id,     "zornes://preview/",
                                  "zornes://app/" + id,            std::string("https://preview/") + id};
    for (const std::string& other : others)
        EXPECT_EQ(documents.find(other), nullptr) << other;
    EXPECT_FALSE(documents.close("zornes://preview/" + id.substr(1)));
    EXPECT_NE(documents.find(address), nullptr);
}

TEST(PreviewDocumentsTest, PastTheLimitsTheOldestDocumentsGo)
{
    // Both limits matter here. After "d" there would be 4 pages in 10 bytes, so only the count
    // forces "a" out.
    PreviewDocuments documents(PreviewLimits{.documents = 3, .bytes = 10});
    auto a = *documents.open("aaaa");
    auto b = *documents.open("bbbb");
    auto c = *documents.open("c");
    auto d = *documents.open("d"); // fourth document: the oldest goes
    EXPECT_EQ(documents.find(a), nullptr);
    EXPECT_NE(documents.find(b), nullptr);
    // The store holds b, c and d, 6 bytes. Adding 9 gives 15; dropping b leaves 11, dropping c
    // leaves 10, which just fits, so eviction stops before d.
    auto e = *documents.open("eeeeeeeee"); // 9 bytes: b and c make room for it, d stays
    EXPECT_EQ(documents.find(b), nullptr);
    EXPECT_EQ(documents.find(c), nullptr);
    EXPECT_EQ(*documents.find(d), "d");
    EXPECT_EQ(*documents.find(e), "eeeeeeeee");
    EXPECT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents.bytes(), 10u);
    // A document larger than everything kept may be is refused and drops nothing.
    EXPECT_FALSE(documents.open(std::string(11, 'x')));
    // The size check has to come before any eviction, or the refused 11 bytes would have emptied
    // the store.
    EXPECT_NE(documents.find(e), nullptr);
}

TEST(PreviewDocumentsTest, AServedDocumentOutlivesItsClosing)
{
    PreviewDocuments documents;
    auto address = *documents.open("<p>being served</p>");
    // The pointer from find keeps the text alive by itself, so a page can be closed while it is
    // still being sent.
    auto serving = documents.find(address);
    documents.close(address);
    EXPECT_EQ(*serving, "<p>being served</p>");
}

TEST(PreviewDocumentsTest, TheCoreAndTheShellUseItAtOnce)
{
    // At most 64 pages of 103 bytes fit, 6592 bytes in all, so only the count limit is ever
    // reached.
    PreviewDocuments documents(PreviewLimits{.documents = 64, .bytes = 1 << 20});
    std::vector<std::thread> threads;
    // The loop variable is captured by value because it changes while earlier threads run; the
    // store is shared by reference and outlives the joins.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&documents, t] {
            for (int i = 0; i < 500; ++i) {
                auto address = documents.open(std::string(100 + t, 'x'));
                ASSERT_TRUE(address);
                auto found = documents.find(*address);
                // Null is allowed: the other threads may have opened enough pages in between to
                // push this one out.
                if (found)
                    EXPECT_EQ(found->size(), static_cast<std::size_t>(100 + t));
                // Half the pages stay open, 1000 over the four threads, so eviction happens
                // alongside closing.
                if (i % 2)
                    documents.close(*address);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(documents.size(), 64u);
    EXPECT_LE(documents.bytes(), 64u * 103);
}

class PreviewMethodsTest : public ::testing::Test {
protected:
    // Members are built before the constructor body, so both the registry and the store exist here
    // although they are declared further down.
    PreviewMethodsTest() { installPreviewMethods(m_methods, m_documents); }

    // Runs one method to its end on a context of its own. run() returns once the coroutine is
    // done, so get() does not block; it rethrows if the method threw.
    Result<Json> call(const std::string& name, Json params)
    {
        asio::io_context context;
        auto future = asio::co_spawn(context, m_methods.call(name, std::move(params)), asio::use_future);
        context.run();
        return future.get();
    }

    std::shared_ptr<PreviewDocuments> m_documents =
        std::make_shared<PreviewDocuments>(PreviewLimits{.documents = 8, .bytes = 64});
    core::MethodRegistry m_methods;
};

TEST_F(PreviewMethodsTest, OpenGivesTheAddressTheShellServesAndCloseDropsIt)
{
    auto opened = call("previews.open", {{"html", "<h1>Hello</h1>"}});
    ASSERT_TRUE(opened) << opened.error().message;
    std::string url = opened->at("url").get<std::string>();
    EXPECT_EQ(*m_documents->find(url), "<h1>Hello</h1>");
    // An empty page is a page too.
    ASSERT_TRUE(call("previews.open", {{"html", ""}}));

    auto closed = call("previews.close", {{"url", url}});
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->at("closed"), true);
    EXPECT_EQ(m_documents->find(url), nullptr);
    // Closing an address twice is not an error: the call succeeds and reports false.
    EXPECT_EQ(call("previews.close", {{"url", url}})->at("closed"), false);
}

TEST_F(PreviewMethodsTest, BadParamsAndOversizedPagesAreRefusedWithTheirReason)
{
    auto missing = call("previews.open", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "bad_request");
    EXPECT_EQ(call("previews.open", {{"html", 3}}).error().code, "bad_request");
    EXPECT_EQ(call("previews.close", Json::object()).error().code, "bad_request");

    // One byte over the fixture's limit of 64.
    auto large = call("previews.open", {{"html", std::string(65, 'x')}});
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code, "too_large");
    EXPECT_EQ(large.error().message, "The page is too large to preview (65 bytes).");
    EXPECT_EQ(m_documents->size(), 0u);
}

} // namespace
} // namespace zornes::artifacts
