// Grouping a block's context bytes into a few tables, so that bytes followed by alike symbols
// share a code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::codec::block {

// Groups the 256 values of a context byte into at most `max_groups` tables for the symbols seen
// under them (`h`: the count of each symbol under each context, 256 x alphabet; `symbols` in
// all): a few rounds of moving each context to the group whose counts code its symbols cheapest.
// Fewer groups for fewer symbols (`per_group` each), since each table costs its description.
// How many groups GroupContexts makes for `symbols` symbols: with one, every context maps to it and
// the counts need not be gathered.
inline std::size_t ContextGroupCount(std::size_t symbols, unsigned max_groups,
                                     std::size_t per_group) {
  const std::size_t g = symbols / per_group;
  return g < 1 ? 1 : g > max_groups ? max_groups : g;
}

void GroupContexts(const std::vector<std::uint32_t>& h, std::size_t symbols, unsigned alphabet,
                   unsigned max_groups, std::size_t per_group, int rounds, std::uint8_t* map);

}  // namespace velmora::codec::block
