// Cache keys, the bounded cache's order, and dense vectors: their cosine and how they travel.
#include "core/embedding/dense_vector.hpp"
#include "core/embedding/embedding_cache.hpp"

#include <gtest/gtest.h>

namespace zornes::embedding {
namespace {

TEST(EmbeddingCache, KeysFoldWhiteSpaceAndKeepTheFirst2000Units)
{
    EXPECT_EQ(cacheKey("  two\t\n words   here "), "two words here");
    EXPECT_EQ(cacheKey("two words here"), cacheKey("two \u00a0words\r\nhere"));
    std::string longText(5'000, 'x');
    EXPECT_EQ(cacheKey("   " + longText), std::string(2'000, 'x'));
    // A cut never splits a character: 1,999 units then a surrogate pair leaves the pair out.
    EXPECT_EQ(cacheKey(std::string(1'999, 'a') + "\U0001F600" + "b"), std::string(1'999, 'a'));
    EXPECT_EQ(cacheKey(""), "");
}

TEST(EmbeddingCache, EvictsTheOldestStoredAndRestoringMakesANewest)
{
    EmbeddingCache cache;
    for (int i = 0; i < 4'096; ++i)
        cache.store("t" + std::to_string(i), {static_cast<float>(i)});
    cache.store("t1", {1.5f});  // stored again: now the newest
    cache.store("t4096", {4096.f});
    EXPECT_EQ(cache.size(), 4'096u);
    EXPECT_FALSE(cache.get("t0"));
    EXPECT_EQ(cache.get("t1"), DenseVector{1.5f});
    cache.store("t4097", {1.f});
    EXPECT_FALSE(cache.get("t2"));
    EXPECT_TRUE(cache.get("t1"));
    // Reading does not refresh the order.
    for (int i = 0; i < 4'095; ++i)
        cache.store("n" + std::to_string(i), {0.f});
    EXPECT_TRUE(cache.get("t4097"));
    EXPECT_FALSE(cache.get("t1"));
}

TEST(DenseVector, CosineIsTheClampedDotProductAndZeroWhenItCannotBeTaken)
{
    DenseVector unit(384, 0.f);
    unit[0] = 0.6f;
    unit[1] = 0.8f;
    DenseVector shorter(383, 0.f);
    shorter[0] = 1.f;
    DenseVector opposite(384, 0.f);
    opposite[0] = -0.6f;
    opposite[1] = -0.8f;
    EXPECT_NEAR(cosineDense(unit, unit), 1.0, 1e-6);
    EXPECT_EQ(cosineDense(unit, shorter), 0);
    EXPECT_EQ(cosineDense(unit, opposite), 0);
    EXPECT_EQ(cosineDense(DenseVector{}, DenseVector{}), 0);
    EXPECT_EQ(cosineDense(std::optional(unit), std::nullopt), 0);
    EXPECT_NEAR(cosineDense(DenseVector{1.f, 0.f}, DenseVector{0.6f, 0.8f}), 0.6, 1e-6);
}

TEST(DenseVector, ReadsListsAndBase64FloatsAndRefusesAnythingElse)
{
    DenseVector vector = {0.25f, -1.5f, 3.0f};
    EXPECT_EQ(decodeDenseVector(Json(encodeDenseVector(vector))), vector);
    EXPECT_EQ(decodeDenseVector(Json::array({0.25, -1.5, 3})), vector);
    EXPECT_FALSE(decodeDenseVector(Json::array({0.25, "x"})));
    EXPECT_FALSE(decodeDenseVector(Json("AAAA")));  // three bytes: not a whole float
    EXPECT_FALSE(decodeDenseVector(Json("%%%")));
    EXPECT_FALSE(decodeDenseVector(Json::object()));
}

} // namespace
} // namespace zornes::embedding
