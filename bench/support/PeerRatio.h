#pragma once
// Pairs each of our benchmarks with what it is compared with; the benchmark programs' main
// prints, after the usual table, each pair's time per iteration and the ratio ours / theirs.
// A pair names two benchmark functions; runs whose arguments match are compared argument by
// argument. With repetitions, the median of each side is compared.
//
// Two kinds of pair, told apart in the output so that a reader never takes one for the other:
// - a peer does the same work as ours (VX_PEER);
// - a floor is a lower bound that does less than ours: a direct member call, a raw
//   shared-memory ping-pong, a memcpy, a bare checksum, a server handing out a file
//   (VX_FLOOR). Its ratio says how far ours is from the least any implementation could cost.
// A run's label (state.SetLabel) is printed beside its ratio: benchmarks put there what the
// reader needs to see that the two sides are alike, such as the CPUs each ran on.
enum class PeerKind { Peer, Floor };
int addPeer(const char* ours, const char* peer, PeerKind kind = PeerKind::Peer);

#define VX_PEER_CONCAT2(a, b) a##b
#define VX_PEER_CONCAT(a, b) VX_PEER_CONCAT2(a, b)
#define VX_PEER(ours, peer) [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addPeer(ours, peer)
#define VX_FLOOR(ours, floor) \
  [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addPeer(ours, floor, PeerKind::Floor)
