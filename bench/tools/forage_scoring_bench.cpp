// Scoring a forage's second hop: 9,600 outbound links (16 captured pages of
// 600 links, the most the hop harvests) over a research plan that asks for
// fresh, citable sources, so every host rule and the year scan run on every
// link. Google Benchmark; the figure is the time of the whole hop's scoring.
#include "core/tools/research/source_candidate.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace zornes::tools::research;

const char* const HOSTS[] = {
    "github.com", "docs.python.org", "developer.mozilla.org", "www.example.com", "blog.example.dev",
    "en.wikipedia.org", "stackoverflow.com", "news.ycombinator.com", "medium.com", "www.reddit.com",
    "top10-tools.example.com", "ezinearticles.com", "linkedin.com", "www.notion.so", "arxiv.org",
    "ncbi.nlm.nih.gov", "www.w3.org", "engineering.example.org", "cs.stanford.edu", "pkg.go.dev",
};

std::vector<SerpLink> secondHopLinks()
{
    std::vector<SerpLink> links;
    for (int i = 0; i < 9'600; ++i) {
        const std::string host = HOSTS[i % (sizeof HOSTS / sizeof *HOSTS)];
        links.push_back({"https://" + host + "/2024/articles/" + std::to_string(i) + "?ref=hop",
                         "Async runtime scheduling notes part " + std::to_string(i),
                         "Async runtime scheduling notes — linked from: A survey of work-stealing schedulers (2025)"});
    }
    return links;
}

zornes::planning::QueryPlan researchPlan()
{
    zornes::planning::QueryPlan plan;
    plan.queries = {{"rust async runtime work stealing scheduler", "primary", 1, ""},
                    {"tokio scheduler design official docs", "official-source", 2, ""},
                    {"async runtime benchmarks 2025", "freshness", 2, ""}};
    plan.mustIncludeTerms = {"runtime", "scheduler"};
    plan.freshnessRequired = true;
    plan.citationRequired = true;
    return plan;
}

void BM_SecondHopScoring(benchmark::State& state)
{
    const std::vector<SerpLink> links = secondHopLinks();
    const zornes::planning::QueryPlan plan = researchPlan();
    const DomainPenalties penalties{{"www.example.com", 1}};
    const SimilarityFn similarity = lexicalSimilarity();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& link : links)
            sum += scoreCandidate({link, "follow-up", &plan, similarity, &penalties, 2026}).finalScore;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(links.size()));
}
BENCHMARK(BM_SecondHopScoring)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
