// One stream chunk read by the hand scanner (`readOpenAiChunk`) and by the
// JSON parser's SAX pass it replaced for ordinary chunks: the chunk the
// gateway bench streams 100,000 times, and one with escapes and more fields.

#include "core/gateway/wire/openai_chunk_reader.hpp"
#include "core/gateway/wire/openai_chunk_sax.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace zornes::gateway;

const std::string& chunk(int shape)
{
    static const std::string streamed =
        R"({"id":"chatcmpl-fake","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"tok "},"finish_reason":null}]})";
    static const std::string escaped =
        R"({"id":"chatcmpl-8x","object":"chat.completion.chunk","created":1766000000,"model":"gpt-4o-mini","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":"\"quoted\" \u00e9 line\nnext \ud83d\ude00"},"logprobs":null,"finish_reason":null}]})";
    return shape == 0 ? streamed : escaped;
}

template <bool (*Read)(std::string_view, OpenAiChunk&)>
void readChunk(benchmark::State& state)
{
    const std::string& text = chunk(static_cast<int>(state.range(0)));
    OpenAiChunk out;
    for (auto _ : state) {
        if (!Read(text, out))
            state.SkipWithError("chunk declined");
        benchmark::DoNotOptimize(out.content.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_HandScanner(benchmark::State& state) { readChunk<readOpenAiChunk>(state); }
void BM_SaxPass(benchmark::State& state) { readChunk<saxReadOpenAiChunk>(state); }

BENCHMARK(BM_HandScanner)->ArgName("shape")->Arg(0)->Arg(1);
BENCHMARK(BM_SaxPass)->ArgName("shape")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
