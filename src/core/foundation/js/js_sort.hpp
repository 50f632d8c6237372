#pragma once
// JavaScript's Array.prototype.sort with a comparator: stable, the comparator
// giving a number (negative: a first; zero or NaN: equal, kept in order), so that
// `(a, b) => b.timestamp - a.timestamp` carries over as written. Any thread.

#include <algorithm>
#include <vector>

namespace zornes::js {

template <class T, class Compare>
void jsStableSort(std::vector<T>& items, Compare compare)
{
    std::stable_sort(items.begin(), items.end(), [&compare](const T& a, const T& b) { return compare(a, b) < 0; });
}

} // namespace zornes::js
