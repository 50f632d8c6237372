#include "core/embedding/dense_vector.hpp"

#include "core/foundation/base64.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zornes::embedding {

static_assert(std::endian::native == std::endian::little, "vectors travel as little-endian floats");

double cosineDense(const DenseVector& a, const DenseVector& b)
{
    if (a.empty() || a.size() != b.size())
        return 0;
    double dot = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    if (!std::isfinite(dot))
        return 0;
    return std::clamp(dot, 0.0, 1.0);
}

double cosineDense(const std::optional<DenseVector>& a, const std::optional<DenseVector>& b)
{
    return a && b ? cosineDense(*a, *b) : 0;
}

std::optional<DenseVector> decodeDenseVector(const Json& value)
{
    DenseVector vector;
    if (value.is_array()) {
        vector.reserve(value.size());
        for (const Json& number : value) {
            if (!number.is_number())
                return std::nullopt;
            vector.push_back(number.get<float>());
        }
        return vector;
    }
    if (!value.is_string())
        return std::nullopt;
    auto bytes = base64Decode(value.get_ref<const std::string&>());
    if (!bytes || bytes->size() % sizeof(float) != 0)
        return std::nullopt;
    vector.resize(bytes->size() / sizeof(float));
    if (!bytes->empty())
        std::memcpy(vector.data(), bytes->data(), bytes->size());
    return vector;
}

std::string encodeDenseVector(const DenseVector& vector)
{
    std::vector<uint8_t> bytes(vector.size() * sizeof(float));
    if (!bytes.empty())
        std::memcpy(bytes.data(), vector.data(), bytes.size());
    return base64Encode(bytes);
}

} // namespace zornes::embedding
