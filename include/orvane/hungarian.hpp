// Rectangular linear assignment, exported by name from the module's shared object.
//
// Contract:
// - `hungarian(costs)` pairs every row with at most one column and every column with at most one
//   row, pairing as many rows as possible (min(n, m)) at the least total cost. Entry r of the
//   result is the column of row r, or -1.
// - No rows gives an empty result; an empty first row gives n entries of -1 without looking at
//   the other rows. More rows than columns are solved on the transposed matrix.
// - Among equal slacks the lowest column index wins, so ties resolve deterministically.
// - Costs must be finite (forbid a pair with a large finite cost instead of infinity).
// - Refuses a ragged matrix with std::invalid_argument "Hungarian cost matrix must be rectangular".
#pragma once

#include "orvane/export.hpp"

#include <vector>

namespace orvane {

ORVANE_EXPORT std::vector<int> hungarian(const std::vector<std::vector<double>>& costs);

}  // namespace orvane
