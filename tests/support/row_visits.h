#ifndef JX_TEST_ROW_VISITS_H
#define JX_TEST_ROW_VISITS_H

#include <initializer_list>
#include <utility>
#include <vector>

namespace jx {
namespace test {

// The (order position, row) a song engine was on when it read a row; tests
// compare the rows a song visits against lists built with Rows and Join.
using Visit = std::pair<int, int>;

// Rows from..to (inclusive) of one order.
inline std::vector<Visit> Rows(int order, int from, int to)
{
    std::vector<Visit> v;
    for (int r = from; r <= to; ++r) {
        v.push_back({order, r});
    }
    return v;
}

// The parts one after the other.
inline std::vector<Visit> Join(std::initializer_list<std::vector<Visit>> parts)
{
    std::vector<Visit> v;
    for (const auto& p : parts) {
        v.insert(v.end(), p.begin(), p.end());
    }
    return v;
}

}  // namespace test
}  // namespace jx

#endif
