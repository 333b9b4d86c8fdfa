#include "photos/people/clustering.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTOR_PEOPLE_X86 1
#endif

namespace vantor::photos {

namespace {

constexpr size_t kDim = kFaceDescriptorSize;

// Descriptors as 16-bit integers (value × 400), 64-byte aligned rows.
struct QuantisedRows {
  explicit QuantisedRows(size_t n) : count(n), data(new (std::align_val_t(64)) int16_t[std::max<size_t>(1, n) * kDim]) {}
  ~QuantisedRows() { ::operator delete[](data, std::align_val_t(64)); }
  QuantisedRows(const QuantisedRows&) = delete;
  QuantisedRows& operator=(const QuantisedRows&) = delete;
  const int16_t* row(size_t i) const { return data + i * kDim; }
  int16_t* row(size_t i) { return data + i * kDim; }
  size_t count;
  int16_t* data;
};

// Squared integer distances of row `a` to rows [from, to) of `rows`, with
// an early stop: a pair whose first half already reaches `stop` answers a
// value ≥ stop without finishing.
using RowFn = void (*)(const int16_t* a, const QuantisedRows& rows, size_t from, size_t to, int32_t stop, int32_t* out);

void rowScalar(const int16_t* a, const QuantisedRows& rows, size_t from, size_t to, int32_t stop, int32_t* out) {
  for (size_t j = from; j < to; ++j) {
    const int16_t* b = rows.row(j);
    int32_t s = 0;
    for (size_t k = 0; k < kDim / 2; ++k) {
      const int32_t x = int32_t(a[k]) - b[k];
      s += x * x;
    }
    if (s < stop)
      for (size_t k = kDim / 2; k < kDim; ++k) {
        const int32_t x = int32_t(a[k]) - b[k];
        s += x * x;
      }
    out[j - from] = s;
  }
}

#ifdef VANTOR_PEOPLE_X86
__attribute__((target("avx2"))) inline int32_t sum8(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return _mm_cvtsi128_si32(x);
}

__attribute__((target("avx2"))) void rowAvx2(const int16_t* a, const QuantisedRows& rows, size_t from, size_t to,
                                              int32_t stop, int32_t* out) {
  __m256i av[8];
  for (int k = 0; k < 8; ++k) av[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(a + 16 * k));
  for (size_t j = from; j < to; ++j) {
    const __m256i* b = reinterpret_cast<const __m256i*>(rows.row(j));
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
      const __m256i diff = _mm256_sub_epi16(av[k], _mm256_load_si256(b + k));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(diff, diff));
    }
    int32_t s = sum8(acc);
    if (s < stop) {
      acc = _mm256_setzero_si256();
      for (int k = 4; k < 8; ++k) {
        const __m256i diff = _mm256_sub_epi16(av[k], _mm256_load_si256(b + k));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(diff, diff));
      }
      s += sum8(acc);
    }
    out[j - from] = s;
  }
}

__attribute__((target("avx512f,avx512bw"))) void rowAvx512(const int16_t* a, const QuantisedRows& rows, size_t from,
                                                             size_t to, int32_t stop, int32_t* out) {
  __m512i av[4];
  for (int k = 0; k < 4; ++k) av[k] = _mm512_load_si512(a + 32 * k);
  for (size_t j = from; j < to; ++j) {
    const int16_t* b = rows.row(j);
    __m512i d0 = _mm512_sub_epi16(av[0], _mm512_load_si512(b));
    __m512i d1 = _mm512_sub_epi16(av[1], _mm512_load_si512(b + 32));
    __m512i acc = _mm512_add_epi32(_mm512_madd_epi16(d0, d0), _mm512_madd_epi16(d1, d1));
    int32_t s = _mm512_reduce_add_epi32(acc);
    if (s < stop) {
      d0 = _mm512_sub_epi16(av[2], _mm512_load_si512(b + 64));
      d1 = _mm512_sub_epi16(av[3], _mm512_load_si512(b + 96));
      s += _mm512_reduce_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(d0, d0), _mm512_madd_epi16(d1, d1)));
    }
    out[j - from] = s;
  }
}
#endif

RowFn rowFunction() {
#ifdef VANTOR_PEOPLE_X86
  if (__builtin_cpu_supports("avx512bw")) return rowAvx512;
  if (__builtin_cpu_supports("avx2")) return rowAvx2;
#endif
  return rowScalar;
}

// The pairs of rows [i0, i1) with every later row.
void pairsOfRows(const std::vector<const Descriptor*>& faces, const QuantisedRows& rows, size_t i0, size_t i1,
                 double limit, int32_t sureAbove, RowFn fn, std::vector<FacePair>& out) {
  const size_t n = rows.count;
  std::vector<int32_t> s(n);
  for (size_t i = i0; i < i1; ++i) {
    if (i + 1 >= n) break;
    fn(rows.row(i), rows, i + 1, n, sureAbove, s.data());
    for (size_t j = i + 1; j < n; ++j) {
      const int32_t v = s[j - i - 1];
      if (v >= sureAbove) continue;
      const double d = faceDistance(*faces[i], *faces[j]);
      if (d < limit) out.push_back(FacePair{d, uint32_t(i), uint32_t(j)});
    }
  }
}

}  // namespace

double faceDistance(const Descriptor& a, const Descriptor& b) {
  double sum = 0;
  for (size_t k = 0; k < kDim; ++k) {
    const double x = double(a[k]) - double(b[k]);
    sum += x * x;
  }
  return std::sqrt(sum);
}

std::vector<FacePair> closePairs(const std::vector<const Descriptor*>& faces, double limit, unsigned threads) {
  const size_t n = faces.size();
  QuantisedRows rows(n);
  // Stored descriptors are exact multiples of 1/400 and the integer distance
  // differs from the reference one by rounding only; anything else (a fresh
  // descriptor never stored, or one beyond the stored range) is measured
  // pair by pair with the reference formula.
  bool exact = true;
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < kDim; ++k) {
      const float v = (*faces[i])[k];
      const int q = quantizeDescriptorValue(v);
      rows.row(i)[k] = int16_t(q);
      if (float(q) / kFaceDescriptorScale != v) exact = false;
    }
  // Pairs surely beyond the limit (with a margin for the rounding of the
  // reference sum, in steps of 1/400) are dropped; the others are measured
  // with the reference formula, which decides.
  const double t = limit * kFaceDescriptorScale;
  constexpr double margin = 0.05;
  const int32_t sureAbove = exact ? int32_t(std::ceil((t + margin) * (t + margin))) : INT32_MAX;
  const RowFn fn = rowFunction();

  // Blocks of rows, handed out to the threads; joined in block order, so
  // the pairs come out i-major whatever the thread count.
  constexpr size_t kBlock = 64;
  const size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<std::vector<FacePair>> found(blocks);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t b = next++; b < blocks; b = next++)
      pairsOfRows(faces, rows, b * kBlock, std::min(n, (b + 1) * kBlock), limit, sureAbove, fn, found[b]);
  };
  const unsigned extra = std::min<size_t>(threads > 0 ? threads - 1 : 0, blocks > 1 ? blocks - 1 : 0);
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < extra; ++k) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();

  std::vector<FacePair> pairs;
  size_t total = 0;
  for (const auto& f : found) total += f.size();
  pairs.reserve(total);
  for (auto& f : found) pairs.insert(pairs.end(), f.begin(), f.end());
  std::stable_sort(pairs.begin(), pairs.end(), [](const FacePair& x, const FacePair& y) { return x.d < y.d; });
  return pairs;
}

namespace {

constexpr int kNone = -1;

// Union-find with path halving over the unlabelled faces; cluster sums are
// kept only for clusters of more than one face.
class Clusters {
 public:
  Clusters(const std::vector<const Descriptor*>& faces) : m_faces(faces), m_parent(faces.size()), m_count(faces.size(), 1), m_slot(faces.size(), kNone) {
    for (size_t i = 0; i < faces.size(); ++i) m_parent[i] = uint32_t(i);
  }

  uint32_t find(uint32_t x) {
    while (m_parent[x] != x) {
      m_parent[x] = m_parent[m_parent[x]];
      x = m_parent[x];
    }
    return x;
  }

  // Joins the cluster of `b` under the one of `a` unless the 0.42 rule
  // keeps them apart.
  void join(uint32_t a, uint32_t b) {
    const uint32_t ra = find(a);
    const uint32_t rb = find(b);
    if (ra == rb) return;
    if ((m_count[ra] > 1 || m_count[rb] > 1) && meanDistance(ra, rb) >= kClusterMeanGap) return;
    m_parent[rb] = ra;
    double* sum = sums(ra);
    if (m_slot[rb] != kNone) {
      const double* other = &m_sums[size_t(m_slot[rb]) * kDim];
      for (size_t k = 0; k < kDim; ++k) sum[k] += other[k];
    } else {
      const Descriptor& d = *m_faces[rb];
      for (size_t k = 0; k < kDim; ++k) sum[k] += double(d[k]);
    }
    m_count[ra] += m_count[rb];
  }

 private:
  double* sums(uint32_t root) {
    if (m_slot[root] == kNone) {
      m_slot[root] = int(m_sums.size() / kDim);
      const Descriptor& d = *m_faces[root];
      for (size_t k = 0; k < kDim; ++k) m_sums.push_back(double(d[k]));
    }
    return &m_sums[size_t(m_slot[root]) * kDim];
  }

  double meanAt(uint32_t root, size_t k) const {
    if (m_slot[root] == kNone) return double((*m_faces[root])[k]);
    return m_sums[size_t(m_slot[root]) * kDim + k] / double(m_count[root]);
  }

  double meanDistance(uint32_t a, uint32_t b) const {
    double sum = 0;
    for (size_t k = 0; k < kDim; ++k) {
      const double x = meanAt(a, k) - meanAt(b, k);
      sum += x * x;
    }
    return std::sqrt(sum);
  }

  const std::vector<const Descriptor*>& m_faces;
  std::vector<uint32_t> m_parent;
  std::vector<uint32_t> m_count;
  std::vector<int> m_slot;
  std::vector<double> m_sums;
};

}  // namespace

ClusterOutput clusterFaces(const ClusterInput& input, const ClusterOptions& options) {
  // 1. The faces taking part, their labels as person numbers.
  std::vector<const ClusterFace*> faces;
  std::vector<const Descriptor*> descriptors;
  std::vector<std::string> persons;
  std::unordered_map<std::string, int> personIndex;
  auto personOf = [&](const std::string& id) {
    auto [it, added] = personIndex.emplace(id, int(persons.size()));
    if (added) persons.push_back(id);
    return it->second;
  };
  std::vector<int> label;
  for (const ClusterFace& f : input.faces) {
    auto l = input.labels.find(f.key);
    if (l != input.labels.end() && l->second == "-") continue;
    faces.push_back(&f);
    descriptors.push_back(&f.d);
    label.push_back(l != input.labels.end() ? personOf(l->second) : kNone);
  }
  const size_t n = faces.size();
  const std::vector<bool> confirmed = [&] {
    std::vector<bool> c(n);
    for (size_t k = 0; k < n; ++k) c[k] = label[k] != kNone;
    return c;
  }();

  // Rejections per face, as person numbers (persons only met in rejections
  // cannot matter: nothing is ever labelled with them).
  std::unordered_map<std::string, uint32_t> faceIndex;
  faceIndex.reserve(n);
  for (size_t k = 0; k < n; ++k) faceIndex.emplace(faces[k]->key, uint32_t(k));
  std::vector<std::vector<int>> rejected(n);
  for (const std::string& r : input.rejected) {
    const size_t bar = r.rfind('|');
    if (bar == std::string::npos) continue;
    auto f = faceIndex.find(r.substr(0, bar));
    auto p = personIndex.find(r.substr(bar + 1));
    if (f != faceIndex.end() && p != personIndex.end()) rejected[f->second].push_back(p->second);
  }
  auto isRejected = [&](uint32_t face, int person) {
    const auto& r = rejected[face];
    return std::find(r.begin(), r.end(), person) != r.end();
  };

  // 2. Pairs.
  const std::vector<FacePair> pairs = closePairs(descriptors, kPairDistance, std::max(1u, options.threads));

  // 3. Propagation from the faces labelled in the input.
  for (const FacePair& p : pairs) {
    if (p.d >= kJoinDistance) break;
    const uint32_t ends[2][2] = {{p.i, p.j}, {p.j, p.i}};
    for (const auto& [e, s] : ends)
      if (label[e] == kNone && confirmed[s] && !isRejected(e, label[s])) label[e] = label[s];
  }

  // 4. Agglomeration of the rest.
  Clusters clusters(descriptors);
  for (const FacePair& p : pairs) {
    if (p.d >= kJoinDistance) break;
    if (label[p.i] != kNone || label[p.j] != kNone) continue;
    clusters.join(p.i, p.j);
  }

  // 5. Groups in the order of their first face.
  ClusterOutput out;
  std::vector<uint32_t> groupOf(n);
  std::unordered_map<int64_t, uint32_t> groupByKey;  // person number, or -1 - cluster root
  for (size_t k = 0; k < n; ++k) {
    const int64_t key = label[k] != kNone ? int64_t(label[k]) : -1 - int64_t(clusters.find(uint32_t(k)));
    auto [it, added] = groupByKey.emplace(key, uint32_t(out.groups.size()));
    if (added) {
      ClusterGroup g;
      g.named = label[k] != kNone;
      g.id = g.named ? persons[size_t(label[k])] : std::string();
      out.groups.push_back(std::move(g));
    }
    groupOf[k] = it->second;
    out.groups[it->second].faces.push_back(faces[k]->key);
  }
  for (ClusterGroup& g : out.groups)
    if (!g.named) g.id = "c:" + *std::min_element(g.faces.begin(), g.faces.end());

  // 6. Suggestions: the closest pair between an automatic group and a
  // person decides; a rejection by any face of the group blocks the pair.
  std::vector<std::vector<int>> groupRejected(out.groups.size());
  for (size_t k = 0; k < n; ++k)
    for (int person : rejected[k]) groupRejected[groupOf[k]].push_back(person);
  std::unordered_set<int64_t> met;  // group × persons + person
  const int64_t personCount = int64_t(persons.size());
  for (const FacePair& p : pairs) {
    if (groupOf[p.i] == groupOf[p.j]) continue;
    const uint32_t ends[2][2] = {{p.i, p.j}, {p.j, p.i}};
    for (const auto& [e, s] : ends) {
      if (label[e] != kNone || label[s] == kNone) continue;
      const int person = label[s];
      if (!met.insert(int64_t(groupOf[e]) * personCount + person).second) continue;
      const auto& blocked = groupRejected[groupOf[e]];
      if (std::find(blocked.begin(), blocked.end(), person) != blocked.end()) continue;
      out.suggestions.push_back(
          ClusterSuggestion{out.groups[groupOf[e]].id, persons[size_t(person)], faces[e]->key, faces[s]->key, p.d});
    }
  }
  std::stable_sort(out.suggestions.begin(), out.suggestions.end(),
                   [](const ClusterSuggestion& a, const ClusterSuggestion& b) { return a.dist < b.dist; });
  return out;
}

}  // namespace vantor::photos
