#pragma once
// Pairs each of our benchmarks with its peer (the same work done by a well-known
// implementation); the benchmark programs' main prints, after the usual table, each pair's
// time per iteration and the ratio ours / peer. A pair names two benchmark functions; runs
// whose arguments match are compared argument by argument. With repetitions, the median
// of each side is compared.
int addPeer(const char* ours, const char* peer);

#define VX_PEER_CONCAT2(a, b) a##b
#define VX_PEER_CONCAT(a, b) VX_PEER_CONCAT2(a, b)
#define VX_PEER(ours, peer) [[maybe_unused]] static const int VX_PEER_CONCAT(vxPeer_, __LINE__) = addPeer(ours, peer)
