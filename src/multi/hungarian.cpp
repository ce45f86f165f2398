/*
 * Assigns rows to columns one to one at the least total cost and gives each row its column index,
 * or -1. The solver inserts one row at a time and needs at least as many columns as rows, so a
 * taller matrix is solved transposed and the result turned back.
 */
#include "orvane/hungarian.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace orvane {
namespace {

// Shortest augmenting paths with row and column potentials, for n <= m. Indices are 1-based
// with 0 as the sentinel column that holds the row being inserted.
std::vector<int> solveRowsNotMoreThanColumns(const std::vector<std::vector<double>>& a) {
  const std::size_t n = a.size();
  const std::size_t m = a.front().size();
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> u(n + 1, 0.0);
  std::vector<double> v(m + 1, 0.0);
  // p[j] is the row matched to column j, 0 while the column is free; way[j] is the column before j
  // on the search path.
  std::vector<std::size_t> p(m + 1, 0);
  std::vector<std::size_t> way(m + 1, 0);
  std::vector<double> minv(m + 1);
  std::vector<char> used(m + 1);

  for (std::size_t i = 1; i <= n; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), inf);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      double delta = inf;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= m; ++j) {
        if (used[j]) continue;
        const double slack = a[i0 - 1][j - 1] - u[i0] - v[j];
        if (minv[j] > slack) {
          minv[j] = slack;
          way[j] = j0;
        }
        if (delta > minv[j]) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting by delta keeps matched pairs at zero slack and brings j1 to zero without making
      // any slack negative.
      for (std::size_t j = 0; j <= m; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks back to column 0, moving each row one column along the path. For costs {1,2},{1,5},
    // row 2 takes column 1 and pushes row 1 to column 2, total 3.
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }

  std::vector<int> answer(n, -1);
  for (std::size_t j = 1; j <= m; ++j) {
    if (p[j] > 0) answer[p[j] - 1] = static_cast<int>(j - 1);
  }
  return answer;
}

}  // namespace

std::vector<int> hungarian(const std::vector<std::vector<double>>& costs) {
  const std::size_t n = costs.size();
  if (n == 0) return {};
  const std::size_t m = costs.front().size();
  if (m == 0) return std::vector<int>(n, -1);
  for (const auto& row : costs) {
    if (row.size() != m) throw std::invalid_argument("Hungarian cost matrix must be rectangular");
  }
  if (m >= n) return solveRowsNotMoreThanColumns(costs);

  std::vector<std::vector<double>> transposed(m, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < m; ++j) transposed[j][i] = costs[i][j];
  }
  const std::vector<int> byColumn = solveRowsNotMoreThanColumns(transposed);
  // With n > m, n - m rows get no column and keep -1.
  std::vector<int> answer(n, -1);
  for (std::size_t j = 0; j < m; ++j) {
    if (byColumn[j] >= 0) answer[static_cast<std::size_t>(byColumn[j])] = static_cast<int>(j);
  }
  return answer;
}

}  // namespace orvane
