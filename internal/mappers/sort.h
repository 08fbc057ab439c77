#pragma once
#include <algorithm>
#include <vector>

namespace quorvalent::mappers {

// Titles compare as byte strings of their UTF-8 text: no case folding, no locale.
template <class T, class Title>
void SortByTitle(std::vector<T>& v, Title title) {
    if (v.size() > 1) std::sort(v.begin(), v.end(), [&](const T& a, const T& b) { return title(a) < title(b); });
}

}  // namespace quorvalent::mappers
