// A C++ program of an outside project: the README's two stations through the C++ API.
#include <gdop/gdop.hpp>

#include <cstdio>

int main() {
  const gdop::Grid grid({29.0, 32.0, 109.0, 112.0}, 0.5);
  const gdop::Map map = gdop::computeMap(
      gdop::TwoStationBearing{{110.0, 30.0, 0.0}, {111.0, 30.0, 0.0}, 1.0, 1.0}, grid);
  std::printf("C++ user: %d x %d nodes, %.0f m at (4, 3)\n", map.latCount(), map.lonCount(),
              map.at(4, 3));
  return map.latCount() == 7 && map.lonCount() == 7 && map.at(4, 3) > 4000.0 &&
                 map.at(4, 3) < 4150.0
             ? 0
             : 1;
}
