// Grouping faces into people: the computation every device runs on the same
// faces document, so every device shows the same people. Its result is
// never stored.
//
// With d(a, b) the Euclidean distance between two descriptors:
//   1. faces labelled "-" take no part;
//   2. every pair closer than 0.56 is kept, sorted by distance (ties keep
//      the order i-major, then j);
//   3. propagation, over the pairs closer than 0.46: an unlabelled face
//      takes the label of the closest face that was labelled in the input,
//      unless the face was rejected for that person; faces labelled this
//      way lend their label to nobody;
//   4. the still unlabelled faces are joined over the same pairs into
//      clusters (union-find), except that two clusters of which one holds
//      more than one face stay apart when their mean descriptors are 0.42
//      or more apart;
//   5. groups: a labelled face belongs to its person, an unlabelled one to
//      its cluster, named "c:" + the cluster's smallest face key; groups
//      are listed in the order of their first face;
//   6. suggestions, over every kept pair: an automatic group and a person
//      met through the closest pair between them, unless one of the group's
//      faces was rejected for that person; sorted by distance.
//
// The pair search is the only quadratic step. Descriptors are stored as
// signed bytes (value × 400), so the squared distance of two stored faces
// is an exact integer: pairs are found with vectorised integer arithmetic
// and only those near a threshold, and the kept ones, are measured with the
// reference formula (a sum in double of the float differences, in index
// order), which decides. The result is therefore identical to comparing
// every pair with that formula.
//
// Pure functions; safe from any thread. The pair search may use several
// threads of its own (`threads`), with the same result.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/faces.h"

namespace vantor::photos {

inline constexpr double kPairDistance = 0.56;     // pairs kept
inline constexpr double kJoinDistance = 0.46;     // propagation and agglomeration
inline constexpr double kClusterMeanGap = 0.42;   // means this far apart stay apart

using Descriptor = std::array<float, kFaceDescriptorSize>;

struct ClusterFace {
  std::string key;  // face key: photo id ':' index
  Descriptor d;
};

struct ClusterInput {
  std::vector<ClusterFace> faces;
  // Face key → person id, or "-" (excluded). Released faces are absent.
  std::unordered_map<std::string, std::string> labels;
  // Rejection keys: face key '|' person id.
  std::unordered_set<std::string> rejected;
};

struct ClusterGroup {
  std::string id;                  // person id, or "c:" + smallest face key
  bool named = false;              // a confirmed person
  std::vector<std::string> faces;  // face keys in input order

  bool operator==(const ClusterGroup&) const = default;
};

struct ClusterSuggestion {
  std::string group;       // automatic group id
  std::string person;      // person id
  std::string face;        // the group's face
  std::string personFace;  // the person's face
  double dist = 0;

  bool operator==(const ClusterSuggestion&) const = default;
};

struct ClusterOutput {
  std::vector<ClusterGroup> groups;
  std::vector<ClusterSuggestion> suggestions;
};

struct ClusterOptions {
  unsigned threads = 1;  // for the pair search
};

ClusterOutput clusterFaces(const ClusterInput& input, const ClusterOptions& options = {});

// The reference distance: square root of the sum, in double and in index
// order, of the squared float differences.
double faceDistance(const Descriptor& a, const Descriptor& b);

// A kept pair (i < j, indices into the faces taking part).
struct FacePair {
  double d;
  uint32_t i;
  uint32_t j;
};

// Every pair of `faces` closer than `limit` (at most 0.56), sorted by
// distance with ties in i-major order. Exposed for the benchmark.
std::vector<FacePair> closePairs(const std::vector<const Descriptor*>& faces, double limit, unsigned threads = 1);

}  // namespace vantor::photos
