// The large check of the bearing squares' shortcut: for billions of arguments, the
// product x*x taken in place of pow(x, 2.0) must be pow's value bit for bit. Families:
// log-uniform magnitudes over [1e-3, 1e9] (every bearing argument but rounding residues),
// random bit patterns within the guard, and arguments planted next to rounding midpoints
// around the margin, where pow's own error decides. It also reports the mismatch of pow
// and x*x nearest the product's side of the margin. Run by scripts/check-pow-square.sh.
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "numerics/pow_square.hpp"
#include "square_arguments.hpp"

namespace nm = gdop::numerics;

namespace {

double (*volatile libraryPow)(double, double) = &std::pow;

struct Tally {
  std::uint64_t checked = 0, violations = 0, powNotProduct = 0;
  double nearestMismatchUlp = 0.0;  // the smallest |x^2 - x*x| where pow is not x*x
  double nearestMismatchX = 0.0;
};

double squareErrorUlp(double x) {
  const double product = x * x, c = 134217729.0 * x, high = c - (c - x), low = x - high;
  const double error = ((high * high - product) + 2.0 * high * low) + low * low;
  return std::fabs(error) / (nm::binadeFloor(product) * 0x1p-52);
}

void check(const std::vector<double>& xs, Tally& t) {
  using Pack = std::experimental::native_simd<double>;
  for (std::size_t k = 0; k + Pack::size() <= xs.size(); k += Pack::size()) {
    const Pack squares = nm::powSquareOrProduct(Pack(&xs[k], std::experimental::element_aligned));
    for (std::size_t l = 0; l < Pack::size(); ++l) {
      const double x = xs[k + l], pow = libraryPow(x, 2.0);
      ++t.checked;
      if (std::bit_cast<std::uint64_t>(squares[l]) != std::bit_cast<std::uint64_t>(pow) ||
          std::bit_cast<std::uint64_t>(nm::powSquareOrProduct(x)) !=
              std::bit_cast<std::uint64_t>(pow)) {
        ++t.violations;
        std::printf("violation: x = %a\n", x);
      }
      if (std::bit_cast<std::uint64_t>(pow) != std::bit_cast<std::uint64_t>(x * x) &&
          std::isfinite(x) && x != 0.0) {
        ++t.powNotProduct;
        const double e = squareErrorUlp(x);
        if (t.nearestMismatchUlp == 0.0 || e < t.nearestMismatchUlp) {
          t.nearestMismatchUlp = e;
          t.nearestMismatchX = x;
        }
      }
    }
  }
}

std::vector<double> batch(int family, std::size_t n, std::mt19937_64& random) {
  std::vector<double> xs;
  xs.reserve(n);
  switch (family) {
    case 0: {  // log-uniform over [1e-3, 1e9], both signs
      std::uniform_real_distribution<double> exponent(-3.0, 9.0);
      for (std::size_t k = 0; k < n; ++k)
        xs.push_back(((random() & 1) ? -1.0 : 1.0) * std::pow(10.0, exponent(random)));
      return xs;
    }
    case 1: {  // random mantissas over the binades of the guard
      std::uniform_int_distribution<int> binade(-32, 31);
      for (std::size_t k = 0; k < n; ++k)
        xs.push_back(std::ldexp(std::bit_cast<double>((random() >> 12) | 0x3ff0000000000000u),
                                binade(random)) *
                     ((random() & 1) ? -1.0 : 1.0));
      return xs;
    }
    default:  // planted around the margin, where pow's error decides
      return gdop::testing::argumentsAtDistance(nm::kPowSquareMargin - 0.01, 0.4999, n, random);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double billions = argc > 1 ? std::atof(argv[1]) : 1.0;
  const unsigned threads =
      argc > 2 ? unsigned(std::atoi(argv[2])) : std::thread::hardware_concurrency();
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const std::size_t batchSize = 1 << 20;
  const std::uint64_t batches = std::uint64_t(billions * 1e9 / batchSize) + 1;
  const char* names[3] = {"log-uniform [1e-3, 1e9]", "random within the guard",
                          "planted near midpoints"};
  Tally total[3];
  std::mutex lock;
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < threads; ++w)
    pool.emplace_back([&, w] {
      std::mt19937_64 random(seed * 1000003u + w);
      for (std::uint64_t b = w; b < batches; b += threads) {
        const int family = int((b % threads + b / threads) % 3);  // each thread takes all in turn
        Tally t;
        check(batch(family, batchSize, random), t);
        const std::lock_guard<std::mutex> hold(lock);
        Tally& s = total[family];
        s.checked += t.checked;
        s.violations += t.violations;
        s.powNotProduct += t.powNotProduct;
        if (t.powNotProduct &&
            (s.nearestMismatchUlp == 0.0 || t.nearestMismatchUlp < s.nearestMismatchUlp)) {
          s.nearestMismatchUlp = t.nearestMismatchUlp;
          s.nearestMismatchX = t.nearestMismatchX;
        }
      }
    });
  for (std::thread& t : pool) t.join();
  std::uint64_t violations = 0;
  std::printf("margin %.4f ulp, guard 2^-32 < |x| < 2^32\n", nm::kPowSquareMargin);
  for (int f = 0; f < 3; ++f) {
    std::printf("%-26s %14" PRIu64 " checked, %" PRIu64 " violations, pow != x*x %" PRIu64
                " times, nearest at %.5f ulp (x = %a)\n",
                names[f], total[f].checked, total[f].violations, total[f].powNotProduct,
                total[f].nearestMismatchUlp, total[f].nearestMismatchX);
    violations += total[f].violations;
  }
  return violations == 0 ? 0 : 1;
}
