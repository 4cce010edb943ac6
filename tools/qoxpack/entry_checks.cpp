/*
 * Finds entries whose names collide when letter case is ignored. Indices are sorted by their names
 * under compare_no_case, and each run of equal names is walked in turn. Every later member of a
 * run is reported against the run's first member, except when both entries are folders.
 */
#include "qoxpack/entry_checks.h"

#include <algorithm>
#include <numeric>

#include "sys/names.h"

namespace qoxpack {

std::string entry_name_utf8(const Entry& entry) {
  return entry.wide_name.empty() ? entry.name : utf16_to_utf8(entry.wide_name);
}

std::vector<NameClash> case_clashes(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Entry& e : entries) names.push_back(entry_name_utf8(e));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t(0));
  auto folded_less = [&](size_t a, size_t b) { return compare_no_case(names[a].c_str(), names[b].c_str()) < 0; };
  // Stable, so that each group keeps the order the entries are stored in.
  std::stable_sort(order.begin(), order.end(), folded_less);
  std::vector<NameClash> clashes;
  for (size_t start = 0; start < order.size();) {
    size_t end = start + 1;
    while (end < order.size() && !folded_less(order[start], order[end])) ++end;
    for (size_t k = start + 1; k < end; ++k) {
      size_t a = order[start], b = order[k];
      if (entries[a].directory && entries[b].directory) continue;
      // same_bytes marks an exact duplicate rather than a pure case difference.
      clashes.push_back({names[a], names[b], names[a] == names[b]});
    }
    start = end;
  }
  return clashes;
}

}  // namespace qoxpack
