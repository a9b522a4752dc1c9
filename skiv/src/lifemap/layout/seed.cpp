/*
 * Computes repeatable starting positions for groups of nodes from their radii and the edges
 * between them. Edges become a symmetric weight matrix, a graph search splits it into connected
 * components, and each component is laid out around its own origin using two eigenvectors of its
 * Laplacian as x and y. The components are then packed outward from the heaviest, groups without a
 * usable edge go outside them, and the whole is centred on the origin. Spirals stand in when there
 * are no usable edges or the eigenvector search fails.
 */
#include "skiv/lifemap/layout/seed.hpp"

#include <algorithm>
#include <cmath>

#include "skiv/lifemap/layout/forces.hpp"

namespace skiv::lifemap::layout {

namespace {

// Serves as the cut-off for edge weights, squared lengths, mean squares and eigenvalue estimates
// alike, so changing it shifts all of those decisions together.
constexpr float kThreshold = 0.001f;
constexpr int kPowerSteps = 220;

float dot(std::span<const float> a, std::span<const float> b) {
  float s = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) s = s + a[i] * b[i];
  return s;
}

// v = v - (v . b) b for every basis vector of v's length, in order.
void deflate(std::span<float> v, std::span<const std::vector<float>> basis) {
  // The projection is exact only for basis vectors of length 1, which is why callers normalise a
  // vector before adding it to the basis.
  for (const auto& b : basis) {
    if (b.size() != v.size()) continue;
    const float c = dot(v, b);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = v[i] - c * b[i];
  }
}

// out = matrix x v, each row summed in index order.
void multiply(std::span<const float> matrix, std::size_t n, std::span<const float> v, std::span<float> out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float* row = matrix.data() + i * n;
    float s = 0.0f;
    for (std::size_t j = 0; j < n; ++j) s = s + row[j] * v[j];
    out[i] = s;
  }
}

// Centre, then scale to unit mean square; a (near) zero vector stays zero.
void standardise(std::vector<float>& v) {
  const float k = static_cast<float>(v.size());
  float sum = 0.0f;
  for (float x : v) sum = sum + x;
  const float mean = sum / k;
  for (float& x : v) x = x - mean;
  const float ms = dot(v, v) / k;
  if (ms <= kThreshold) {
    std::fill(v.begin(), v.end(), 0.0f);
    return;
  }
  const float root = ::sqrtf(ms);
  for (float& x : v) x = x / root;
}

// Standardise; when nothing is left of the vector, use the given replacement and standardise it.
template <class Replacement>
void standardise_or_replace(std::vector<float>& v, Replacement replacement) {
  standardise(v);
  // standardise leaves either all zeros or a mean square near 1, so this test picks out the zeroed
  // case.
  const bool degenerate = std::all_of(v.begin(), v.end(), [](float x) { return std::fabs(x) <= kThreshold; });
  if (!degenerate) return;
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = replacement(static_cast<float>(i + 1) * kGoldenAngle);
  standardise(v);
}

void subtract_mean(std::span<Vec2> points) {
  float sx = 0.0f, sy = 0.0f;
  for (const auto& p : points) {
    sx = sx + p.x;
    sy = sy + p.y;
  }
  const float k = static_cast<float>(points.size());
  const float mx = sx / k;
  const float my = sy / k;
  for (auto& p : points) {
    p.x = p.x - mx;
    p.y = p.y - my;
  }
}

float length(Vec2 p) { return ::sqrtf(p.x * p.x + p.y * p.y); }

Vec2 polar(float r, float angle) { return {r * ::cosf(angle), r * ::sinf(angle)}; }

// Local positions of one weighted component (members ascending).
std::vector<Vec2> component_layout(std::span<const std::size_t> members, std::size_t group_count,
                                   std::span<const float> w, std::span<const float> radius) {
  const std::size_t k = members.size();
  std::vector<Vec2> local(k);
  if (k == 1) return local;
  if (k == 2) {
    // The pair sits on the x axis, centred on the origin, with a gap of 264 between the rims:
    // radii 40 and 60 give d = 364 and x = -182 and 182.
    const float d = (radius[members[0]] + radius[members[1]]) + 264.0f;
    local[0] = {-0.5f * d, 0.0f};
    local[1] = {0.5f * d, 0.0f};
    return local;
  }
  float radius_sum = 0.0f;
  for (std::size_t m : members) radius_sum = radius_sum + radius[m];
  const float mean_r = radius_sum / static_cast<float>(k);

  std::vector<float> lap(k * k, 0.0f);
  for (std::size_t i = 0; i < k; ++i) {
    float diag = 0.0f;
    for (std::size_t j = 0; j < k; ++j) {
      if (j == i) continue;
      // Weights are indexed by global group number, while lap uses the position within members.
      const float wij = w[members[i] * group_count + members[j]];
      if (wij > kThreshold) {
        lap[i * k + j] = -wij;
        diag = diag + wij;
      }
    }
    // The diagonal is the sum of the row's weights, so each row adds up to about 0 and the uniform
    // vector is an eigenvector with eigenvalue 0.
    lap[i * k + i] = diag;
  }
  const std::uint64_t m0 = members[0];
  std::vector<std::vector<float>> basis;
  // Putting the uniform vector in the basis keeps the search away from that trivial answer, which
  // would give every member the same coordinate.
  basis.emplace_back(k, 1.0f / ::sqrtf(static_cast<float>(k)));
  auto x = power_iteration_smallest_nontrivial(lap, k, basis, m0 * 1103515245ull + 12345ull);
  if (!x) {
    for (std::size_t i = 0; i < k; ++i) {
      const float fi = static_cast<float>(i);
      // Fallback spiral whose radius grows with the square root of the index: with mean_r = 50,
      // members 0, 1 and 4 lie at 158, 352 and 546 before centring.
      const float r = (mean_r + 108.0f) + ::sqrtf(fi) * (mean_r + 144.0f);
      local[i] = polar(r, fi * kGoldenAngle);
    }
    subtract_mean(local);
    return local;
  }
  // x must join the basis before the second search, otherwise y could settle on the same direction
  // and the members would fall on a line.
  basis.push_back(*x);
  auto y = power_iteration_smallest_nontrivial(lap, k, basis, m0 * 2147483647ull + 48271ull);
  if (!y) {
    // Without a second eigenvector, any direction independent of the uniform vector and x will do;
    // if nothing is left after deflation, the zeros are replaced by the sine pattern below.
    y = random_unit_vector(k, m0 ^ 0x9E3779B97F4A7C15ull);
    deflate(*y, basis);
    const float yy = dot(*y, *y);
    if (yy <= kThreshold) {
      std::fill(y->begin(), y->end(), 0.0f);
    } else {
      const float root = ::sqrtf(yy);
      for (float& v : *y) v = v / root;
    }
  }
  standardise_or_replace(*x, [](float a) { return ::cosf(a); });
  standardise_or_replace(*y, [](float a) { return ::sinf(a); });
  // Standardised coordinates have a mean square of 1, so scale is the typical spread per axis: k =
  // 4 and mean_r = 42 give 2 * 150 * 2.1 = 630.
  const float scale = (::sqrtf(static_cast<float>(k)) * (mean_r + 108.0f)) * 2.1f;
  for (std::size_t i = 0; i < k; ++i) {
    // Larger members are pushed further out: one of average radius gets 1.55, one four times as
    // large 2.1. This uneven stretch moves the centre, hence the subtraction afterwards.
    const float f = ::sqrtf(radius[members[i]] / std::fmax(mean_r, 1.0f)) * 0.55f + 1.0f;
    local[i] = {((*x)[i] * scale) * f, ((*y)[i] * scale) * f};
  }
  subtract_mean(local);
  return local;
}

}  // namespace

std::vector<float> random_unit_vector(std::size_t n, std::uint64_t seed) {
  std::vector<float> v(n);
  // The sequence depends on n and seed alone, so the same input yields the same layout. Scaling to
  // length 1 is left to the callers.
  std::uint64_t x = seed * 6364136223846793005ull + 1ull;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 2862933555777941757ull + 3037000493ull;
    const float unit = static_cast<float>(static_cast<std::uint32_t>(x >> 33)) * 0x1p-32f;
    v[i] = 2.0f * unit - 1.0f;
  }
  return v;
}

std::optional<std::vector<float>> power_iteration_smallest_nontrivial(std::span<const float> matrix, std::size_t n,
                                                                      std::span<const std::vector<float>> basis,
                                                                      std::uint64_t seed) {
  if (n == 0) return std::nullopt;
  // Entries missing at the end of a short matrix count as 0.
  std::vector<float> padded;
  if (matrix.size() < n * n) {
    padded.assign(n * n, 0.0f);
    std::copy(matrix.begin(), matrix.end(), padded.begin());
    matrix = padded;
  }
  float w_max = 0.0f;
  for (std::size_t i = 0; i < n; ++i) w_max = std::fmax(w_max, matrix[i * n + i]);
  if (w_max <= kThreshold) return std::nullopt;
  std::vector<float> v = random_unit_vector(n, seed);
  deflate(v, basis);
  const float vv = dot(v, v);
  if (vv <= kThreshold) return std::nullopt;
  const float vroot = ::sqrtf(vv);
  for (float& x : v) x = x / vroot;
  // A Laplacian's eigenvalues are at most twice its largest diagonal entry, so step times
  // eigenvalue stays within 0.9. Each step multiplies a component by 1 - step * eigenvalue,
  // between 0.1 and 1, and the smallest eigenvalues fade least.
  const float step = 0.45f / std::fmax(w_max, 1.0f);
  std::vector<float> lv(n), next(n);
  for (int it = 0; it < kPowerSteps; ++it) {
    multiply(matrix, n, v, lv);
    for (std::size_t i = 0; i < n; ++i) next[i] = v[i] - step * lv[i];
    // Repeated every step because rounding brings back traces of the basis vectors, which would
    // otherwise grow relative to the rest.
    deflate(next, basis);
    const float nn = dot(next, next);
    if (nn <= kThreshold) return std::nullopt;
    const float root = ::sqrtf(nn);
    for (float& x : next) x = x / root;
    float change_sq = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const float d = next[i] - v[i];
      change_sq = change_sq + d * d;
    }
    v.swap(next);
    if (::sqrtf(change_sq) <= 0.0001f) break;
  }
  multiply(matrix, n, v, lv);
  // With v of length 1 this estimates its eigenvalue. A value near 0 means linked entries hardly
  // differ, so v is rejected as a coordinate axis.
  const float rq = dot(v, lv);
  if (std::fmax(rq, 0.0f) <= kThreshold) return std::nullopt;
  return v;
}

std::vector<Vec2> seed_group_positions(std::size_t group_count, std::span<const float> radii,
                                       std::span<const VisibleEdge> group_edges) {
  const std::size_t g_count = group_count;
  // A radius missing at the end counts as the minimum group radius.
  std::vector<float> padded;
  std::span<const float> group_radius = radii;
  if (radii.size() < g_count) {
    padded.assign(g_count, 0.001f);
    std::copy(radii.begin(), radii.end(), padded.begin());
    group_radius = padded;
  }
  std::vector<Vec2> pos(g_count);
  auto spiral = [&] {
    for (std::size_t i = 0; i < g_count; ++i) {
      const float fi = static_cast<float>(i);
      // Radii run 120, 218, 316 for groups 0, 1 and 4.
      pos[i] = polar(::sqrtf(fi) * 98.0f + 120.0f, fi * kGoldenAngle);
    }
    return pos;
  };
  if (group_edges.empty()) return spiral();

  std::vector<float> w(g_count * g_count, 0.0f);
  std::vector<float> degree(g_count, 0.0f);
  for (const auto& e : group_edges) {
    const std::size_t s = e.source, t = e.target;
    if (s >= g_count || t >= g_count || s == t) continue;
    // fmax drops a NaN stiffness in favour of 0, so such an edge is skipped below.
    const float wt = std::fmax(std::fmax(forces::edge_stiffness(e), 0.0f) * 0.024f, 0.0f);
    if (!(wt > kThreshold)) continue;
    // Parallel edges add up, and both directions are written to keep the matrix symmetric, as the
    // Laplacian and the search below require.
    w[s * g_count + t] = w[s * g_count + t] + wt;
    w[t * g_count + s] = w[t * g_count + s] + wt;
    degree[s] = degree[s] + wt;
    degree[t] = degree[t] + wt;
  }

  struct Component {
    std::vector<std::size_t> members;
    float total = 0.0f;
  };
  std::vector<Component> components;
  std::vector<bool> visited(g_count, false);
  std::vector<std::size_t> stack;
  for (std::size_t g = 0; g < g_count; ++g) {
    if (visited[g] || !(degree[g] > kThreshold)) continue;
    visited[g] = true;
    stack.assign(1, g);
    Component c;
    while (!stack.empty()) {
      const std::size_t u = stack.back();
      stack.pop_back();
      c.members.push_back(u);
      for (std::size_t v = 0; v < g_count; ++v) {
        if (!visited[v] && w[u * g_count + v] > kThreshold) {
          // Marked when pushed, not when popped, so a group reachable from several neighbours
          // enters the stack once.
          visited[v] = true;
          stack.push_back(v);
        }
      }
    }
    // component_layout takes its seeds from members[0], so sorting makes the result independent of
    // the search order.
    std::sort(c.members.begin(), c.members.end());
    for (std::size_t m : c.members) c.total = c.total + degree[m];
    components.push_back(std::move(c));
  }
  std::sort(components.begin(), components.end(), [](const Component& a, const Component& b) {
    if (a.total != b.total) return a.total > b.total;
    if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
    // Components share no members, so the smallest index settles every remaining tie and the order
    // is repeatable.
    return a.members[0] < b.members[0];
  });
  // Returning here also keeps a group count of 0 away from the division below.
  if (components.empty()) return spiral();

  float radius_sum = 0.0f;
  for (std::size_t g = 0; g < g_count; ++g) radius_sum = radius_sum + group_radius[g];
  const float avg_r = radius_sum / static_cast<float>(g_count);
  float packed = 0.0f;
  for (std::size_t c = 0; c < components.size(); ++c) {
    const auto& members = components[c].members;
    const std::vector<Vec2> local = component_layout(members, g_count, w, group_radius);
    float extent = 1.0f;
    for (std::size_t i = 0; i < members.size(); ++i)
      extent = std::fmax(extent, group_radius[members[i]] + length(local[i]));
    Vec2 offset{};
    if (c > 0) {
      const float fc = static_cast<float>(c);
      // Everything placed so far lies within packed of the origin, so adding extent and 480 keeps
      // the new component clear of it. With avg_r = 12, packed = 700, extent = 200 and c = 1, ring
      // is 300 + 900 + 480 = 1680, and packed becomes 1880.
      const float ring = (avg_r + 288.0f) * ::sqrtf(fc) + ((packed + extent) + 480.0f);
      offset = polar(ring, fc * kGoldenAngle);
    }
    for (std::size_t i = 0; i < members.size(); ++i)
      pos[members[i]] = {offset.x + local[i].x, offset.y + local[i].y};
    packed = std::fmax(packed, extent + length(offset));
  }
  std::size_t j = 0;
  for (std::size_t g = 0; g < g_count; ++g) {
    // This is the complement of the test that starts a component, so each group is placed exactly
    // once; j counts the unconnected ones alone.
    if (degree[g] > kThreshold) continue;
    const float fj = static_cast<float>(j);
    const float r =
        (((avg_r * 2.8f + packed) + 720.0f) + (avg_r + 300.0f) * ::sqrtf(fj)) + group_radius[g];
    pos[g] = polar(r, fj * kGoldenAngle + 1.5707964f);
    ++j;
  }
  subtract_mean(pos);
  return pos;
}

}  // namespace skiv::lifemap::layout
