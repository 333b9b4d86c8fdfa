// Grouping faces into people: photos::clusterFaces against a plain
// implementation of the same rule that measures every pair, in the same run,
// on synthetic libraries of the given sizes. Prints the processor time of
// each on one thread and the ratio plain / ours (the wall clock too, and
// ours on four threads), and whether groups and suggestions are identical (exit 1
// when not).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "photos/people/clustering.h"

namespace {

using namespace vantor;
using namespace vantor::photos;
using Clock = std::chrono::steady_clock;

// ---- the plain implementation ----

ClusterOutput plainCluster(const ClusterInput& in) {
  // Faces whose label is "-" are dropped before anything else; for the rest, `label` holds the
  // given person name or stays empty, and indexes from here on refer to this filtered list.
  std::vector<const ClusterFace*> faces;
  std::vector<std::string> label;
  for (const ClusterFace& f : in.faces) {
    auto l = in.labels.find(f.key);
    if (l != in.labels.end() && l->second == "-") continue;
    faces.push_back(&f);
    label.push_back(l != in.labels.end() ? l->second : std::string());
  }
  const size_t n = faces.size();
  // Marks only the faces named in the input, so names copied below spread one step from a named
  // face and never onward from a face that just received one.
  std::vector<bool> confirmed(n);
  for (size_t k = 0; k < n; ++k) confirmed[k] = !label[k].empty();

  struct Pair {
    double d;
    size_t i, j;
  };
  // Every pair is measured, so time grows with n squared; pairs under 0.56 are kept for
  // suggestions, while only those under 0.46 drive naming and merging.
  std::vector<Pair> pairs;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      double sum = 0;
      for (size_t k = 0; k < kFaceDescriptorSize; ++k) {
        const double x = double(faces[i]->d[k]) - double(faces[j]->d[k]);
        sum += x * x;
      }
      const double d = std::sqrt(sum);
      if (d < 0.56) pairs.push_back({d, i, j});
    }
  // The stable sort keeps generation order (i, then j) among equal distances, so ties resolve the
  // same way on every run.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.d < b.d; });

  auto rejected = [&](size_t face, const std::string& person) {
    return in.rejected.count(faces[face]->key + "|" + person) > 0;
  };
  // Pairs come closest first, so an unnamed face takes the name of its nearest confirmed neighbour
  // under 0.46, unless it is rejected for that person; once named, later pairs leave it alone.
  for (const Pair& p : pairs) {
    if (p.d >= 0.46) break;
    for (auto [e, s] : {std::pair{p.i, p.j}, std::pair{p.j, p.i}})
      if (label[e].empty() && confirmed[s] && !rejected(e, label[s])) label[e] = label[s];
  }

  // Union-find over unnamed faces; the descriptor sums and counts are meaningful only at roots,
  // giving each group's centroid.
  std::vector<size_t> parent(n);
  std::vector<size_t> count(n, 1);
  std::vector<std::vector<double>> sum(n);
  for (size_t k = 0; k < n; ++k) {
    parent[k] = k;
    sum[k].assign(faces[k]->d.begin(), faces[k]->d.end());
  }
  // Path halving: each step points a node at its grandparent, shortening later searches.
  auto find = [&](size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  // Only unnamed pairs under 0.46 merge; two single faces merge on their own distance, but once
  // either side has several faces the two centroids must also lie under 0.42 apart.
  for (const Pair& p : pairs) {
    if (p.d >= 0.46) break;
    if (!label[p.i].empty() || !label[p.j].empty()) continue;
    const size_t a = find(p.i), b = find(p.j);
    if (a == b) continue;
    if (count[a] > 1 || count[b] > 1) {
      double s = 0;
      for (size_t k = 0; k < kFaceDescriptorSize; ++k) {
        const double x = sum[a][k] / double(count[a]) - sum[b][k] / double(count[b]);
        s += x * x;
      }
      if (std::sqrt(s) >= 0.42) continue;
    }
    // Attaching b under a means b's sum and count are folded into a and no longer read.
    parent[b] = a;
    for (size_t k = 0; k < kFaceDescriptorSize; ++k) sum[a][k] += sum[b][k];
    count[a] += count[b];
  }

  ClusterOutput out;
  std::vector<std::string> group(n);
  std::unordered_map<std::string, size_t> index;
  for (size_t k = 0; k < n; ++k) {
    // Unnamed groups get a provisional id from their root face's key, which depends on merge
    // order.
    const std::string id = label[k].empty() ? "c:" + faces[find(k)]->key : label[k];
    auto [it, added] = index.emplace(id, out.groups.size());
    if (added) out.groups.push_back(ClusterGroup{id, !label[k].empty(), {}});
    out.groups[it->second].faces.push_back(faces[k]->key);
  }
  std::unordered_map<std::string, std::string> rename;
  // Renaming to the smallest key makes the id independent of which face became root; with faces
  // "p5:0" and "p12:0" the id is "c:p12:0", since the comparison is by string.
  for (ClusterGroup& g : out.groups)
    if (!g.named) {
      const std::string id = "c:" + *std::min_element(g.faces.begin(), g.faces.end());
      rename[g.id] = id;
      g.id = id;
    }
  for (size_t k = 0; k < n; ++k)
    group[k] = label[k].empty() ? rename["c:" + faces[find(k)]->key] : label[k];

  // For pairs under 0.56 across two groups, an unnamed face's group is offered the name of a named
  // neighbour (confirmed or newly named); `met` keeps only the first, closest pair for each group
  // and name.
  std::unordered_set<std::string> met;
  for (const Pair& p : pairs) {
    if (group[p.i] == group[p.j]) continue;
    for (auto [e, s] : {std::pair{p.i, p.j}, std::pair{p.j, p.i}}) {
      if (!label[e].empty() || label[s].empty()) continue;
      if (!met.insert(group[e] + ">" + label[s]).second) continue;
      // A suggestion is dropped if any face of the group is rejected for that person, found by
      // scanning all n faces.
      bool blocked = false;
      for (size_t k = 0; k < n && !blocked; ++k)
        if (group[k] == group[e] && rejected(k, label[s])) blocked = true;
      if (!blocked) out.suggestions.push_back({group[e], label[s], faces[e]->key, faces[s]->key, p.d});
    }
  }
  std::stable_sort(out.suggestions.begin(), out.suggestions.end(),
                   [](const ClusterSuggestion& a, const ClusterSuggestion& b) { return a.dist < b.dist; });
  return out;
}

// ---- synthetic libraries ----

// People with a geometric number of photos (mean 50, at most 400), their
// descriptors around a centre with a spread of their own (same-person
// distances mostly 0.35–0.6, other people ~0.95); every 8th person has named faces, some
// faces are excluded, some rejected for a nearby person.
ClusterInput library(size_t faces, uint32_t seed) {
  // `library` is called with the size as seed, so each size yields the same faces on every run.
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // The distribution counts failures, with mean 49 at p = 1/50; adding one below gives the stated
  // mean of 50.
  std::geometric_distribution<int> size(1.0 / 50);
  ClusterInput in;
  int person = 0;
  while (in.faces.size() < faces) {
    Descriptor centre;
    for (float& v : centre) v = normal(rng) * 0.06f;
    // Some people vary more between photos (light, age, angle).
    const float spread = 0.022f + 0.012f * std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    const int count = std::min<int>(1 + size(rng), 400);
    const std::string pid = "person" + std::to_string(person);
    for (int k = 0; k < count && in.faces.size() < faces; ++k) {
      ClusterFace f;
      f.key = "p" + std::to_string(in.faces.size()) + ":0";
      for (size_t i = 0; i < kFaceDescriptorSize; ++i)
        f.d[i] = float(quantizeDescriptorValue(centre[i] + normal(rng) * spread)) / 400.0f;
      // Every 8th person gets every 6th face named; the "-" mark is written afterwards, so it
      // would win on a face meeting both rules.
      if (person % 8 == 0 && k % 6 == 0) in.labels[f.key] = pid;
      if (k % 97 == 13) in.labels[f.key] = "-";
      // The person just after a named one has every 7th face rejected for that named person.
      if (person % 8 == 1 && k % 7 == 0) in.rejected.insert(f.key + "|person" + std::to_string(person - 1));
      in.faces.push_back(std::move(f));
    }
    ++person;
  }
  return in;
}

double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Processor time of the calling thread (ms): on a loaded machine the wall
// clock measures the neighbours too.
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  // Arguments are face counts; a non-numeric one parses as 0 and gives an empty library.
  for (int k = 1; k < argc; ++k) sizes.push_back(size_t(std::strtoull(argv[k], nullptr, 10)));
  if (sizes.empty()) sizes = {20000, 100000};
  bool same = true;
  for (size_t n : sizes) {
    const ClusterInput in = library(n, uint32_t(n));
    auto t = Clock::now();
    // Thread processor time is taken only around the one-thread runs, since it would miss work
    // done on the four-thread run's other threads.
    double cpu = threadMs();
    const ClusterOutput ours = clusterFaces(in);
    const double oursMs = ms(t), oursCpu = threadMs() - cpu;
    t = Clock::now();
    const ClusterOutput ours4 = clusterFaces(in, ClusterOptions{4});
    const double ours4Ms = ms(t);
    t = Clock::now();
    cpu = threadMs();
    const ClusterOutput plain = plainCluster(in);
    const double plainMs = ms(t), plainCpu = threadMs() - cpu;
    // Groups and suggestions are compared in order, so both runs of ours must match plain exactly,
    // not just as sets.
    const bool equal = ours.groups == plain.groups && ours.suggestions == plain.suggestions &&
                       ours4.groups == plain.groups && ours4.suggestions == plain.suggestions;
    same = same && equal;
    size_t shown = 0;
    // Counts groups with more than one face.
    for (const ClusterGroup& g : ours.groups) shown += g.faces.size() > 1;
    std::printf("%zu faces: %zu groups (%zu of several faces), %zu suggestions; identical: %s\n", n,
                ours.groups.size(), shown, ours.suggestions.size(), equal ? "yes" : "NO");
    std::printf("  processor time, one thread each: plain %.0f ms, ours %.0f ms, ratio %.1f\n", plainCpu, oursCpu,
                plainCpu / oursCpu);
    std::printf("  wall clock: plain %.0f ms, ours 1 thread %.0f ms (ratio %.1f), ours 4 threads %.0f ms (ratio %.1f)\n",
                plainMs, oursMs, plainMs / oursMs, ours4Ms, plainMs / ours4Ms);
    std::fflush(stdout);
  }
  // Exits 1 if any size produced a difference.
  return same ? 0 : 1;
}
