#include <cstdint>
#include <stdexcept>
#include <string>

#include "gdop/gdop.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gdop {

// Zeroed by value-initialisation, as the host's maps always were before any node is filled.
Map::Map(Grid grid) : grid_(std::move(grid)), values_(new double[grid_.nodeCount()]()) {}

// The node loop writes every value of an unfilled map once, from fresh pages: a large map
// asks for transparent huge pages, which spares all but one in 512 of the page faults
// of that first touch (the error products' seven maps spent more time there than in
// their arithmetic). Only the whole 2 MiB pages inside the allocation are advised.
Map::Map(Grid grid, Unfilled) : grid_(std::move(grid)), values_(new double[grid_.nodeCount()]) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t(1) << 21;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(values_.get());
  const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (first + grid_.nodeCount() * sizeof(double)) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
#endif
}

double Map::at(std::int32_t row, std::int32_t col) const {
  if (row < 0 || row >= latCount() || col < 0 || col >= lonCount())
    throw std::out_of_range("gdop: Map::at: node (" + std::to_string(row) + ", " +
                            std::to_string(col) + ") is outside the " +
                            std::to_string(latCount()) + " x " + std::to_string(lonCount()) +
                            " map");
  return values_[static_cast<std::size_t>(row) * static_cast<std::size_t>(lonCount()) +
                 static_cast<std::size_t>(col)];
}

}  // namespace gdop
