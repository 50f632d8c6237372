// A real run through the core services with a page that answers "embed.texts":
// the angle de-duplication of a fan-out of four asks the page for the sentence
// vectors of the angles' signatures and swaps the angle they show to be a near
// duplicate; without a page the run plans the same angles by their words.
#include "core/embedding/dense_vector.hpp"
#include "core/embedding/embedding_service.hpp"
#include "core/planning/variant_angles.hpp"
#include "fakes/provider_replies.hpp"
#include "runs/lifecycle_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <future>
#include <set>
#include <thread>

namespace zornes::embedding {
namespace {

using runs::testing::CoreEvent;
using runs::testing::LifecycleHarness;

/// Answers the core's embedding requests from its own thread until stopped: the probe with no
/// vectors; texts with one-hot vectors, except that the second text gets the first one's vector.
/// While holding, requests with texts are left to the test to answer (`replyTo`).
class AnsweringPage {
public:
    explicit AnsweringPage(LifecycleHarness& harness) : m_harness(harness)
    {
        Json attach = Json::object();
        attach["services"] = Json::array({EMBED_SERVICE});
        EXPECT_TRUE(m_harness.call("pageServices.attach", attach).has_value());
        m_thread = std::thread([this] { answer(); });
    }
    ~AnsweringPage()
    {
        m_stop = true;
        m_thread.join();
    }

    std::vector<std::vector<std::string>> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    void hold() { m_holding = true; }

    /// The page's answer to a "pageServices.request" event.
    static Json replyTo(const Json& request)
    {
        auto texts = request.at("params").at("texts").get<std::vector<std::string>>();
        Json vectors = Json::array();
        for (size_t i = 0; i < texts.size(); ++i) {
            DenseVector vector(texts.size(), 0.f);
            vector[i == 1 ? 0 : i] = 1.f;
            vectors.push_back(encodeDenseVector(vector));
        }
        Json answer = Json::object();
        answer["id"] = request.at("id");
        answer["result"] = Json{{"vectors", vectors}};
        return answer;
    }

private:
    void answer()
    {
        std::set<uint64_t> answered;
        while (!m_stop) {
            for (const CoreEvent& event : m_harness.events()) {
                if (event.name != "pageServices.request" || !answered.insert(event.data.at("id").get<uint64_t>()).second)
                    continue;
                auto texts = event.data.at("params").at("texts").get<std::vector<std::string>>();
                if (!texts.empty()) {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(texts);
                    if (m_holding)
                        continue;
                }
                EXPECT_TRUE(m_harness.call("pageServices.reply", replyTo(event.data)).has_value());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    LifecycleHarness& m_harness;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_holding = false;
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_requests;
    std::thread m_thread;
};

/// The angle planner answers with the catalogue's four angles as JSON (so the semantic pass runs);
/// every other call is echoed.
void answerTheAnglePlanner(fakes::FakeProvider& fake)
{
    Json angles = Json::array();
    for (const auto& angle : planning::catalogVariantAngles(4))
        angles.push_back(Json{{"angle", angle.angle}, {"mechanic", angle.mechanic}, {"aesthetic", angle.aesthetic},
                              {"signatureMoment", angle.signatureMoment}});
    fake.setResponder([text = angles.dump()](const fakes::RecordedRequest& request) {
        if (request.body.find("planning distinct angles") == std::string::npos)
            return fakes::echoResponse(request);
        return fakes::replyInRequestFormat(request, text, {text}, fakes::FakeUsage{5, 7});
    });
}

/// The brief of the run's second variant task.
std::string secondVariantBrief(LifecycleHarness& harness, const std::string& runId)
{
    Json stored = harness.stored(runId);
    for (const auto& task : stored.at("run").at("tasks"))
        if (task.at("id") == "task-variant-002")
            return task.value("prompt", "");
    return "";
}

TEST(RunEmbeddings, AFanOutOfFourSwapsTheAngleThePagesVectorsShowToBeANearDuplicate)
{
    const std::string swapped = "VARIANT 2 OF 4 — Variant 2 — " + planning::spareVariantAngles(4)[0].mechanic;
    const std::string prompt = "Write four taglines for a neighbourhood bakery";
    fakes::FakeProvider fake;
    answerTheAnglePlanner(fake);
    {
        LifecycleHarness harness(fake, runs::testing::testDataFolder("embed-page"));
        AnsweringPage page(harness);
        std::string runId = harness.send(prompt, Json{{"variantCount", 4}});
        EXPECT_EQ(harness.waitForEnd(runId), "complete");
        auto requests = page.requests();
        // The angles' signatures, then the spares' (" · " joins a signature's parts), in one request;
        // memory retrieval asks for the prompt's vector too.
        auto signatures = std::find_if(requests.begin(), requests.end(), [](const auto& texts) {
            return !texts.empty() && texts[0].find(" · ") != std::string::npos;
        });
        ASSERT_NE(signatures, requests.end());
        EXPECT_EQ(signatures->size(), 8u);
        EXPECT_TRUE(secondVariantBrief(harness, runId).starts_with(swapped)) << secondVariantBrief(harness, runId);
    }
    {
        LifecycleHarness harness(fake, runs::testing::testDataFolder("embed-nopage"));
        std::string runId = harness.send(prompt, Json{{"variantCount", 4}});
        EXPECT_EQ(harness.waitForEnd(runId), "complete");
        std::string brief = secondVariantBrief(harness, runId);
        EXPECT_TRUE(brief.starts_with("VARIANT 2 OF 4 — " + planning::catalogVariantAngles(4)[1].angle)) << brief;
    }
}

TEST(RunEmbeddings, CancelEndsARunWhoseEmbeddingRequestThePageHasNotAnswered)
{
    fakes::FakeProvider fake;
    answerTheAnglePlanner(fake);
    LifecycleHarness harness(fake, runs::testing::testDataFolder("embed-cancel"));
    AnsweringPage page(harness);
    // A first run loads the page's model, so the next run's memory retrieval asks for its prompt's vector.
    std::string warmRun = harness.send("Write four taglines for a neighbourhood bakery", Json{{"variantCount", 4}});
    ASSERT_EQ(harness.waitForEnd(warmRun), "complete");

    page.hold();
    const std::string prompt = "Write two slogans for a bike shop";
    auto sending = std::async(std::launch::async, [&] {
        return harness.call("runs.send", Json{{"prompt", prompt}, {"options", {{"variantCount", 2}}}});
    });
    CoreEvent planning = harness.waitFor([&](const CoreEvent& event) {
        return event.name == "runs.planning" && event.data.value("planning", false) &&
               event.data.value("runId", "") != warmRun;
    });
    CoreEvent request = harness.waitFor([&](const CoreEvent& event) {
        return event.name == "pageServices.request" &&
               event.data.at("params").at("texts") == Json::array({prompt});
    });
    auto cancelled = harness.call("runs.cancel", Json{{"runId", planning.data.at("runId")}});
    ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
    auto sent = sending.get();
    ASSERT_TRUE(sent.has_error());
    EXPECT_EQ(sent.error().code, "cancelled");
    // The send ended while the core still waited for the page's answer: it did not wait the request out.
    auto answered = harness.call("pageServices.reply", AnsweringPage::replyTo(request.data));
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->at("accepted"), true);
    EXPECT_EQ(harness.call("runs.list")->size(), 1u);
}

} // namespace
} // namespace zornes::embedding
