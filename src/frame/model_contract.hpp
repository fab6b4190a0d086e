// What a model gives the frame. A model holds what is fixed for one call and is built
// from its system's description alone. At a node T, given in Earth-centred coordinates
// as plain doubles or as a pack of adjacent nodes' values, linearise(T, Q) returns the
// two measurement rows of the Jacobian J and hands the node's error sources to the
// covariance builder Q (numerics/covariance.hpp: the literal DenseCovariance or the short
// BlockCovariance). A model never allocates, never loops over nodes and keeps no state
// from one node to the next.
//
// The frame adds the third row of J, the ellipsoid constraint that keeps the emitter on
// the surface: two measurements and that constraint make J square, 3 x 3, so the frame
// inverts it rather than solving least squares, and Q is the 3 x 3 covariance of the two
// measurements and the constraint, whose row and column 2 are zero. The frame then ends
// every node alike.
#pragma once

#include <concepts>
#include <experimental/simd>

#include "numerics/covariance.hpp"
#include "numerics/pack_pair.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::frame::inline GDOP_TARGET {

namespace stdx = std::experimental;

// The model's rows of J: the gradients of its two measurements (or their negations, as
// each model says).
template <class V>
struct MeasurementRows {
  numerics::Vec3<V> first;
  numerics::Vec3<V> second;
};

// This target's pack of adjacent nodes, and the two packs side by side that the pack path
// runs.
using Pack = stdx::simd<double, stdx::simd_abi::deduce_t<double, GDOP_TARGET_LANES>>;
using TwoPacks = numerics::PackPair<Pack>;

template <class M, class V, class Covariance>
concept LinearisesWith = requires(const M& model, const numerics::Vec3<V>& T, Covariance& Q) {
  { model.linearise(T, Q) } -> std::same_as<MeasurementRows<V>>;
};

template <class M, class V>
concept LinearisesOn =
    LinearisesWith<M, V, numerics::DenseCovariance<V>> && LinearisesWith<M, V, numerics::BlockCovariance<V>>;

// A model of System: built from it, linearised on plain doubles and on every pack type
// with both covariance builders.
template <class M, class System>
concept ModelOf = std::constructible_from<M, const System&> && LinearisesOn<M, double> &&
                  LinearisesOn<M, Pack> && LinearisesOn<M, TwoPacks>;

// The model of each system, named once, below the model's class in its header.
template <class System>
struct ModelFor;

}  // namespace gdop::frame
