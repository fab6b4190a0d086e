#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "frame/dispatch.hpp"
#include "gdop/gdop.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gdop {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(1) << 21;
constexpr std::size_t kDoublesPerHugePage = kHugePage / sizeof(double);

// Advice only: the whole 2 MiB pages of count values from first become transparent huge
// pages when first touched.
void adviseHugePages([[maybe_unused]] const double* first, [[maybe_unused]] std::size_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(first);
  const std::uintptr_t begin = (address + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (address + count * sizeof(double)) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

// Zeroed by value-initialisation, as the host's maps always were before any node is filled.
Map::Map(Grid grid)
    : grid_(std::move(grid)), storage_(new double[grid_.nodeCount()]()), values_(storage_.get()) {}

// The node loop writes every value of an unfilled map once, from fresh pages, so a large
// map asks for transparent huge pages: one fault per 2 MiB instead of 512. Only whole huge
// pages can be huge, so its values start on a boundary inside storage up to two huge
// pages longer (docs/internals.md: what first touch costs).
Map::Map(Grid grid, Unfilled) : grid_(std::move(grid)) {
  const std::size_t count = grid_.nodeCount();
  const bool large = count >= 2 * kDoublesPerHugePage;
  const std::size_t covered =
      large ? (count + kDoublesPerHugePage - 1) / kDoublesPerHugePage * kDoublesPerHugePage : count;
  storage_.reset(new double[large ? covered + kDoublesPerHugePage : count]);
  values_ = storage_.get();
  const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(values_) % kHugePage;
  if (large && misalignment != 0) values_ += (kHugePage - misalignment) / sizeof(double);  // new[] aligns to 16
  adviseHugePages(values_, covered);
}

// Released with delete[], so the values start the allocation: only its interior pages can
// be huge.
std::unique_ptr<double[]> unfilledValues(std::size_t count) {
  std::unique_ptr<double[]> values(new double[count]);
  adviseHugePages(values.get(), count);
  return values;
}

Map::Map(Map&& other) noexcept
    : grid_(std::move(other.grid_)), storage_(std::move(other.storage_)), values_(std::exchange(other.values_, nullptr)) {}

Map& Map::operator=(Map&& other) noexcept {
  grid_ = std::move(other.grid_);
  storage_ = std::move(other.storage_);
  values_ = std::exchange(other.values_, nullptr);
  return *this;
}

// Values that start inside their storage move to its front, where delete[] expects them.
std::unique_ptr<double[]> Map::releaseValues() && {
  if (values_ != storage_.get()) std::memmove(storage_.get(), values_, grid_.nodeCount() * sizeof(double));
  values_ = nullptr;
  return std::move(storage_);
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
