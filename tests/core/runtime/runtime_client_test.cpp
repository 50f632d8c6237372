// The runtime's chat call, discovery, artifacts, probe and detection against
// the fake runtime on loopback.
#include "core/runtime/runtime_fixture.hpp"

#include "core/runtime/runtime_errors.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zornes::runtime {
namespace {

namespace asio = boost::asio;
using testing::closedBase;
using Fixture = testing::RuntimeClientFixture;
using fakes::ScriptedChunk;
using fakes::ScriptedResponse;

// Drives the runtime client's chat, discovery, artifact, probe and detection calls over loopback,
// with the fixture's fake runtime as the server. A test scripts the fake, adjusts fixture state
// such as the key, the candidates or the saved base, runs a coroutine to its end with run or
// failureOf, then compares the result with the requests the fake recorded. Waits and recorded
// requests pile up within a test, so they are cleared before a step whose count matters. Where two
// calls must overlap, the test spawns both on io and runs it itself.
class RuntimeClientTest : public Fixture {};

// One request fills most optional fields, so the header and body checks below cover the whole
// translation at once. The mode typed as kestrivel/code:nitro goes out as code.fast, bare in the
// header and with its prefix in the body.
TEST_F(RuntimeClientTest, SendsTheModeItsHeadersAndTheAttachments)
{
    ChatRequest request;
    request.modelId = "kestrivel/code:nitro";
    request.prompt = "Write a parser";
    request.systemInstruction = "Be brief";
    // The empty URL must be dropped: the expected parts hold a single image_url, the one for
    // a.png.
    request.imageUrls = {"", "https://img.test/a.png"};
    // Four of these five become parts. The audio format comes from the data URL in the first
    // (audio/x-wav gives wav) and from the file name in the second (Talk.OGG gives ogg). The video
    // names no mime, so it goes out as video/mp4 although its data URL says webm. The image
    // without a URL yields no part.
    request.attachments = std::make_shared<const Json>(Json::parse(R"([
        {"kind": "audio", "url": "data:audio/x-wav;base64,UklG"},
        {"kind": "audio", "url": "https://files.test/a", "filename": "Talk.OGG"},
        {"kind": "document", "url": "data:application/pdf;base64,JVBE", "mime": "application/pdf", "filename": "a.pdf"},
        {"kind": "video", "url": "data:video/webm;base64,AAAA"},
        {"kind": "image"}
    ])"));
    // The extras are spelled differently by destination: persist is "1" as a header but true in
    // the body, trace becomes "on", and accept is joined with a comma in its header while the
    // body's modalities put "text" in front of the same two kinds.
    request.extras = Json::parse(R"({"accept": ["image", "audio"], "intent": "draft", "persist": true, "trace": true})");
    ChatResult result = run(client.chat(request));

    EXPECT_EQ(result.text, "Fake runtime answer: the local runtime wrote this.");
    EXPECT_EQ(result.modelId, "fake-code.fast");
    EXPECT_EQ(result.usage.totalTokens, 20);
    EXPECT_EQ(result.kestrivel["resolved_mode"], "code.fast");
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(reachability, std::vector<bool>{true});

    auto sent = fake.chatRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer kx-plain");
    EXPECT_EQ(sent[0].header("kestrivel-mode"), "code.fast");
    EXPECT_EQ(sent[0].header("kestrivel-app"), "zornes-taveo");
    EXPECT_EQ(sent[0].header("kestrivel-scope"), "user");
    EXPECT_EQ(sent[0].header("kestrivel-accept"), "image,audio");
    EXPECT_EQ(sent[0].header("kestrivel-intent"), "draft");
    EXPECT_EQ(sent[0].header("kestrivel-persist"), "1");
    EXPECT_EQ(sent[0].header("kestrivel-trace"), "on");
    // An extra that was not given sends no header at all, rather than an empty one.
    EXPECT_EQ(sent[0].header("kestrivel-inline"), std::nullopt);
    Json body = sent[0].json();
    EXPECT_EQ(body["model"], "kestrivel/code.fast");
    EXPECT_EQ(body["messages"][0], Json::parse(R"({"role": "system", "content": "Be brief"})"));
    Json parts = body["messages"][1]["content"];
    // Order matters here, since the arrays are compared whole: the prompt text first, then the
    // image URLs, then the attachments in the order they were given.
    EXPECT_EQ(parts, Json::parse(R"([
        {"type": "text", "text": "Write a parser"},
        {"type": "image_url", "image_url": {"url": "https://img.test/a.png"}},
        {"type": "input_audio", "input_audio": {"data": "UklG", "format": "wav"}},
        {"type": "input_audio", "input_audio": {"data": "https://files.test/a", "format": "ogg"}},
        {"type": "file", "mime": "application/pdf", "file": {"filename": "a.pdf", "file_data": "data:application/pdf;base64,JVBE"}},
        {"type": "file", "mime": "video/mp4", "file": {"file_data": "data:video/webm;base64,AAAA"}}
    ])"));
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["temperature"], 0.7);
    EXPECT_EQ(body["max_tokens"], 2048);
    EXPECT_EQ(body["modalities"], Json::parse(R"(["text", "image", "audio"])"));
    EXPECT_EQ(body["persist"], true);
}

TEST_F(RuntimeClientTest, StreamsTokensAndProgressThenFoldsTheAnswer)
{
    fake.setReply("one two three four", 4);
    std::string streamed;
    std::vector<Json> progress;
    ChatRequest request;
    request.prompt = "hi";
    request.stream = true;
    request.onToken = [&](std::string_view piece) { streamed += piece; };
    request.onProgress = [&](const Json& p) { progress.push_back(p); };
    ChatResult result = run(client.chat(request));
    EXPECT_EQ(streamed, "one two three four");
    EXPECT_EQ(result.text, "one two three four");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["stage"], "admitted");
    // Progress is handed to onProgress and kept out of the folded metadata, while lasting fields
    // such as resolved_mode stay in it.
    EXPECT_FALSE(result.kestrivel.contains("progress"));
    EXPECT_EQ(result.kestrivel["resolved_mode"], "auto");
    EXPECT_EQ(result.usage.outputTokens, 8);
    EXPECT_EQ(fake.chatRequests()[0].json()["stream"], true);
}

TEST_F(RuntimeClientTest, AReplyInManyTinyEventsIsFoldedAsItArrives)
{
    // 8,000 words of three characters each, such as "w7 ", make 24,000 characters, so the size
    // divided by 3 passes 8,000 to the fake, one for each word.
    std::string whole;
    for (int i = 0; i < 8'000; ++i)
        whole += "w" + std::to_string(i % 10) + " ";
    fake.setReply(whole, static_cast<int>(whole.size() / 3));
    std::string streamed;
    ChatRequest request;
    request.stream = true;
    request.onToken = [&](std::string_view piece) { streamed += piece; };
    ChatResult result = run(client.chat(request));
    EXPECT_EQ(result.text.size(), whole.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both 24,000-character strings,
    // as EXPECT_EQ would.
    EXPECT_TRUE(result.text == whole);
    EXPECT_TRUE(streamed == whole);
    EXPECT_EQ(result.modelId, "fake-auto");
    EXPECT_EQ(result.usage.totalTokens, 20);
    EXPECT_EQ(result.kestrivel, Json::parse(R"({"resolved_mode": "auto", "decision_id": "dec-1", "detected": {"from": "header"}})"));
}

// The prompt holds a lead byte cut off by a blank and a byte that UTF-8 never uses; the
// instruction holds the first two bytes of a three-byte character. Each ill-formed stretch becomes
// one U+FFFD, so the two bytes E2 82 give one replacement character and not two, and the text
// around them is unchanged.
TEST_F(RuntimeClientTest, AnIllFormedPromptReachesTheRuntimeWithTheReplacementCharacter)
{
    ChatRequest request;
    request.prompt = "caf\xC3 au lait \xFF";
    request.systemInstruction = "be \xE2\x82 brief";
    run(client.chat(request));
    Json body = fake.chatRequests().at(0).json();
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["messages"][0]["content"], "be \uFFFD brief");
    EXPECT_EQ(body["messages"][1]["content"][0]["text"], "caf\uFFFD au lait \uFFFD");
}

// The reply carries no text, yet the call succeeds because an artifact arrived; an answer with
// neither text nor artifact fails as an empty completion. No onProgress is set, so the progress
// event also has to pass without a callback.
TEST_F(RuntimeClientTest, AStreamOfProgressAndAnArtifactWithoutAFinalLineEndSucceeds)
{
    ScriptedResponse stream;
    stream.headers = {{"Content-Type", "text/event-stream"}};
    stream.framing = fakes::Framing::Chunked;
    // The chunks mix three hazards: CRLF line ends in the first event, a data line that is not
    // JSON and must be skipped, and a last event split across two chunks that ends without a line
    // end, so it has to be handled when the stream closes.
    stream.chunks = {
        ScriptedChunk{"data: {\"kestrivel\": {\"progress\": {\"pct\": 10}}}\r\n\r\n"},
        ScriptedChunk{"data: not json\n\ndata: {\"model\": \"painter\", \"kestrivel\": {\"artifacts\": [{\"id\": \"a1\", "},
        ScriptedChunk{"\"kind\": \"image\", \"url\": \"/v1/artifacts/a1\", \"mime\": \"image/png\"}, {\"id\": \"a1\", \"url\": \"/x\"}, {\"kind\": \"audio\"}]}}"},
    };
    fake.server().enqueue("/v1/chat/completions", stream);
    ChatRequest request;
    request.stream = true;
    request.onToken = [](std::string_view) {};
    ChatResult result = run(client.chat(request));
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(result.modelId, "painter");
    // Of the three artifacts listed, the second repeats the id a1 and the third has neither id nor
    // URL, so one is left. The first a1 wins, which is why its URL is /v1/artifacts/a1 and not /x.
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(result.artifacts[0].url, "/v1/artifacts/a1");
    EXPECT_EQ(result.artifacts[0].mime, "image/png");
}

// A rate limit is retried after 2, 4 and 8 seconds, doubling each time. The fourth refusal ends
// the call with its own message and no further wait.
TEST_F(RuntimeClientTest, WaitsOutRateLimitsThenGivesUpAfterTheFourthRefusal)
{
    auto limited = ScriptedResponse::json(429, fakes::runtimeErrorBody("rate_limited", "slow down"));
    fake.server().enqueue("/v1/chat/completions", limited);
    ChatResult result = run(client.chat(ChatRequest{}));
    EXPECT_EQ(result.text, "Fake runtime answer: the local runtime wrote this.");
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});

    // The delays of the first call must go, because the second comparison covers the whole list.
    waits.clear();
    for (int i = 0; i < 3; ++i)
        fake.server().enqueue("/v1/chat/completions", limited);
    // The last refusal differs from the three before it in status and text, so the expected
    // failure shows that the final answer is reported and not an earlier one.
    fake.server().enqueue("/v1/chat/completions",
                          ScriptedResponse::json(503, fakes::runtimeErrorBody("x", "RESOURCE_EXHAUSTED for today")));
    EXPECT_EQ(failureOf(client.chat(ChatRequest{})), "RESOURCE_EXHAUSTED for today");
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
                                                            std::chrono::milliseconds(8000)}));
}

// The failure text is built from the error code, the runtime's message and the app's own advice
// for that code. The mode kestrivel/code is sent as kestrivel/code.auto, so the fake has to refuse
// that longer name for the refusal to apply.
TEST_F(RuntimeClientTest, ARefusalCarriesItsFixAndIsNotRetried)
{
    fake.refuseModel("kestrivel/code.auto", "class_not_ready");
    ChatRequest request;
    request.modelId = "kestrivel/code";
    EXPECT_EQ(failureOf(client.chat(request)),
              "class_not_ready: refused kestrivel/code.auto \u2014 " + *kestrivelFixText("class_not_ready"));
    // No wait and a single recorded request together show that this kind of refusal bypasses the
    // rate-limit retries.
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(fake.chatRequests().size(), 1u);
}

TEST_F(RuntimeClientTest, GarbageAWrongKeyAndEmptyAnswersFailWithTheirText)
{
    fake.setGarbage(true);
    EXPECT_EQ(failureOf(client.chat(ChatRequest{})),
              "Kestrivel Runtime answered with something that is not a chat completion.");
    fake.setGarbage(false);
    fake.setAccessKey("other-key");
    EXPECT_EQ(failureOf(client.chat(ChatRequest{})), "The access key was not accepted.");
    // The client asks for the key on each call, so changing the fixture's value is enough; the
    // last check finds the new key in the header without a new client being built.
    key = "other-key";
    fake.setReply("", 1);
    EXPECT_EQ(failureOf(client.chat(ChatRequest{})), "Kestrivel Runtime returned an empty completion.");
    EXPECT_EQ(fake.chatRequests().back().header("Authorization"), "Bearer other-key");
}

// Two outcomes of the same failed connection, which differ in how the base was saved. setBaseUrl
// marks it as the user's choice, while setDetectedBaseUrl marks it as filled in by detection,
// which a later detection may replace.
TEST_F(RuntimeClientTest, AnUnreachableRuntimeIsLookedForOnceThenReportedNotRunning)
{
    const std::string closed = closedBase();
    connection.setBaseUrl(closed);
    const std::string origin = *urlOrigin(closed);
    EXPECT_EQ(failureOf(client.chat(ChatRequest{})), runtimeNotRunningText(origin));
    EXPECT_FALSE(client.connected());

    // A detection that finds the runtime in place of a base it filled itself saves the new base
    // and sends there at once.
    connection.setDetectedBaseUrl(closed);
    candidates = {fake.baseUrl()};
    ChatResult result = run(client.chat(ChatRequest{}));
    EXPECT_EQ(result.modelId, "fake-auto");
    EXPECT_EQ(connection.baseUrl(), fake.baseUrl());
    EXPECT_TRUE(client.connected());
}

// A successful status is not enough to be taken for the runtime: the server must list a runtime
// mode, and this one lists llama3. Otherwise the prompt and the user's key would go to whatever
// happens to listen on a usual port.
TEST_F(RuntimeClientTest, DetectionNeverTakesAServerThatOnlyAnswersHealthChecks)
{
    // A local server that says yes to everything, but lists no runtime mode.
    fakes::FakeProvider impostor;
    impostor.setResponder([](const fakes::RecordedRequest&) {
        return ScriptedResponse::json(200, Json::parse(R"({"status": "ok", "data": [{"id": "llama3"}]})"));
    });
    EXPECT_FALSE(run(client.probe(impostor.baseUrl())));

    // Empty text falls back to the default base, which does not count as the user's choice. A
    // runtime found now would therefore be saved and sent to, so the refusal rests on the
    // impostor's answer alone.
    connection.setBaseUrl("");
    key = "users-secret";
    fake.setAccessKey("users-secret");
    candidates = {closedBase(), impostor.baseUrl() + "/v1"};
    const std::string origin = *urlOrigin(connection.baseUrl());
    EXPECT_EQ(failureOf(client.chat(ChatRequest{})), runtimeNotRunningText(origin));
    EXPECT_EQ(connection.baseUrl(), DEFAULT_BASE_URL);
    for (const auto& request : impostor.requests()) {
        EXPECT_NE(request.path, "/v1/chat/completions");
        EXPECT_NE(request.header("Authorization"), "Bearer users-secret");
    }
    // Detection asked for directly applies the same check and finds nothing either.
    EXPECT_EQ(run(client.autoDetect()), std::nullopt);
}

// A failed chat may look for a runtime elsewhere, but it must not move a base the user typed. It
// adds the address it found to the error and leaves the switch to autoDetect, which does replace
// the base.
TEST_F(RuntimeClientTest, ABaseTheUserSetIsKeptAndTheFoundRuntimeOnlyProposed)
{
    const std::string closed = closedBase();
    connection.setBaseUrl(closed);
    key = "users-secret";
    candidates = {fake.baseUrl()};
    fake.server().clearRequests();
    EXPECT_EQ(failureOf(client.chat(ChatRequest{})),
              runtimeNotRunningText(*urlOrigin(closed)) + " A Kestrivel Runtime answers at " + fake.baseUrl() +
                  "; Auto Detect in Settings switches to it.");
    EXPECT_EQ(connection.baseUrl(), closed);
    // The found runtime was probed but received no prompt, and the client still counts as
    // disconnected because the chosen base did not answer.
    EXPECT_TRUE(fake.chatRequests().empty());
    EXPECT_FALSE(client.connected());
    // The probe of another origin carries the default key, never the user's.
    ASSERT_FALSE(fake.requests().empty());
    for (const auto& request : fake.requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer kx-plain");

    // Asked for by the user, the detection switches.
    auto found = run(client.autoDetect());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->saved);
    EXPECT_EQ(connection.baseUrl(), fake.baseUrl());
}

// One way for the runtime to accept a request without giving a usable answer. expectedTail is what
// follows "Kestrivel Runtime at" and the origin in the failure text.
struct NoCompleteAnswerCase {
    const char* name;
    bool stream;
    std::chrono::milliseconds slowness;
    std::size_t replyLimit;
    std::string expectedTail;
};

// These failures come after the request was taken, so sending it again could make the runtime do
// the work twice. They must not be treated like a refused connection, which starts a detection and
// may resend.
TEST_F(RuntimeClientTest, AnAnswerThatTimesOutOrIsTooLargeFailsAsItselfAndIsNotSentAgain)
{
    using std::chrono::milliseconds;
    // The first two cases delay the fake by 20 seconds against waits of 150 ms and keep the
    // default size limit, so time is what fails them. The third has no delay but a 4,096-character
    // reply against a limit of 1,024 bytes.
    const NoCompleteAnswerCase cases[] = {
        {"no first byte of a stream", true, milliseconds(20'000), net::DEFAULT_BODY_LIMIT,
         " took the request but did not answer within 150 ms."},
        {"no reply", false, milliseconds(20'000), net::DEFAULT_BODY_LIMIT,
         " took the request but did not answer within 150 ms."},
        {"an answer past the limit", false, milliseconds(0), 1024,
         " sent an answer larger than this app reads; it was not kept."},
    };
    // Both waits are shortened because the cases use different ones: a stream is held to the time
    // of its first byte, a plain call to the time of its reply.
    chatWaits.firstByte = milliseconds(150);
    chatWaits.reply = milliseconds(150);
    fakes::FakeRuntime elsewhere;
    // A healthy runtime stands ready as a candidate, so any detection would reach it; its empty
    // request list below shows that none was started.
    candidates = {elsewhere.baseUrl()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.server().clearRequests();
        fake.setSlowness(c.slowness);
        fake.setReply(std::string(4096, 'x'));
        // The reply limit is set when a client is built, so each case needs its own. It shares the
        // fixture's connection and reachability list, which the checks below read.
        RuntimeClient limited{RuntimeClientDeps{.http = http,
                                                .connection = connection,
                                                .waits = [this] { return chatWaits; },
                                                .onReachability = [this](bool on) { reachability.push_back(on); },
                                                .replyLimit = c.replyLimit,
                                                .candidates = [this](const std::string&) { return candidates; }}};
        ChatRequest request;
        request.stream = c.stream;
        request.onToken = [](std::string_view) {};
        EXPECT_EQ(failureOf(limited.chat(request)), "Kestrivel Runtime at " + fake.origin() + c.expectedTail);
        EXPECT_EQ(fake.chatRequests().size(), 1u);
        EXPECT_TRUE(elsewhere.requests().empty());
        EXPECT_EQ(connection.baseUrl(), fake.baseUrl());
        // Being slow or too talkative is not being unreachable, so no case may report the runtime
        // as gone.
        EXPECT_TRUE(std::find(reachability.begin(), reachability.end(), false) == reachability.end());
    }
}

TEST_F(RuntimeClientTest, CancellingASlowAnswerEndsTheCall)
{
    fake.setSlowness(std::chrono::milliseconds(20'000));
    auto source = CancelSource::create();
    // The cancel is due after 100 ms while the fake holds its answer for 20 seconds, so it lands
    // in the middle of the wait. The source is shared between the request and the timer's handler.
    asio::steady_timer timer(io, std::chrono::milliseconds(100));
    timer.async_wait([&](boost::system::error_code) { source->cancel(); });
    ChatRequest request;
    request.signal = source;
    EXPECT_THROW(run(client.chat(request)), gateway::CancelledError);
}

TEST_F(RuntimeClientTest, DiscoversModesAndCachesThem)
{
    fake.setModes({{"kestrivel/auto", ""}, {"kestrivel/image", "image", "cloud"}, {"kestrivel/code", "code", "unavailable", "no GPU"},
                   {"kestrivel/mystery", "Detect"}});
    auto rows = run(client.discoverModes({}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "Kestrivel Auto");
    EXPECT_TRUE(rows[0].known);
    EXPECT_EQ(rows[1].produces, "image");
    EXPECT_EQ(rows[1].endpoints, (std::vector<std::string>{"chat", "images"}));
    EXPECT_EQ(rows[1].availability, "cloud");
    EXPECT_EQ(rows[2].why, "no GPU");
    EXPECT_EQ(rows[3].modeClass, "");
    // The fake gave this mode the class "Detect", which the app does not know, so the class is
    // blank. The name falls back to the mode's id and the dispositions to a full set of seven.
    EXPECT_EQ(rows[3].name, "kestrivel/mystery");
    EXPECT_FALSE(rows[3].known);
    EXPECT_EQ(rows[3].dispositions.size(), 7u);
    // The rows are stored together with the time they were read, under a versioned key.
    Json cache = Json::parse(*kv.get("kestrivel_discovered_modes_v1"));
    EXPECT_EQ(cache["at"], 1000);
    EXPECT_EQ(client.cachedModes().size(), 4u);

    // A runtime that lists none of its modes gives the built-in rows and leaves the cache.
    fake.setHealthy(false);
    EXPECT_EQ(run(client.discoverModes({})).size(), 18u);
    EXPECT_EQ(client.cachedModes().size(), 4u);

    auto classes = run(client.discoverClasses({}));
    EXPECT_EQ(classes.classes.size(), 3u);
    EXPECT_EQ(classes.classes[0]["class"], "image");
}

TEST_F(RuntimeClientTest, FetchesArtifactsAndSendsTheKeyOnlyToTheRuntime)
{
    fake.setArtifact("a1");
    ChatResult result = run(client.chat(ChatRequest{}));
    ASSERT_EQ(result.artifacts.size(), 1u);
    // The artifact's address is looked up at the runtime, so the fetch is the last request the
    // fake recorded and must carry the key.
    FetchedArtifact fetched = run(client.fetchArtifact(result.artifacts[0], {}));
    EXPECT_EQ(fetched.bytes, "PNGDATA");
    EXPECT_EQ(fetched.mime, "image/png");
    EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer kx-plain");

    EXPECT_EQ(failureOf(client.fetchArtifact(ProducedArtifact{"image", "/v1/artifacts/gone"}, {})),
              "artifact_expired: " + *kestrivelFixText("artifact_expired"));

    // A data URL holds the bytes itself: the base64 text UklGRg== decodes to the four letters
    // RIFF, and the mime is taken from the URL.
    FetchedArtifact inlined = run(client.fetchArtifact(ProducedArtifact{"audio", "data:audio/wav;base64,UklGRg=="}, {}));
    EXPECT_EQ(inlined.bytes, "RIFF");
    EXPECT_EQ(inlined.mime, "audio/wav");
}

// An artifact's address comes from the runtime's answer, so it is held to the runtime's own origin
// before any request is made. The byte limit then applies to fetched and inline artifacts alike.
TEST_F(RuntimeClientTest, ArtifactsComeOnlyFromTheRuntimesOwnOriginAndWithinTheirLimit)
{
    fakes::FakeRuntime elsewhere;
    elsewhere.setArtifact("b2");
    const std::string port = std::to_string(fake.port());
    struct Case {
        std::string url;
        // How the failure text names the place: the origin if the address parses as a URL,
        // otherwise a fixed phrase.
        std::string named;
    };
    // The localhost entry would reach the same server, but origins are compared as written, not by
    // where they lead. The entry after it begins with the fake's true origin, so a plain prefix
    // comparison would let it through.
    const Case refused[] = {
        {elsewhere.origin() + "/v1/artifacts/b2", elsewhere.origin()},
        {"//127.0.0.1:" + std::to_string(elsewhere.port()) + "/v1/artifacts/b2", "an address that is not a URL"},
        {"http://localhost:" + port + "/v1/artifacts/a1", "http://localhost:" + port},
        {"http://127.0.0.1:" + port + ".elsewhere.example/v1/artifacts/a1", "an address that is not a URL"},
        {"file:///etc/passwd", "an address that is not a URL"},
    };
    fake.setArtifact("a1");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(failureOf(client.fetchArtifact(ProducedArtifact{"image", c.url}, {})),
                  "Kestrivel Runtime named an artifact at " + c.named + ", not at its own origin " + fake.origin() +
                      "; it was not fetched.");
    }
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(fake.requests().empty());

    // The limit is inclusive: PNGDATA is 7 bytes, so 7 is enough and 6 is not. The data URL
    // further down holds the same 7 bytes and fails in the same way.
    EXPECT_EQ(run(client.fetchArtifact(ProducedArtifact{"image", fake.origin() + "/v1/artifacts/a1"}, {}, 7)).bytes, "PNGDATA");
    const std::string tooLarge = "Kestrivel Runtime sent an artifact larger than the 6 bytes left for this answer's artifacts; "
                                 "it was not kept.";
    EXPECT_EQ(failureOf(client.fetchArtifact(ProducedArtifact{"image", "/v1/artifacts/a1"}, {}, 6)), tooLarge);
    EXPECT_EQ(failureOf(client.fetchArtifact(ProducedArtifact{"image", "data:image/png;base64,UE5HREFUQQ=="}, {}, 6)),
              tooLarge);
}

TEST_F(RuntimeClientTest, ProbesAndDetectsOnceForEveryoneWaiting)
{
    EXPECT_TRUE(run(client.probe(fake.origin())));
    EXPECT_FALSE(run(client.probe(closedBase())));
    EXPECT_FALSE(run(client.probe("not a url")));
    fake.setHealthy(false);
    EXPECT_FALSE(run(client.probe(fake.baseUrl())));
    fake.setHealthy(true);

    connection.setBaseUrl(closedBase());
    candidates = {fake.baseUrl()};
    fake.server().clearRequests();
    std::vector<std::optional<std::string>> found;
    // Both calls are spawned before io runs, so the second finds the first one's detection under
    // way and shares it; hence two results but one request. An exception would leave the optional
    // empty and show up as nullopt in the list.
    for (int i = 0; i < 2; ++i)
        asio::co_spawn(io, client.autoDetect(), [&](std::exception_ptr, std::optional<FoundRuntime> runtime) {
            found.push_back(runtime ? std::optional(runtime->baseUrl) : std::nullopt);
        });
    // An io_context that has run out of work returns from run at once until it is restarted.
    io.restart();
    io.run();
    EXPECT_EQ(found, (std::vector<std::optional<std::string>>{fake.baseUrl(), fake.baseUrl()}));
    EXPECT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(connection.baseUrl(), fake.baseUrl());
}

TEST_F(RuntimeClientTest, ACancelledWaiterLeavesTheSharedDetectionToTheOthers)
{
    // The first candidate is slow; the caller that started the detection is cancelled while it waits.
    auto starter = CancelSource::create();
    fakes::FakeProvider slow;
    slow.setResponder([&](const fakes::RecordedRequest&) {
        // The cancel is posted to io so that it runs on the client's own loop. The responder reads
        // starter at each request, so the new source assigned further down is the one cancelled
        // the second time, while the posted job keeps its own copy alive.
        asio::post(io, [starter] { starter->cancel(); });
        auto answer = ScriptedResponse::json(404, Json::object());
        // The delay keeps this candidate pending while the cancel is handled; the 404 then sends
        // the detection on to the next one.
        answer.statusDelay = std::chrono::milliseconds(300);
        return answer;
    });
    connection.setBaseUrl(slow.baseUrl());
    candidates = {fake.baseUrl()};
    fake.server().clearRequests();

    bool starterCancelled = false;
    std::optional<FoundRuntime> other;
    asio::co_spawn(io, client.autoDetect(starter), [&](std::exception_ptr e, std::optional<FoundRuntime>) {
        try {
            if (e)
                std::rethrow_exception(e);
        } catch (const gateway::CancelledError&) {
            starterCancelled = true;
        }
    });
    asio::co_spawn(io, client.autoDetect(), [&](std::exception_ptr e, std::optional<FoundRuntime> found) {
        EXPECT_FALSE(e);
        other = found;
    });
    io.restart();
    io.run();
    EXPECT_TRUE(starterCancelled);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->baseUrl, fake.baseUrl());
    EXPECT_EQ(connection.baseUrl(), fake.baseUrl());

    // When every waiter is cancelled the detection stops before the next candidate.
    connection.setBaseUrl(slow.baseUrl());
    starter = CancelSource::create();
    fake.server().clearRequests();
    // The sole waiter is cancelled during the slow probe, so nobody wants the result: the fake is
    // never asked and the saved base stays as it was.
    EXPECT_THROW(run(client.autoDetect(starter)), gateway::CancelledError);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(connection.baseUrl(), slow.baseUrl() + "/v1");
}

TEST(AutoDetectCandidates, TriesTheSavedBaseThenTheUsualPorts)
{
    // A loopback base is also tried under the other two spellings on its own port, because a
    // server may listen on IPv4 or IPv6 alone. The fixed ports follow, with two spellings each,
    // which makes seven entries in all.
    EXPECT_EQ(autoDetectCandidates("http://127.0.0.1:8088/v1"),
              (std::vector<std::string>{"http://127.0.0.1:8088/v1", "http://localhost:8088/v1", "http://[::1]:8088/v1",
                                        "http://localhost:8787/v1", "http://127.0.0.1:8787/v1",
                                        "http://localhost:11434/v1", "http://127.0.0.1:11434/v1"}));
    EXPECT_EQ(autoDetectCandidates("http://10.0.0.5:9000/").front(), "http://10.0.0.5:9000/v1");
}

} // namespace
} // namespace zornes::runtime
