#include <stdexcept>
#include <string>

#include "gdop/gdop.hpp"

namespace gdop {

// Zeroed by value-initialisation, as the host's maps always were before any node is filled.
Map::Map(Grid grid) : grid_(std::move(grid)), values_(new double[grid_.nodeCount()]()) {}

Map::Map(Grid grid, Unfilled) : grid_(std::move(grid)), values_(new double[grid_.nodeCount()]) {}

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
