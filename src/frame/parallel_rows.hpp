// Splits a map's rows among threads. Rows are independent (no state carries from node to
// node), so the map has the same bits for every thread count.
#pragma once

#include <cstdint>
#include <functional>

namespace gdop::frame {

// Calls rows(begin, end) over disjoint ranges covering [0, rowCount), on the calling
// thread and up to threads - 1 workers of a pool that lives across calls (0: one thread
// per hardware thread). Returns when every row is done; rethrows the first exception.
void parallelRows(std::int32_t rowCount, unsigned threads,
                  const std::function<void(std::int32_t, std::int32_t)>& rows);

// The same for the kernels of every instruction-set target: a plain function and its
// context, so that no target's code instantiates std::function itself.
struct RowsCallback {
  void (*rows)(const void* context, std::int32_t begin, std::int32_t end);
  const void* context;
};
void parallelRows(std::int32_t rowCount, unsigned threads, RowsCallback rows);

unsigned hardwareThreads();

}  // namespace gdop::frame
