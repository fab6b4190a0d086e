// A network as its kernels read it: everything that does not depend on the node, worked
// out once per call from the public description (and every refusal made there). Plain data
// compiled once and read by every target's kernels; the receivers and measurements are
// indices into flat arrays, the noise covariance a packed lower triangle.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "frame/terrain_paths.hpp"
#include "gdop/gdop.hpp"

namespace gdop::models {

// A receiver some measurement uses, on Earth-centred axes.
struct NetworkReceiver {
  double position[3];
  double velocity[3];  // 0 for a station
  // A direction-finding station's own east and north, for its bearings.
  double east[3];
  double north[3];
  bool isSatellite;
  bool hasMaxRange;
  double maxRangeM;
  // The ephemeris variances per axis, m^2 and (m/s)^2; 0 for a station.
  double positionVariance;
  double velocityVariance;
  // A receiver with a link: 1 / gamma = inverseSnrPerSquaredRange d^2 + inverseSnrDownlink
  // at distance d from the node (the downlink's share 0 without one).
  bool linked;
  double inverseSnrPerSquaredRange;
  double inverseSnrDownlink;
};

// One measurement of its kind at receiver first, or between receivers first and second
// (-1 for a kind of one receiver). scale is 1/c for a time difference and f/c for a
// frequency difference; variance[s] is the noise variance endpoint s (0: first, 1: second)
// brings. A
// corrected difference's ephemeris sensitivities lose their values at the reference:
// referencePosition[s] is the sensitivity to that satellite's position at the reference
// and referenceVelocity[s] the one to its velocity (all +0.0 without a reference or for
// a station).
struct NetworkMeasurement {
  Network::Kind kind;
  int first;
  int second;
  double scale;
  double variance[2];
  double referencePosition[2][3];
  double referenceVelocity[2][3];
  // Between linked receivers: the noise variance is signalVariance / gamma of each
  // receiver (C_tau, C_f, or a bearing's direction-finder scale), a difference adding
  // signalVariance / (gamma_a gamma_b) of its own.
  bool linked;
  double signalVariance;
  // A linked difference: its own signalVariance / (gamma_a gamma_b) term. Worked out here
  // so the kernels read data, not the kinds' descriptors, which every target would
  // otherwise compile a copy of.
  bool pairNoise;
};

// Q(i, j) += scale / gamma_receiver at every node: receiver shared by linked measurements
// i >= j of one kind (scale signalVariance with the endpoints' signs), a bearing at its
// station. In the order of the packed triangle.
struct NetworkSignalTerm {
  int i;
  int j;
  int receiver;
  double scale;
};

// Measurements i >= j share a satellite through endpoint s of i and endpoint t of j: its
// ephemeris errors add positionVariance A_is . A_jt + velocityVariance B_is . B_jt to
// Q(i, j). Listed by (i, j) in the order of the packed triangle, then by s and t.
struct NetworkCoupling {
  int i;
  int j;
  int s;
  int t;
  double positionVariance;
  double velocityVariance;
};

// What the kernels read; the arrays belong to the CompiledNetwork it came from.
struct NetworkPlan {
  int receiverCount;
  int measurementCount;
  int couplingCount;
  const NetworkReceiver* receivers;
  const NetworkMeasurement* measurements;
  const NetworkCoupling* couplings;
  int signalTermCount;
  const NetworkSignalTerm* signalTerms;
  // Q's noise part that does not depend on the node (all of it without links: the fixed
  // figures, the floors and the reference's own noise), packed lower triangle: (i, j) at
  // i (i + 1) / 2 + j.
  const double* noise;
  bool hasLinks;
  // Q has no element off its diagonal at any node: no ephemeris couplings, no receiver
  // shared by two measurements (bearings alone, or differences without a common receiver).
  bool diagonal;
  double greatestInverseSnr;  // a linked receiver hears where 1 / gamma is at most this
  double emitterHeightM;  // the rows' (0 with the emitter above the ground)
  double sinElevationMask;
  const frame::TerrainRequest* terrain;  // null without terrain
};

inline constexpr int kMaxNetworkMeasurements = static_cast<int>(Network::kMaxMeasurements);
inline constexpr int kMaxNetworkReceivers = 2 * kMaxNetworkMeasurements;  // two per measurement

// A network checked and worked out for one call. Throws NetworkRefusal naming the
// receiver, measurement or option that the network model refuses.
class CompiledNetwork {
 public:
  explicit CompiledNetwork(const Network& network);
  ~CompiledNetwork();  // out of line: no target's kernels instantiate the vectors' code
  CompiledNetwork(const CompiledNetwork&) = delete;
  CompiledNetwork& operator=(const CompiledNetwork&) = delete;
  const NetworkPlan& plan() const { return plan_; }
  // The index in Network::receivers of each plan receiver.
  const std::vector<std::size_t>& receiverSources() const { return source_; }

 private:
  // The steps of the constructor, in its order. Each measurement's receivers become plan
  // receivers in order of first use; the returned list names the network's receiver
  // behind each.
  std::vector<std::size_t> compileMeasurements(const Network& network);
  void placeReceivers(const Network& network, const std::vector<std::size_t>& source);
  void subtractReference(const Network& network, const std::vector<std::size_t>& source, double sinMask);
  void formNoise(bool corrected);
  void listSignalTerms();
  void addReferenceNoise(const Network& network, const std::vector<std::size_t>& source);
  void listCouplings();
  void placeOnTerrain(const Network& network, const std::vector<std::size_t>& source);

  std::vector<NetworkReceiver> receivers_;
  std::vector<NetworkMeasurement> measurements_;
  std::vector<NetworkCoupling> couplings_;
  std::vector<NetworkSignalTerm> signalTerms_;
  std::vector<double> noise_;
  double carrierHz_ = 0.0;           // the emitter's, the network's or 0 (none)
  double referenceCarrierHz_ = 0.0;  // the reference's signal's
  std::unique_ptr<frame::TerrainRequest> terrain_;
  NetworkPlan plan_;
  std::vector<std::size_t> source_;
};

}  // namespace gdop::models
