#include "kelvra/meanvariance.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvra {

namespace {

using Ipopt::Index;
using Ipopt::Number;

// n(n+1)/2, the Hessian's lower triangle, in 64 bits: n(n+1) itself leaves
// Index for n ≥ 46341 while the half still fits.
std::int64_t hessianEntries(std::int64_t n) { return n * (n + 1) / 2; }

// n, checked so that the n(n+1)/2 Hessian entries can be counted in Index.
Index checkedAssetCount(std::size_t n) {
  constexpr std::int64_t limit = std::numeric_limits<Index>::max();
  const bool fits = n <= static_cast<std::size_t>(limit) &&
                    hessianEntries(static_cast<std::int64_t>(n)) <= limit;
  if (!fits) {
    throw std::length_error("MeanVariance: " + std::to_string(n) +
                            " assets give more Hessian entries than "
                            "Ipopt::Index can count");
  }
  return static_cast<Index>(n);
}

void requireCovarianceSize(std::size_t values, Index n) {
  const auto expected = static_cast<std::size_t>(n) * n;
  if (values < expected) {
    throw std::invalid_argument(
        "MeanVariance: covariance has " + std::to_string(values) +
        " values, expected " + std::to_string(expected) + " (" +
        std::to_string(n) + "x" + std::to_string(n) + ")");
  }
}

template <typename T>
T* packedRow(T* triangle, Index i) {
  return triangle + static_cast<std::ptrdiff_t>(i) * (i + 1) / 2;
}

// The lower triangle's (row, column) pairs, row by row: row i holds i + 1
// copies of i in iRow and 0 … i in jCol, a prefix of the last row's columns,
// which are written first. Rows go in chunks of four entries, a row's last
// chunk overlapping the one before it: loops over single entries at the ends
// of the rows, their lengths changing from row to row, made the whole up to
// half as slow again.
void writeHessianStructure(Index n, Index* iRow, Index* jCol) {
  if (n == 0) return;
  const Index* lastRowColumns = packedRow(jCol, n - 1);
  std::iota(packedRow(jCol, n - 1), packedRow(jCol, n - 1) + n, 0);
  std::fill_n(packedRow(iRow, n - 1), n, n - 1);
  for (Index i = 0; i + 1 < n; ++i) {
    Index* rows = packedRow(iRow, i);
    Index* columns = packedRow(jCol, i);
    const Index length = i + 1;
    const auto entries = [&](Index from, Index count) {
      std::fill_n(rows + from, count, i);
      std::copy_n(lastRowColumns + from, count, columns + from);
    };
    if (length < 4) {
      entries(0, length);
      continue;
    }
    for (Index k = 0; k + 4 < length; k += 4) entries(k, 4);
    entries(length - 4, 4);
  }
}

// 4×4 blocks of the triangle, block pointing at Σ(i, j) of a column-major Σ
// with n rows. Off the diagonal, copy writes rows[h][j + c] ← s·Σ(i + h, j + c)
// for h, c < 4; on it (j = i), copyDiagonal writes only the c ≤ h.
struct PlainBlock {
  static void copy(const Number* block, std::ptrdiff_t n, Number s,
                   Number* const* rows, Index j) {
    for (int h = 0; h < 4; ++h) copyRow(block, n, s, h, 4, rows[h] + j);
  }
  static void copyDiagonal(const Number* block, std::ptrdiff_t n, Number s,
                           Number* const* rows, Index j) {
    for (int h = 0; h < 4; ++h) copyRow(block, n, s, h, h + 1, rows[h] + j);
  }

 private:
  static void copyRow(const Number* block, std::ptrdiff_t n, Number s, int h,
                      int count, Number* row) {
    for (int c = 0; c < count; ++c) row[c] = s * block[c * n + h];
  }
};

#if defined(__x86_64__)
// The same blocks as four contiguous column reads, a transpose in registers
// and contiguous row writes; each value is still the one product s·Σ(i, j).
struct AvxBlock {
  __attribute__((target("avx"))) static void copy(const Number* block,
                                                  std::ptrdiff_t n, Number s,
                                                  Number* const* rows,
                                                  Index j) {
    __m256d t[4];
    transpose(block, n, s, t);
    for (int h = 0; h < 4; ++h) _mm256_storeu_pd(rows[h] + j, t[h]);
  }
  __attribute__((target("avx"))) static void copyDiagonal(const Number* block,
                                                          std::ptrdiff_t n,
                                                          Number s,
                                                          Number* const* rows,
                                                          Index j) {
    __m256d t[4];
    transpose(block, n, s, t);
    _mm_store_sd(rows[0] + j, _mm256_castpd256_pd128(t[0]));
    _mm_storeu_pd(rows[1] + j, _mm256_castpd256_pd128(t[1]));
    _mm_storeu_pd(rows[2] + j, _mm256_castpd256_pd128(t[2]));
    _mm_store_sd(rows[2] + j + 2, _mm256_extractf128_pd(t[2], 1));
    _mm256_storeu_pd(rows[3] + j, t[3]);
  }

 private:
  // t[h] ← s·(Σ(i + h, j), …, Σ(i + h, j + 3)).
  __attribute__((target("avx"))) static void transpose(const Number* block,
                                                       std::ptrdiff_t n,
                                                       Number s, __m256d* t) {
    const __m256d scale = _mm256_set1_pd(s);
    const __m256d c0 = _mm256_mul_pd(_mm256_loadu_pd(block), scale);
    const __m256d c1 = _mm256_mul_pd(_mm256_loadu_pd(block + n), scale);
    const __m256d c2 = _mm256_mul_pd(_mm256_loadu_pd(block + 2 * n), scale);
    const __m256d c3 = _mm256_mul_pd(_mm256_loadu_pd(block + 3 * n), scale);
    // Rows 0 and 2 of columns 0, 1 (and of 2, 3); rows 1 and 3 likewise.
    const __m256d even01 = _mm256_unpacklo_pd(c0, c1);
    const __m256d odd01 = _mm256_unpackhi_pd(c0, c1);
    const __m256d even23 = _mm256_unpacklo_pd(c2, c3);
    const __m256d odd23 = _mm256_unpackhi_pd(c2, c3);
    t[0] = _mm256_permute2f128_pd(even01, even23, 0x20);
    t[1] = _mm256_permute2f128_pd(odd01, odd23, 0x20);
    t[2] = _mm256_permute2f128_pd(even01, even23, 0x31);
    t[3] = _mm256_permute2f128_pd(odd01, odd23, 0x31);
  }
};
#endif

// Row i, columns [begin, end), one value at a time: the last n mod 4 rows.
void copyRowPart(const Number* sigma, std::ptrdiff_t n, Number s, Index i,
                 Index begin, Index end, Number* values) {
  Number* row = packedRow(values, i);
  for (Index j = begin; j < end; ++j) row[j] = s * sigma[j * n + i];
}

// Columns per sweep of a row quad. A sweep touches one memory page of Σ per
// column; 512 of them stay within the TLB's reach, where a sweep across all
// 2000 columns of a large Σ runs at half the speed.
constexpr Index sweepColumns = 512;

// values[i(i+1)/2 + j] ← s·Σ(i, j) for j ≤ i, Σ column-major with n rows.
// Row i of the triangle is read across the columns of Σ, so rows go four at
// a time, in 4×4 blocks whose columns are contiguous. Sweeps start at
// multiples of 4, so a quad's diagonal block lies wholly in one sweep.
template <typename Block>
void writeHessianValues(const Number* sigma, Index n, Number s,
                        Number* values) {
  const auto at = [&](Index i, Index j) {
    return sigma + std::ptrdiff_t{j} * n + i;
  };
  for (Index first = 0; first < n; first += sweepColumns) {
    const Index last = std::min(first + sweepColumns, n);
    Index i = first;  // rows above the sweep have no columns in it
    for (; i + 4 <= n; i += 4) {
      Number* const rows[4] = {packedRow(values, i), packedRow(values, i + 1),
                               packedRow(values, i + 2),
                               packedRow(values, i + 3)};
      const Index blocksEnd = std::min(i, last);
      for (Index j = first; j < blocksEnd; j += 4) {
        Block::copy(at(i, j), n, s, rows, j);
      }
      if (i < last) Block::copyDiagonal(at(i, i), n, s, rows, i);
    }
    for (; i < n; ++i) {
      copyRowPart(sigma, n, s, i, first, std::min(last, i + 1), values);
    }
  }
}

#if defined(__x86_64__)
// flatten inlines the AVX blocks, which a caller without AVX could not take.
__attribute__((target("avx"), flatten)) void writeHessianValuesAvx(
    const Number* sigma, Index n, Number s, Number* values) {
  writeHessianValues<AvxBlock>(sigma, n, s, values);
}
#endif

void writeHessianValuesForThisCpu(const Number* sigma, Index n, Number s,
                                  Number* values) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx")) {
    writeHessianValuesAvx(sigma, n, s, values);
    return;
  }
#endif
  writeHessianValues<PlainBlock>(sigma, n, s, values);
}

}  // namespace

MeanVariance::MeanVariance(const std::vector<double>& expectedReturns,
                           const std::vector<double>& covariance,
                           double riskAversion)
    : assetCount(checkedAssetCount(expectedReturns.size())),
      riskAversion(riskAversion),
      finalObjective(0.0) {
  requireCovarianceSize(covariance.size(), assetCount);
  mu = Eigen::Map<const Eigen::VectorXd>(expectedReturns.data(), assetCount);
  sigma = Eigen::Map<const Eigen::MatrixXd>(covariance.data(), assetCount,
                                            assetCount);
  lastX = Eigen::VectorXd::Zero(assetCount);
  lastGradient = Eigen::VectorXd::Zero(assetCount);
  finalWeights.assign(static_cast<std::size_t>(assetCount), 0.0);
}

MeanVariance::~MeanVariance() = default;

bool MeanVariance::setBoundedConstraint(const Eigen::VectorXd& lower,
                                        const Eigen::VectorXd& upper) {
  lowerBounds = lower;
  upperBounds = upper;
  return true;
}

const std::vector<double>& MeanVariance::weights() const {
  return finalWeights;
}

double MeanVariance::objectiveValue() const { return finalObjective; }

bool MeanVariance::get_nlp_info(Index& n, Index& m, Index& nnz_jac_g,
                                Index& nnz_h_lag, IndexStyleEnum& index_style) {
  n = assetCount;
  m = 1;
  nnz_jac_g = assetCount;
  // The constructor made sure it fits.
  nnz_h_lag = static_cast<Index>(hessianEntries(assetCount));
  index_style = C_STYLE;
  return true;
}

bool MeanVariance::get_bounds_info(Index /*n*/, Number* x_l, Number* x_u,
                                   Index /*m*/, Number* g_l, Number* g_u) {
  // Never set, or too short: the solver stops instead of reading past them.
  if (lowerBounds.size() < assetCount || upperBounds.size() < assetCount) {
    return false;
  }
  std::copy_n(lowerBounds.data(), assetCount, x_l);
  std::copy_n(upperBounds.data(), assetCount, x_u);
  g_l[0] = 1.0;
  g_u[0] = 1.0;
  return true;
}

bool MeanVariance::get_starting_point(Index /*n*/, bool /*init_x*/, Number* x,
                                      bool init_z, Number* /*z_L*/,
                                      Number* /*z_U*/, Index /*m*/,
                                      bool init_lambda, Number* /*lambda*/) {
  if (init_z || init_lambda) return false;
  if (assetCount > 0) {
    const double equal = 1.0 / static_cast<double>(assetCount);
    std::fill_n(x, assetCount, equal);
  }
  return true;
}

bool MeanVariance::eval_f(Index /*n*/, const Number* x, bool /*new_x*/,
                          Number& obj_value) {
  lastX = Eigen::Map<const Eigen::VectorXd>(x, assetCount);
  // lastGradient holds Σx first, then becomes λΣx − μ: no temporary.
  lastGradient.noalias() = sigma * lastX;
  const double q = lastX.dot(lastGradient);
  obj_value = (riskAversion * 0.5) * q - mu.dot(lastX);
  lastGradient = riskAversion * lastGradient - mu;
  cacheStale = false;
  return true;
}

bool MeanVariance::eval_grad_f(Index /*n*/, const Number* x, bool new_x,
                               Number* grad_f) {
  // new_x false promises the point of the solver's previous callback; the
  // cache holds it only if no other callback has seen a new point since.
  if (new_x || cacheStale) {
    lastX = Eigen::Map<const Eigen::VectorXd>(x, assetCount);
    lastGradient.noalias() = sigma * lastX;
    lastGradient = riskAversion * lastGradient - mu;
    cacheStale = false;
  }
  std::copy_n(lastGradient.data(), assetCount, grad_f);
  return true;
}

bool MeanVariance::eval_g(Index /*n*/, const Number* x, bool new_x, Index /*m*/,
                          Number* g) {
  if (new_x) cacheStale = true;
  g[0] = 0.0;
  for (Index i = 0; i < assetCount; ++i) g[0] += x[i];
  return true;
}

bool MeanVariance::eval_jac_g(Index /*n*/, const Number* /*x*/, bool new_x,
                              Index /*m*/, Index /*nele_jac*/, Index* iRow,
                              Index* jCol, Number* values) {
  if (new_x) cacheStale = true;
  if (values == nullptr) {
    std::fill_n(iRow, assetCount, 0);
    std::iota(jCol, jCol + assetCount, 0);
  } else {
    std::fill_n(values, assetCount, 1.0);
  }
  return true;
}

bool MeanVariance::eval_h(Index /*n*/, const Number* /*x*/, bool new_x,
                          Number obj_factor, Index /*m*/,
                          const Number* /*lambda*/, bool /*new_lambda*/,
                          Index /*nele_hess*/, Index* iRow, Index* jCol,
                          Number* values) {
  if (new_x) cacheStale = true;
  if (values == nullptr) {
    writeHessianStructure(assetCount, iRow, jCol);
  } else {
    writeHessianValuesForThisCpu(sigma.data(), assetCount,
                                 obj_factor * riskAversion, values);
  }
  return true;
}

void MeanVariance::finalize_solution(
    Ipopt::SolverReturn /*status*/, Index /*n*/, const Number* x,
    const Number* /*z_L*/, const Number* /*z_U*/, Index /*m*/,
    const Number* /*g*/, const Number* /*lambda*/, Number obj_value,
    const Ipopt::IpoptData* /*ip_data*/,
    Ipopt::IpoptCalculatedQuantities* /*ip_cq*/) {
  std::copy_n(x, assetCount, finalWeights.begin());
  finalObjective = obj_value;
}

}  // namespace kelvra
