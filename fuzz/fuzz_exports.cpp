// libFuzzer harness of the C exports. One input is one call: its first byte picks an
// export of the table in tests/c_exports.hpp, the rest decodes into that export's doubles
// in parameter order (each geometry array, the four area elements, the step, the
// figures), each read as fuzz_input.hpp describes.
//
// Checked on every call: it returns; the map is null with (0, 0) exactly when the grid
// cannot be built, and otherwise has the counts trunc((max - min) / step + 1.0) of the
// C header; every value is read and none is negative (a GDOP is a square root: a
// not-a-number, +infinity or -0.0 at worst); the map is released with freeBuff; a
// second call gives the same bits, and so does the literal evaluation through the C++
// interface. Grids of more than kMaxNodes nodes are skipped before the call, so that no
// input asks for gigabytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "c_exports.hpp"
#include "fuzz_input.hpp"

namespace {

using gdop::fuzzing::Reader;
using gdop::fuzzing::sameMaps;
using gdop::testing::CallArgs;
using gdop::testing::CExport;
using gdop::testing::cExports;
using gdop::testing::CResult;

constexpr std::int64_t kMaxNodes = 4096;

// The C header's count: trunc((max - min) / step + 1.0); -1 where it does not fit 32 bits.
std::int64_t headerCount(double minDeg, double maxDeg, double stepDeg) {
  const double q = (maxDeg - minDeg) / stepDeg + 1.0;
  if (!(q > -2147483649.0 && q < 2147483648.0)) return -1;
  return static_cast<std::int64_t>(q);
}

[[noreturn]] void fail(const CExport& e, const char* what) {
  std::fprintf(stderr, "%s: %s\n", e.name, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in({data, size});
  const CExport& e = cExports()[in.byte() % cExports().size()];
  CallArgs args;
  for (std::size_t n : e.geometrySizes) {
    std::vector<double> g(n);
    for (double& x : g) x = in.number();
    args.geometry.push_back(std::move(g));
  }
  args.area.resize(4);
  for (double& x : args.area) x = in.number();
  args.stepDeg = in.number();
  args.figures.resize(e.figureCount);
  for (double& x : args.figures) x = in.number();

  const std::vector<double>& a = args.area;
  const std::int64_t lat = headerCount(a[0], a[1], args.stepDeg);
  const std::int64_t lon = headerCount(a[2], a[3], args.stepDeg);
  bool finiteArea = true;
  for (double x : a) finiteArea = finiteArea && std::isfinite(x);
  const bool buildable = !std::isnan(args.stepDeg) && args.stepDeg != 0.0 && finiteArea &&
                         lat >= 0 && lon >= 0 &&
                         lat * lon <= std::numeric_limits<std::int32_t>::max();
  if (buildable && lat * lon > kMaxNodes) return -1;

  const CResult r = gdop::testing::callExport(e, args);  // reads every value, then freeBuff
  if (!buildable) {
    if (!r.null) fail(e, "a grid that cannot be built gave a map");
    if (r.dims.latCount != 0 || r.dims.lonCount != 0) fail(e, "a null map without (0, 0)");
    return 0;
  }
  if (r.null) fail(e, "a grid that can be built gave no map");
  if (r.dims.latCount != lat || r.dims.lonCount != lon) fail(e, "counts differ from the header's");
  for (double v : r.values)
    if (v < 0.0) fail(e, "a negative GDOP");
  if (!sameMaps(r.values, gdop::testing::callExport(e, args).values))
    fail(e, "a second call gave other bits");
  if (!sameMaps(r.values, e.cpp(args, gdop::testing::kLiteral).values()))
    fail(e, "the literal evaluation gave other bits");
  return 0;
}
