#pragma once
// Pre-computation of every group's matrices for every switch combination, into the
// per-combination cells of a loaded (and checked) structure. Runs once, before real time.
// In combination k switch i is closed when bit (nsw - 1 - i) of k is 1.
#include "ssn/StructureFile.h"

// All groups; returns 0.
int Zq_fts6snet(const SsnContext* ctx, LocalData* ld);
// One group: closes the switches of each combination (conductance 1/Rswitch), discretises,
// and forms the port matrices by port type (type 1 inverted, mixed types in hybrid form).
void Zq_fts6perm(const SsnContext* ctx, LocalData* ld, int ssnGroup, const double* Rswitch, double Ts,
                 int nb_nodal_nodes, const int* portType, int disc, int modeCDA);
