// What a model gives the frame. A model holds what is fixed for one call and is built
// from its system's description alone; it never allocates, never loops over nodes and
// keeps no state from one node to the next. It meets one of two contracts, by what its
// system measures and what it holds fixed:
//
//  - ModelOf, the node model of the six fixed systems: exactly two measurements and an
//    emitter on the ellipsoid's surface. At a node T, given in Earth-centred coordinates
//    as plain doubles or as a pack of adjacent nodes' values, linearise(T, Q) returns the
//    two measurement rows of the Jacobian J and hands the node's error sources to the
//    covariance builder Q (numerics/covariance.hpp: the literal DenseCovariance or the
//    short BlockCovariance). The frame adds the third row of J, the ellipsoid constraint
//    that keeps the emitter on the surface: two measurements and that constraint make J
//    square, 3 x 3, so the frame inverts it rather than solving least squares, and Q is
//    the 3 x 3 covariance of the two measurements and the constraint, whose row and
//    column 2 are zero. The frame then ends every node alike (frame/node_loop.hpp), and
//    the values are fixed to the last bit by that order of operations.
//
//  - PlaneModelOf, the tangent-plane model: any number of measurements (up to
//    numerics::kMaxRows) with the emitter held at a given height, so that the fix lives on
//    the node's tangent plane. At a node (its position and local axes, PlaneNode) the
//    model writes each measurement's row on the local east and north, whether the node can
//    use it, and the part of Q that depends on the node (PlaneRows); it also gives its
//    measurement count, the noise part of Q, the shape of Q over the map, and the emitter's
//    height. The frame bounds the node from the 2 x 2 information over the measurements it
//    uses (frame/plane_loop.hpp); the values are the bound's to a relative tolerance.
//
// A model whose system can describe what it gives no meaning (a network naming a
// receiver it does not have, say) refuses in its constructor, by name, before the first
// node, and offers static check(const System&), which refuses the same without building
// the model: the frame calls it for a call that builds none (a grid without nodes). A
// model without it takes every description, and its maps show what the values give.
#pragma once

#include <concepts>
#include <experimental/simd>

#include "frame/terrain_paths.hpp"
#include "numerics/covariance.hpp"
#include "numerics/information_bound.hpp"
#include "numerics/pack_pair.hpp"
#include "numerics/target.hpp"
#include "numerics/vec3.hpp"

namespace gdop::frame::inline GDOP_TARGET {

namespace stdx = std::experimental;

// This target's pack of adjacent nodes, and the two packs side by side that the pack path
// runs.
using Pack = stdx::simd<double, stdx::simd_abi::deduce_t<double, GDOP_TARGET_LANES>>;
using TwoPacks = numerics::PackPair<Pack>;

// The node model.

// The model's rows of J: the gradients of its two measurements (or their negations, as
// each model says).
template <class V>
struct MeasurementRows {
  numerics::Vec3<V> first;
  numerics::Vec3<V> second;
};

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

// The tangent-plane model.

// A node: its Earth-centred position and its local east, north and up; where its values
// lie in a map (the first lane's index, and how many lanes are nodes of their own) for
// what the frame worked out per node before the loop.
template <class V>
struct PlaneNode {
  numerics::Vec3<V> position;
  numerics::Vec3<V> east;
  numerics::Vec3<V> north;
  numerics::Vec3<V> up;
  std::size_t index = 0;
  std::size_t lanes = 1;
};

// What a model writes at a node: row i of G on east and north, whether the node can use
// measurement i, and Q over the packed lower triangle (the frame starts it from the noise
// part wherever the model adds to it).
template <class V>
struct PlaneRows {
  V east[numerics::kMaxRows];
  V north[numerics::kMaxRows];
  numerics::MaskOf<V> used[numerics::kMaxRows];
  V q[numerics::packed(numerics::kMaxRows, 0)];
};

template <class M, class V>
concept PlaneLinearisesOn = requires(const M& model, const PlaneNode<V>& node, PlaneRows<V>& rows) {
  { model.linearise(node, rows) } -> std::same_as<void>;
};

// What a tangent-plane model's Q is like over the map: the noise part alone at every node
// (factored once per call), or depending on the node and either diagonal (the model then
// adds to Q's diagonal only, and the frame reads no other element) or full.
enum class NoiseShape { sameAtEveryNode, diagonal, full };

// A tangent-plane model of System: its measurement count, the noise part of Q (packed),
// the shape of Q, the emitter's height, and its rows one node at a time and on
// the pair of packs the loop runs.
template <class M, class System>
concept PlaneModelOf = std::constructible_from<M, const System&> &&
                       requires(const M& model) {
                         { model.measurementCount() } -> std::same_as<int>;
                         { model.noise() } -> std::same_as<const double*>;
                         { model.noiseShape() } -> std::same_as<NoiseShape>;
                         { model.emitterHeightM() } -> std::same_as<double>;
                       } && PlaneLinearisesOn<M, double> && PlaneLinearisesOn<M, TwoPacks>;

// A tangent-plane model whose receivers see over terrain: it names what their sight
// depends on (null: nothing), and reads the frame's per-node sight in its rows.
template <class M>
concept SeesOverTerrain = requires(M& model, const TerrainSight& sight) {
  { model.terrainRequest() } -> std::same_as<const TerrainRequest*>;
  { model.seeOver(sight) } -> std::same_as<void>;
};

// Either contract's refusals.

template <class M, class System>
concept ChecksItsSystem = requires(const System& system) {
  { M::check(system) } -> std::same_as<void>;
};

// What a call that builds no model still refuses of the system.
template <class Model, class System>
void checkSystemOf(const System& system) {
  if constexpr (ChecksItsSystem<Model, System>) Model::check(system);
}

// The model of each system, named once, below the model's class in its header.
template <class System>
struct ModelFor;

}  // namespace gdop::frame
