/*
 * Exercises clusterFaces rule by rule on hand-built descriptors whose distances come in steps of
 * 1/400, and checks closePairs against a plain all-pairs search on random data. Groups and
 * suggestions are flattened into short strings, so each case states its expected output in one
 * line: "id=faces", with "!" after a named id, and "group>person face~personFace".
 */
#include "photos/people/clustering.h"

#include <gtest/gtest.h>

#include <random>

namespace vantor::photos {
namespace {

// `base` moved by q steps of 1/400 along four axes from `first`: exact
// stored values, 2q/400 away from `base`.
Descriptor four(int first, int q, Descriptor base = Descriptor{}) {
  // Four axes each move by q/400, so the distance from `base` is sqrt(4·(q/400)²) = 2q/400; for
  // example, q = 90 gives 0.45 and q = 94 gives 0.47.
  for (int k = 0; k < 4; ++k) base[size_t(first + k)] += float(q) / 400.0f;
  return base;
}

struct Face {
  std::string key;
  Descriptor d;
  std::string label;  // "" none
};

// Only a non-empty label enters the map, so a face with "" stays unlabelled.
ClusterInput input(const std::vector<Face>& faces, std::vector<std::string> rejected = {}) {
  ClusterInput in;
  for (const Face& f : faces) {
    in.faces.push_back(ClusterFace{f.key, f.d});
    if (!f.label.empty()) in.labels[f.key] = f.label;
  }
  in.rejected.insert(rejected.begin(), rejected.end());
  return in;
}

// "id:face,face" per group, in order.
std::vector<std::string> groups(const ClusterOutput& out) {
  std::vector<std::string> v;
  for (const ClusterGroup& g : out.groups) {
    // A named group gets "!" after its id, as in "A!=a:0,y:0"; its faces are comma-joined in
    // output order.
    std::string s = g.id + (g.named ? "!" : "") + "=";
    for (size_t k = 0; k < g.faces.size(); ++k) s += (k ? "," : "") + g.faces[k];
    v.push_back(s);
  }
  return v;
}

std::vector<std::string> suggestions(const ClusterOutput& out) {
  std::vector<std::string> v;
  // One line per suggestion, for example "c:y:0>A y:0~x:0" for group c:y:0 suggested as A through
  // faces y:0 and x:0.
  for (const ClusterSuggestion& s : out.suggestions) v.push_back(s.group + ">" + s.person + " " + s.face + "~" + s.personFace);
  return v;
}

TEST(Clustering, RulesOnSmallFixtures) {
  const Descriptor o{};
  struct Case {
    const char* name;
    std::vector<Face> faces;
    std::vector<std::string> rejected;
    std::vector<std::string> groups;
    std::vector<std::string> suggestions;
  };
  // Worked example for the lending case: x is 0.40 from a:0 (q = 80) and 0.30 from b:0 (q = 60).
  // The B pair comes first in distance order, so x takes B, and the later A pair finds x already
  // labelled. In the propagation case, y is 0.40 from x and 0.50 from a, so only the pair through
  // x reaches it.
  const std::vector<Case> cases = {
      {"two faces at 0.45 form a group",
       {{"b:0", o, ""}, {"a:0", four(0, 90), ""}},
       {},
       {"c:a:0=b:0,a:0"},
       {}},
      {"two faces at 0.47 stay apart and are not suggested",
       {{"b:0", o, ""}, {"a:0", four(0, 94), ""}},
       {},
       {"c:b:0=b:0", "c:a:0=a:0"},
       {}},
      {"the closest confirmed face lends its label",
       {{"a:0", four(0, 80), "A"}, {"b:0", four(4, 60), "B"}, {"x:0", o, ""}},
       {},
       {"A!=a:0", "B!=b:0,x:0"},
       {}},
      {"a released face is not labelled again, nor its group suggested",
       {{"a:0", o, "A"}, {"x:0", four(0, 50), ""}, {"y:0", four(0, 60), ""}},
       {"x:0|A"},
       // y joins A; x is left alone (its pair with y is under 0.46 but y is labelled).
       {"A!=a:0,y:0", "c:x:0=x:0"},
       {}},
      {"a face labelled by propagation lends nothing, yet is suggested",
       {{"a:0", o, "A"}, {"x:0", four(0, 60), ""}, {"y:0", four(0, 60, four(4, 80)), ""}},
       {},
       {"A!=a:0,x:0", "c:y:0=y:0"},
       {"c:y:0>A y:0~x:0"}},
      {"an excluded face takes no part",
       {{"a:0", o, "-"}, {"b:0", four(0, 10), ""}, {"c:0", four(0, 20), ""}},
       {},
       {"c:b:0=b:0,c:0"},
       {}},
      {"a rejection by one face blocks its group's suggestion",
       {{"p:0", o, "A"}, {"g:0", four(0, 100), ""}, {"g:1", four(0, 100, four(4, 20)), ""}},
       {"g:1|A"},
       {"A!=p:0", "c:g:0=g:0,g:1"},
       {}},
      {"without the rejection the same group is suggested",
       {{"p:0", o, "A"}, {"g:0", four(0, 100), ""}, {"g:1", four(0, 100, four(4, 20)), ""}},
       {},
       {"A!=p:0", "c:g:0=g:0,g:1"},
       {"c:g:0>A g:0~p:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClusterOutput out = clusterFaces(input(c.faces, c.rejected));
    EXPECT_EQ(groups(out), c.groups);
    EXPECT_EQ(suggestions(out), c.suggestions);
  }
}

// Pairs in order are p1–p2 at 0, then p1–p3 and p2–p3 at 0.20, so the cluster already holds three
// faces when p3–p4 arrives at 0.45. p4 is sqrt(0.2² + 0.45²) ≈ 0.49 from p1 and p2, over 0.46, so
// no other pair can join it.
TEST(Clustering, ClusterMeansFarApartKeepAFourthFaceOut) {
  // Three faces near the origin; the fourth is 0.45 from the third but its
  // distance to the three's mean is 0.47.
  const Descriptor a3 = four(0, 40);
  const std::vector<Face> faces = {
      {"p1:0", Descriptor{}, ""}, {"p2:0", Descriptor{}, ""}, {"p3:0", a3, ""}, {"p4:0", four(4, 90, a3), ""}};
  const ClusterOutput out = clusterFaces(input(faces));
  EXPECT_EQ(groups(out), (std::vector<std::string>{"c:p1:0=p1:0,p2:0,p3:0", "c:p4:0=p4:0"}));
  // Two single faces join whatever their distance below 0.46.
  const ClusterOutput pair = clusterFaces(input({faces[2], faces[3]}));
  EXPECT_EQ(groups(pair), (std::vector<std::string>{"c:p3:0=p3:0,p4:0"}));
}

// g:1 is sqrt(0.5² + 0.025²) ≈ 0.5006 from a:0 and g:0 is 0.54 from it, while g:0 and g:1 are
// 0.064 apart and join. h:0 is 0.48 from b:0 and h:1 is 0.49 from it. Only the closest face per
// group and person is suggested, and the two results are sorted by distance.
TEST(Clustering, SuggestionsAreTheClosestPairPerGroupAndPersonSortedByDistance) {
  const Descriptor o{};
  // Group g (two faces) near person A at 0.50 and 0.54; group h near B at 0.48.
  const std::vector<Face> faces = {
      {"a:0", o, "A"},
      {"g:0", four(0, 108), ""},
      {"g:1", four(0, 100, four(4, 10)), ""},
      {"b:0", four(8, 120), "B"},
      {"h:0", four(8, 120, four(12, 96)), ""},
      {"h:1", four(8, 120, four(12, 98)), ""},
  };
  const ClusterOutput out = clusterFaces(input(faces));
  EXPECT_EQ(suggestions(out), (std::vector<std::string>{"c:h:0>B h:0~b:0", "c:g:0>A g:1~a:0"}));
  ASSERT_EQ(out.suggestions.size(), 2u);
  EXPECT_NEAR(out.suggestions[0].dist, 0.48, 1e-6);
  EXPECT_LT(out.suggestions[0].dist, out.suggestions[1].dist);
}

// Every pair, measured with the reference formula.
std::vector<FacePair> allPairs(const std::vector<const Descriptor*>& faces, double limit) {
  std::vector<FacePair> out;
  for (uint32_t i = 0; i < faces.size(); ++i)
    for (uint32_t j = i + 1; j < faces.size(); ++j) {
      const double d = faceDistance(*faces[i], *faces[j]);
      if (d < limit) out.push_back({d, i, j});
    }
  std::stable_sort(out.begin(), out.end(), [](const FacePair& a, const FacePair& b) { return a.d < b.d; });
  return out;
}

// 12 centres × 25 faces give 300 faces. The stored pass rounds every value to a multiple of 1/400,
// and the raw pass does not, so both the integer prefilter and the pair-by-pair path of closePairs
// are compared, each with one and with three threads.
TEST(Clustering, PairSearchMatchesComparingEveryPair) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  // People as random centres, faces around them; stored (quantised) values
  // and raw ones (not multiples of 1/400, some beyond the stored range).
  for (bool stored : {true, false}) {
    std::vector<Descriptor> data;
    for (int person = 0; person < 12; ++person) {
      Descriptor centre;
      for (float& v : centre) v = noise(rng) * 0.09f;
      for (int face = 0; face < 25; ++face) {
        Descriptor d = centre;
        for (float& v : d) {
          v += noise(rng) * 0.03f;
          if (stored) v = float(quantizeDescriptorValue(v)) / 400.0f;
        }
        data.push_back(d);
      }
    }
    std::vector<const Descriptor*> faces;
    for (const Descriptor& d : data) faces.push_back(&d);
    const std::vector<FacePair> want = allPairs(faces, kPairDistance);
    // Guards that the data is dense enough, with over 500 pairs under 0.56, for the comparison to
    // mean something.
    ASSERT_GT(want.size(), 500u);
    for (unsigned threads : {1u, 3u}) {
      const std::vector<FacePair> got = closePairs(faces, kPairDistance, threads);
      ASSERT_EQ(got.size(), want.size()) << stored << " " << threads;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].i, want[k].i);
        EXPECT_EQ(got[k].j, want[k].j);
        // Distances are compared with exact equality: closePairs must return the reference
        // formula's value, not an approximation of it.
        EXPECT_EQ(got[k].d, want[k].d);
      }
    }
  }
}

// A lone face forms an unnamed group named after its own key. A label for a key not among the
// faces, a rejection without '|' and a rejection for an unknown face are all ignored.
TEST(Clustering, EmptyAndSingleInputs) {
  EXPECT_TRUE(clusterFaces(ClusterInput{}).groups.empty());
  const ClusterOutput one = clusterFaces(input({{"a:0", Descriptor{}, ""}}));
  EXPECT_EQ(groups(one), (std::vector<std::string>{"c:a:0=a:0"}));
  // A label for a face that is not there, a rejection without '|'.
  ClusterInput in = input({{"a:0", Descriptor{}, "P"}}, {"nobar", "zz:9|P"});
  in.labels["missing:0"] = "Q";
  EXPECT_EQ(groups(clusterFaces(in)), (std::vector<std::string>{"P!=a:0"}));
}

}  // namespace
}  // namespace vantor::photos
