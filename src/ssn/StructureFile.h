#pragma once
// The loaded structure file of one solver block, the two loaders and the release.
// Matrices are column-major as in the file; index tables hold 1-based indices. Cell arrays
// are single rows: cell g belongs to group g.
#include <cstdio>

#include "ssn/SsnServices.h"

class SSN;

struct ParamStruct {
  int ivc;
  int ext;
  int disc;
};

struct IterativeBlockParams_t {
  int DataSize;
  int ImovSize;
  int YmovSize;
  int LimitsSize;
  double* Data;
  double* Imov;
  double* Ymov;
  double* Limits;
};

struct IterativeSwitchGroup_t {
  int SwitchType;
  double Vf;
  double VfInj;
};

struct VEXAssnStruct {
  ParamStruct Params;
  int number_of_groups;
  int* ExternalBlockNumIndices;
  int** Stateindice;
  int** LocalSourceIndex;
  int** colIN;
  int** rowOUT;
  int** LocalOutputIndex;
  double** A;
  double** B;
  double** C;
  double** D;
  double** switches;
  int** switchesIN;
  int** switches_type;
  int** NodalConnectionNodes;
  double** dims;
  int** PortType;
  int** Thy_ind_src;
  int** FirstAndLastThy;
  char** ExternalBlockName;
  int** ExternalBlockNumNode;
  int* AllUniqueNodalNodes;
  int NumberOfNodalNodes;
  int** NodeIndex;
  int** PortType_num;
  double*** Aperm;
  double*** Bperm;
  double*** B2perm;
  double*** Cperm;
  double*** Dperm;
  double*** Yperm;
  double*** Cinj_perm;
  double*** Dinj_perm;
  double*** z_perm;
  double*** x_perm;
  int NumberOfExternalGroup;
  int NumberOfIterativeGroup;
  int NumberOfIterativeSwitchGroup;
  int MOV_number_of_nodes;
  int NoSwitch_number_of_nodes;
  int NumberOfNONSwitchingGroup;
  int MOV_maximum_iterations;
  double* preRT_L;
  double* preRT_U;
  double* preRT_Amod;
  double* preRT_D;
  double* preRT_bigY;
  IterativeBlockParams_t* IterativeBlockParams;
  IterativeSwitchGroup_t* IterativeSwitchGroup;
  char** ssn_block_name;
  int** IGBTDIODE_Universal_Bridge_code71_Output_current;
  int** IGBTDIODE_Universal_Bridge_code71_ind_src;
  int** IGBTDIODE_Universal_Bridge_code72_ind_src;
  int** IGBTDIODE_Universal_Bridge_code72_Output_current;
  int* impulse_events;
  int* Y_row_zero;
  int* Y_col_zero;
  int Onegroup;
  int DisableQuasImpulse;
  int ImpulseLoop;
  int ImpulseLoopBlockedStateUpdate;
  double CD_SparcityEpsilon;
  double CD_SparcityRateTrigger;
  int zq_ssn_use_standard_lu_factorization;
  int zq_ssn_print_iteration_info;
  int zq_ssn_allow_simultaneous_iterations;
  int zq_ssn_online_quad_precision_inversion;
  int UniqueGroup;
};

// Shape of a cell field: the cell array and each cell's matrix.
#define SSN_CELL_SIZE(f) int f##SizeRow, f##SizeCol; int* f##MatSizeRow; int* f##MatSizeCol
// Shape of a cell-of-cells field: outer array, each inner array, each inner matrix.
#define SSN_PERM_SIZE(f) \
  int f##SizeRow, f##SizeCol; int* f##CellSizeRow; int* f##CellSizeCol; int** f##MatSizeRow; int** f##MatSizeCol

struct VEXAssnSizeStruct {
  int ExternalBlockNumIndicesSizeRow, ExternalBlockNumIndicesSizeCol;
  SSN_CELL_SIZE(Stateindice);
  SSN_CELL_SIZE(LocalSourceIndex);
  SSN_CELL_SIZE(colIN);
  SSN_CELL_SIZE(rowOUT);
  SSN_CELL_SIZE(LocalOutputIndex);
  SSN_CELL_SIZE(A);
  SSN_CELL_SIZE(B);
  SSN_CELL_SIZE(C);
  SSN_CELL_SIZE(D);
  SSN_CELL_SIZE(switches);
  SSN_CELL_SIZE(switchesIN);
  SSN_CELL_SIZE(switches_type);
  SSN_CELL_SIZE(NodalConnectionNodes);
  int IterativeBlockParamsSizeRow, IterativeBlockParamsSizeCol;
  int IterativeSwitchBlockSizeRow, IterativeSwitchBlockSizeCol;
  SSN_CELL_SIZE(dims);
  SSN_CELL_SIZE(PortType);
  SSN_CELL_SIZE(Thy_ind_src);
  SSN_CELL_SIZE(FirstAndLastThy);
  SSN_CELL_SIZE(ExternalBlockName);
  SSN_CELL_SIZE(ExternalBlockNumNode);
  int AllUniqueNodalNodesSizeRow, AllUniqueNodalNodesSizeCol;
  SSN_CELL_SIZE(NodeIndex);
  SSN_CELL_SIZE(PortType_num);
  SSN_PERM_SIZE(Aperm);
  SSN_PERM_SIZE(Bperm);
  SSN_PERM_SIZE(B2perm);
  SSN_PERM_SIZE(Cperm);
  SSN_PERM_SIZE(Dperm);
  SSN_PERM_SIZE(Yperm);
  SSN_PERM_SIZE(Cinj_perm);
  SSN_PERM_SIZE(Dinj_perm);
  SSN_PERM_SIZE(z_perm);
  SSN_PERM_SIZE(x_perm);
  SSN_CELL_SIZE(ssn_block_name);
  SSN_CELL_SIZE(IGBTDIODE_Universal_Bridge_code71_Output_current);
  SSN_CELL_SIZE(IGBTDIODE_Universal_Bridge_code71_ind_src);
  SSN_CELL_SIZE(IGBTDIODE_Universal_Bridge_code72_Output_current);
  SSN_CELL_SIZE(IGBTDIODE_Universal_Bridge_code72_ind_src);
  int impulse_eventsSizeRow, impulse_eventsSizeCol;
  int Y_row_zeroSizeRow, Y_row_zeroSizeCol;
  int Y_col_zeroSizeRow, Y_col_zeroSizeCol;
  // Kept for the bounds checks only: the element counts of the pre-factorised nodal arrays.
  int preRT_LCount, preRT_UCount, preRT_AmodCount, preRT_DCount, preRT_bigYCount;
};

#undef SSN_CELL_SIZE
#undef SSN_PERM_SIZE

struct SPSUtile {
  double* switches;
  double* D;
  double* x0;
  double* u0;
  int VEXApara;
  VEXAssnStruct VEXAssn;
};

struct SPSUtileSize {
  int switchesSizeRow, switchesSizeCol;
  int DSizeRow, DSizeCol;
  int x0SizeRow, x0SizeCol;
  int u0SizeRow, u0SizeCol;
};

struct LocalData {
  SPSUtile SPS;
  VEXAssnSizeStruct SPSVEXAssnSize;
  SPSUtileSize SPSSize;
  short use_slv_tridiag;
  short allow_multiple_simultaneous_iterations;
  void* pInfoRegister;
  SSN* ssn;
};

// "<path with every / as _>.ssn"; the caller frees the result with free().
char* Zq_StructureFileName(const char* path);

// Whole file (header printed, init section skipped, structure section read and checked) or
// the init section only. 0, or -1 after one error line and the context's error status.
// On failure what was read stays in ld; Zq_FreeStruct releases it.
int Zq_LoadStructFromFile(const SsnContext* ctx, LocalData* ld);
int Zq_LoadDataInitFromFile(const SsnContext* ctx, LocalData* ld);
// Releases every array of the structure (not ld->ssn) and nulls the pointers. Returns 0.
int Zq_FreeStruct(LocalData* ld);

// Upper bound of the memory that the per-combination cells of one file may take: their
// values are not in the file, so the file's size does not bound them.
inline constexpr long long SSN_MAX_PERMUTATION_VALUES = 32LL * 1024 * 1024;
// Upper bound of the switches of one group: 2^16 combinations.
inline constexpr int SSN_MAX_SWITCHES = 16;
// Upper bound of the groups: the work-vector names hold a 3-digit group index.
inline constexpr int SSN_MAX_GROUPS = 1000;
