/*
 * Pins down the assignment solver `hungarian`, whose answer holds one entry per row: the column
 * given to that row, or -1 when it stays unpaired. Listed matrices fix exact answers, ties
 * included, while random ones are judged by total cost against an exhaustive search. When
 * ORVANE_MODULE_PATH is defined, the solver is also fetched from the built shared object and
 * called through a raw function pointer.
 */
#include "orvane/hungarian.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane {
namespace {

using Matrix = std::vector<std::vector<double>>;

struct Case {
  const char* name;
  Matrix costs;
  std::vector<int> expected;
};

TEST(Hungarian, ListedCases) {
  // Several rows have more than one optimum, so they fix the tie-breaking too: in "zero row wins",
  // pairing row 2 with row 0 or with row 1 costs 1 either way, and row 0 must be kept. An empty
  // first row gives -1 throughout instead of the ragged-matrix exception.
  const Case cases[] = {
      {"single", {{5}}, {0}},
      {"no rows", {}, {}},
      {"empty rows", {{}, {}}, {-1, -1}},
      {"empty first row hides the rest", {{}, {1.0}}, {-1, -1}},
      {"more rows than columns", {{1, 9}, {9, 1}, {5, 5}}, {0, 1, -1}},
      {"more rows, zero row wins", {{1, 9}, {9, 1}, {0, 0}}, {0, -1, 1}},
      {"square", {{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, {2, 1, 0}},
      {"all equal", {{1, 1}, {1, 1}}, {0, 1}},
      {"negative", {{-5, 0}, {0, -5}}, {0, 1}},
      {"first of equal minima", {{4, 2, 2}}, {1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hungarian(c.costs), c.expected) << c.name;
  }
}

TEST(Hungarian, RefusesRaggedMatrices) {
  // The second matrix differs only in its last row, so comparing just the first two rows would
  // miss it.
  for (const Matrix& m : {Matrix{{1, 2}, {3}}, Matrix{{1}, {2}, {3, 4}}}) {
    try {
      hungarian(m);
      ADD_FAILURE() << "ragged matrix accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "Hungarian cost matrix must be rectangular");
    }
  }
}

// Least total cost over all assignments that pair min(n, m) rows.
double bruteForceBest(const Matrix& costs) {
  // Needs at least one row, because the width is read from costs[0].
  const std::size_t n = costs.size();
  const std::size_t m = costs[0].size();
  const std::size_t k = std::min(n, m);
  double best = std::numeric_limits<double>::infinity();
  // The longer side is permuted and only its first min(n, m) entries are used, so the shorter side
  // is always fully paired. With 2 rows and 3 columns, the 6 orders cover each pairing once.
  if (n <= m) {
    std::vector<int> cols(m);
    // next_permutation reaches every order only when it starts from the sorted one.
    std::iota(cols.begin(), cols.end(), 0);
    do {
      double total = 0;
      for (std::size_t i = 0; i < n; ++i) total += costs[i][static_cast<std::size_t>(cols[i])];
      best = std::min(best, total);
    } while (std::next_permutation(cols.begin(), cols.end()));
  } else {
    std::vector<int> rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    do {
      double total = 0;
      for (std::size_t j = 0; j < m; ++j) total += costs[static_cast<std::size_t>(rows[j])][j];
      best = std::min(best, total);
    } while (std::next_permutation(rows.begin(), rows.end()));
  }
  (void)k;
  return best;
}

TEST(Hungarian, MatchesBruteForceOnSmallRandomMatrices) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> cost(-10.0, 10.0);
  std::uniform_int_distribution<int> side(1, 6);
  for (int trial = 0; trial < 400; ++trial) {
    const int n = side(rng);
    const int m = std::max(1, std::min(side(rng), n + 1));  // up to 5 x 6 and 6 x 5
    if (n > 6 || m > 6 || (n == 6 && m == 6)) continue;
    Matrix costs(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(m)));
    for (auto& row : costs) {
      // Whole-number costs in every third trial make equal totals likely, which is why the test
      // compares costs and not the chosen columns.
      for (double& c : row) c = (trial % 3 == 0) ? std::round(cost(rng)) : cost(rng);
    }
    const std::vector<int> answer = hungarian(costs);
    ASSERT_EQ(answer.size(), costs.size());
    double total = 0;
    int paired = 0;
    std::vector<bool> taken(static_cast<std::size_t>(m), false);
    for (std::size_t i = 0; i < answer.size(); ++i) {
      if (answer[i] < 0) continue;
      ASSERT_LT(answer[i], m);
      ASSERT_FALSE(taken[static_cast<std::size_t>(answer[i])]) << "column used twice";
      taken[static_cast<std::size_t>(answer[i])] = true;
      total += costs[i][static_cast<std::size_t>(answer[i])];
      ++paired;
    }
    EXPECT_EQ(paired, std::min(n, m));
    // For n > m the search adds by column and this loop by row, so rounding may differ in the last
    // bits.
    EXPECT_NEAR(total, bruteForceBest(costs), 1e-9) << n << " x " << m;
  }
}

#ifdef ORVANE_MODULE_PATH
// The solver is a default-visibility symbol of the extension module: callable through dlsym of
// its mangled name from the built shared object.
TEST(Hungarian, IsExportedFromTheModule) {
#ifdef ORVANE_PYTHON_LIBRARY
  // The module refers to the interpreter's symbols; make them available before loading it.
  ASSERT_NE(dlopen(ORVANE_PYTHON_LIBRARY, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
#endif
  void* module = dlopen(ORVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Solver = std::vector<int> (*)(const std::vector<std::vector<double>>&);
  // The cast is unchecked, and the mangled name does not encode the return type, so Solver has to
  // be kept in step with the real signature by hand.
  auto solve = reinterpret_cast<Solver>(
      dlsym(module, "_ZN6orvane9hungarianERKSt6vectorIS0_IdSaIdEESaIS2_EE"));
  ASSERT_NE(solve, nullptr) << dlerror();
  EXPECT_EQ(solve({{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}), (std::vector<int>{2, 1, 0}));
  // Nothing else of the engine leaks out.
  EXPECT_EQ(dlsym(module, "_ZN6orvane16makeEngineConfigERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"), nullptr);
  // `solve` points into the module and must not be called after this.
  dlclose(module);
}
#endif

}  // namespace
}  // namespace orvane
