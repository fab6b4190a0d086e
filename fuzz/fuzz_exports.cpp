// libFuzzer harness of the C exports. One input is one call: its first byte picks an
// export of the table in tests/c_exports.hpp, the rest decodes into that export's doubles
// in parameter order (each geometry array, the four area elements, the step, the
// figures). Each double is a tag byte and its payload:
//   tag % 4 == 0  8 bytes: an IEEE-754 double, little-endian (any bits at all);
//   tag % 4 == 1  no payload: entry (tag / 4) % 32 of kSpecial (not-a-numbers,
//                 infinities, signed zeros, extremes, counts at the 32-bit limits);
//   tag % 4 == 2  4 bytes: a little-endian int32 divided by 10000 (degrees, metres and
//                 steps as people write them: 110.3, 0.25, 1500);
//   tag % 4 == 3  1 byte: an int8 times 2^(tag / 4 - 32) (tiny and huge magnitudes).
// A double past the end of the input is 0.0. fuzz/make_corpus.py writes seeds this way.
//
// Checked on every call: it returns; the map is null with (0, 0) exactly when the grid
// cannot be built, and otherwise has the counts trunc((max - min) / step + 1.0) of the
// C header; every value is read and none is negative (a GDOP is a square root: a
// not-a-number, +infinity or -0.0 at worst); the map is released with freeBuff; a
// second call gives the same bits, and so does the literal evaluation through the C++
// interface. Grids of more than kMaxNodes nodes are skipped before the call, so that no
// input asks for gigabytes.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "c_exports.hpp"

namespace {

using gdop::testing::CallArgs;
using gdop::testing::CExport;
using gdop::testing::cExports;
using gdop::testing::CResult;

constexpr std::int64_t kMaxNodes = 4096;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();

const double kSpecial[32] = {
    kNaN,         -kNaN,       kInf,        -kInf,       0.0,        -0.0,      kMax,    -kMax,
    kMinNormal,   -kMinNormal, kDenormal,   -kDenormal,  1e-300,     1e300,     1.0,     -1.0,
    2147483647.0, 2147483648.0, -2147483649.0, 46340.0, 46341.0,    90.0,      -90.0,   180.0,
    -180.0,       360.0,       0.1,         0.5,         6378137.4,  42164e3,   1e-9,    1e9,
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  double number() {
    if (pos_ >= size_) return 0.0;
    const std::uint8_t tag = byte();
    switch (tag % 4) {
      case 0:
        return std::bit_cast<double>(little<std::uint64_t>());
      case 1:
        return kSpecial[(tag / 4) % 32];
      case 2:
        return static_cast<std::int32_t>(little<std::uint32_t>()) / 10000.0;
      default:
        return std::ldexp(static_cast<std::int8_t>(byte()), tag / 4 - 32);
    }
  }

 private:
  template <class U>
  U little() {
    U u = 0;
    for (std::size_t k = 0; k < sizeof(U); ++k) u |= static_cast<U>(byte()) << (8 * k);
    return u;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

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

bool sameBits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool sameMaps(const std::vector<double>& a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!sameBits(a[k], b[k])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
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
