#pragma once
// Pairs each of our benchmarks with what it is compared with; the benchmark programs' main
// prints, after the usual table, each pair's time per iteration and the ratio ours / theirs.
// A pair names two benchmark functions; runs whose arguments match are compared argument by
// argument. With repetitions, the median of each side is compared, and the line shows the
// spread of the ratio of each repetition to the same repetition of the other side (Ratio.h); a
// side that failed in any repetition prints no ratio but the reason.
//
// Two kinds of pair, told apart in the output so that a reader never takes one for the other:
// - a peer does the same work as ours (VX_PEER);
// - a floor is a lower bound that does less than ours: a direct member call, a raw
//   shared-memory ping-pong, a memcpy, a bare checksum, a server handing out a file
//   (VX_FLOOR). Its ratio says how far ours is from the least any implementation could cost.
// A run's label (state.SetLabel) is printed beside its ratio: benchmarks put there what the
// reader needs to see that the two sides are alike, such as the CPUs each ran on.
// A pair may have a target, the highest ratio it should reach: it is printed beside the ratio
// as "<=X met" or "<=X missed". VX_PEER_TARGET / VX_FLOOR_TARGET give one target to every run
// of the pair; VX_TARGET gives one to the runs whose arguments begin with `args` ("100",
// "field:0/connections:1"), and wins over a target for every run.
enum class PeerKind { Peer, Floor };
int addPeer(const char* ours, const char* peer, PeerKind kind = PeerKind::Peer, double atMost = 0);
int addTarget(const char* ours, const char* peer, const char* args, double atMost);

#define VX_PEER_CONCAT2(a, b) a##b
#define VX_PEER_CONCAT(a, b) VX_PEER_CONCAT2(a, b)
#define VX_PEER(ours, peer) [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addPeer(ours, peer)
#define VX_FLOOR(ours, floor) \
  [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addPeer(ours, floor, PeerKind::Floor)
#define VX_PEER_TARGET(ours, peer, atMost) \
  [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addPeer(ours, peer, PeerKind::Peer, atMost)
#define VX_FLOOR_TARGET(ours, floor, atMost) \
  [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addPeer(ours, floor, PeerKind::Floor, atMost)
#define VX_TARGET(ours, theirs, args, atMost) \
  [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addTarget(ours, theirs, args, atMost)
