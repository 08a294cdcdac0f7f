#include "ssn/StructureFile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssn/SolverValidation.h"
#include "ssn/StructureReaders.h"

namespace {
constexpr int kHeaderBytes = 512;

// Opens the block's file; the name is freed by the caller.
FILE* openStructure(const SsnContext* ctx, char** name, SsnReader* rd) {
  *name = Zq_StructureFileName(ctx && ctx->path ? ctx->path : "");
  if (!*name) {
    ssnReportError(ctx, "SSN : LocalData memory allocation error\n");
    return nullptr;
  }
  FILE* f = std::fopen(*name, "rb");
  if (!f) {
    ssnReportError(ctx, "SSN: Unable to open file %s\n", *name);
    return nullptr;
  }
  long long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::rewind(f);
  rd->file = f;
  rd->ctx = ctx;
  rd->remaining = size < 0 ? 0 : size;
  rd->permutationValues = 0;
  return f;
}

int readInitSection(SsnReader* rd, LocalData* ld) {
  VEXAssnStruct& v = ld->SPS.VEXAssn;
  VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  SPSUtileSize& z = ld->SPSSize;
  if (Zq_GetIntFromFile(rd, &v.number_of_groups) || Zq_GetIntFromFile(rd, &v.Params.ext) ||
      Zq_GetIntFromFile(rd, &v.NumberOfExternalGroup) ||
      Zq_GetDoubleMatFromFile(rd, &ld->SPS.switches, &z.switchesSizeRow, &z.switchesSizeCol) ||
      Zq_GetDoubleMatFromFile(rd, &ld->SPS.D, &z.DSizeRow, &z.DSizeCol) ||
      Zq_GetDoubleMatFromFile(rd, &ld->SPS.x0, &z.x0SizeRow, &z.x0SizeCol) ||
      Zq_GetDoubleMatFromFile(rd, &ld->SPS.u0, &z.u0SizeRow, &z.u0SizeCol) ||
      Zq_GetIntMatCellFromFile(rd, &v.ExternalBlockNumNode, &s.ExternalBlockNumNodeSizeRow,
                               &s.ExternalBlockNumNodeSizeCol, &s.ExternalBlockNumNodeMatSizeRow,
                               &s.ExternalBlockNumNodeMatSizeCol) ||
      Zq_GetIntMatFromFile(rd, &v.ExternalBlockNumIndices, &s.ExternalBlockNumIndicesSizeRow,
                           &s.ExternalBlockNumIndicesSizeCol) ||
      Zq_GetDoubleMatCellFromFile(rd, &v.dims, &s.dimsSizeRow, &s.dimsSizeCol, &s.dimsMatSizeRow,
                                  &s.dimsMatSizeCol))
    return -1;
  return 0;
}

#define SSN_IC(f) \
  Zq_GetIntMatCellFromFile(rd, &v.f, &s.f##SizeRow, &s.f##SizeCol, &s.f##MatSizeRow, &s.f##MatSizeCol)
#define SSN_DC(f) \
  Zq_GetDoubleMatCellFromFile(rd, &v.f, &s.f##SizeRow, &s.f##SizeCol, &s.f##MatSizeRow, &s.f##MatSizeCol)
#define SSN_CC(f) \
  Zq_GetCharMatCellFromFile(rd, &v.f, &s.f##SizeRow, &s.f##SizeCol, &s.f##MatSizeRow, &s.f##MatSizeCol)
#define SSN_PP(f)                                                                                      \
  Zq_GetDoubleMatCellCellFromFile(rd, &v.f, &s.f##SizeRow, &s.f##SizeCol, &s.f##CellSizeRow,          \
                                  &s.f##CellSizeCol, &s.f##MatSizeRow, &s.f##MatSizeCol)
#define SSN_I(f) Zq_GetIntFromFile(rd, &v.f)
#define SSN_DBL(f) Zq_GetDoubleFromFile(rd, &v.f)
#define SSN_IM(f) Zq_GetIntMatFromFile(rd, &v.f, &s.f##SizeRow, &s.f##SizeCol)

// A pre-factorised nodal array: its values are kept, its shape only as a count.
int readPreRT(SsnReader* rd, double** values, int* count) {
  int rows = 0, cols = 0;
  if (Zq_GetDoubleMatFromFile(rd, values, &rows, &cols)) return -1;
  *count = rows * cols;
  return 0;
}

int readStructureSection(SsnReader* rd, LocalData* ld) {
  VEXAssnStruct& v = ld->SPS.VEXAssn;
  VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  SPSUtileSize& z = ld->SPSSize;
  if (Zq_GetDoubleMatFromFile(rd, &ld->SPS.switches, &z.switchesSizeRow, &z.switchesSizeCol) ||
      Zq_GetDoubleMatFromFile(rd, &ld->SPS.D, &z.DSizeRow, &z.DSizeCol) ||
      Zq_GetDoubleMatFromFile(rd, &ld->SPS.x0, &z.x0SizeRow, &z.x0SizeCol) ||
      Zq_GetDoubleMatFromFile(rd, &ld->SPS.u0, &z.u0SizeRow, &z.u0SizeCol) ||
      Zq_GetIntFromFile(rd, &ld->SPS.VEXApara) || SSN_I(Params.ivc) || SSN_I(Params.ext) ||
      SSN_I(Params.disc) || SSN_I(number_of_groups) || SSN_IM(ExternalBlockNumIndices) || SSN_IC(Stateindice) ||
      SSN_IC(LocalSourceIndex) || SSN_IC(colIN) || SSN_IC(rowOUT) || SSN_IC(LocalOutputIndex) || SSN_DC(A) ||
      SSN_DC(B) || SSN_DC(C) || SSN_DC(D) || SSN_DC(switches) || SSN_IC(switchesIN) || SSN_IC(switches_type) ||
      SSN_IC(NodalConnectionNodes) || SSN_DC(dims) || SSN_IC(PortType) || SSN_IC(Thy_ind_src) ||
      SSN_IC(FirstAndLastThy) || SSN_CC(ExternalBlockName) || SSN_IC(ExternalBlockNumNode) ||
      SSN_IM(AllUniqueNodalNodes) || SSN_I(NumberOfNodalNodes) || SSN_IC(NodeIndex) || SSN_IC(PortType_num) ||
      SSN_PP(Aperm) || SSN_PP(Bperm) || SSN_PP(B2perm) || SSN_PP(Cperm) || SSN_PP(Dperm) || SSN_PP(Yperm) ||
      SSN_PP(Cinj_perm) || SSN_PP(Dinj_perm) || SSN_PP(z_perm) || SSN_PP(x_perm) ||
      SSN_I(NumberOfExternalGroup) || SSN_CC(ssn_block_name) ||
      SSN_IC(IGBTDIODE_Universal_Bridge_code71_Output_current) ||
      SSN_IC(IGBTDIODE_Universal_Bridge_code71_ind_src) ||
      SSN_IC(IGBTDIODE_Universal_Bridge_code72_Output_current) ||
      SSN_IC(IGBTDIODE_Universal_Bridge_code72_ind_src) || SSN_IM(impulse_events) || SSN_IM(Y_row_zero) ||
      SSN_IM(Y_col_zero) || SSN_I(Onegroup) || SSN_I(DisableQuasImpulse) || SSN_I(ImpulseLoop) ||
      SSN_I(ImpulseLoopBlockedStateUpdate) || SSN_DBL(CD_SparcityEpsilon) || SSN_DBL(CD_SparcityRateTrigger) ||
      SSN_I(zq_ssn_use_standard_lu_factorization) || SSN_I(zq_ssn_print_iteration_info) ||
      SSN_I(zq_ssn_allow_simultaneous_iterations) || SSN_I(NumberOfIterativeGroup) ||
      SSN_I(NumberOfIterativeSwitchGroup) || SSN_I(MOV_number_of_nodes) || SSN_I(NoSwitch_number_of_nodes) ||
      SSN_I(NumberOfNONSwitchingGroup) || SSN_I(MOV_maximum_iterations) ||
      SSN_I(zq_ssn_online_quad_precision_inversion) || SSN_I(UniqueGroup) ||
      readPreRT(rd, &v.preRT_L, &s.preRT_LCount) || readPreRT(rd, &v.preRT_U, &s.preRT_UCount) ||
      readPreRT(rd, &v.preRT_Amod, &s.preRT_AmodCount) || readPreRT(rd, &v.preRT_D, &s.preRT_DCount) ||
      readPreRT(rd, &v.preRT_bigY, &s.preRT_bigYCount) || Zq_GetIntFromFile(rd, &s.IterativeBlockParamsSizeCol))
    return -1;
  if (s.IterativeBlockParamsSizeCol < 0) {
    ssnReportError(rd->ctx, "SSN Zq_GetMOVdataFromFile : Invalid record count %d\n", s.IterativeBlockParamsSizeCol);
    s.IterativeBlockParamsSizeCol = 0;
    return -1;
  }
  // A record takes at least 32 bytes: more records than the file holds are a short file, whose
  // reads fail within the first remaining/32 + 1 records; only those are allocated.
  if ((long long)s.IterativeBlockParamsSizeCol * 32 > rd->remaining)
    s.IterativeBlockParamsSizeCol = int(rd->remaining / 32 + 1);
  v.IterativeBlockParams = Zq_GetMOVdataFromFile(rd, s.IterativeBlockParamsSizeCol);
  if (!v.IterativeBlockParams) {
    s.IterativeBlockParamsSizeCol = 0;
    ssnReportError(rd->ctx, "SSN : LocalData memory allocation error\n");
    return -1;
  }
  // A failed record leaves the -9999 marker; the file is refused rather than run without it.
  if (s.IterativeBlockParamsSizeCol > 0 && v.IterativeBlockParams[0].DataSize == -9999) return -1;
  return 0;
}

#undef SSN_IC
#undef SSN_DC
#undef SSN_CC
#undef SSN_PP
#undef SSN_I
#undef SSN_DBL
#undef SSN_IM

template <class T>
void freeCells(T**& cells, int rows, int cols) {
  if (!cells) return;
  // Cell arrays are single rows; freeing over every cell also covers a file that is not.
  for (long long i = 0, n = (long long)rows * cols; i < n; ++i) std::free(cells[i]);
  std::free(cells);
  cells = nullptr;
}

template <class T>
void freeArray(T*& p) {
  std::free(p);
  p = nullptr;
}

void freePermutations(double***& perm, int rows, int cols, int*& cellRows, int*& cellCols, int**& matRows,
                      int**& matCols) {
  const long long outer = (long long)rows * cols;
  if (perm) {
    for (long long g = 0; g < outer; ++g) {
      if (!perm[g]) continue;
      const long long inner = (cellRows && cellCols) ? (long long)cellRows[g] * cellCols[g] : 0;
      for (long long k = 0; k < inner; ++k) std::free(perm[g][k]);
      std::free(perm[g]);
    }
  }
  for (int** shapes : {matRows, matCols})
    if (shapes)
      for (long long g = 0; g < outer; ++g) std::free(shapes[g]);
  freeArray(matRows);
  freeArray(matCols);
  freeArray(cellRows);
  freeArray(cellCols);
  freeArray(perm);
}
}  // namespace

char* Zq_StructureFileName(const char* path) {
  const size_t len = std::strlen(path);
  char* name = static_cast<char*>(std::malloc(len + 5));
  if (!name) return nullptr;
  std::memcpy(name, path, len);
  std::memcpy(name + len, ".ssn", 5);
  for (char* c = name; *c; ++c)
    if (*c == '/') *c = '_';
  return name;
}

int Zq_LoadDataInitFromFile(const SsnContext* ctx, LocalData* ld) {
  char* name = nullptr;
  SsnReader rd;
  FILE* f = openStructure(ctx, &name, &rd);
  int result = -1;
  if (f) {
    int length = 0;
    if (std::fseek(f, kHeaderBytes, SEEK_SET) != 0 || rd.remaining < kHeaderBytes) {
      rd.remaining = 0;
    } else {
      rd.remaining -= kHeaderBytes;
    }
    if (Zq_GetIntFromFile(&rd, &length) == 0 && readInitSection(&rd, ld) == 0 &&
        ssnValidateInitSection(ctx, ld) == 0)
      result = 0;
    std::fclose(f);
  }
  std::free(name);
  return result;
}

int Zq_LoadStructFromFile(const SsnContext* ctx, LocalData* ld) {
  char* name = Zq_StructureFileName(ctx && ctx->path ? ctx->path : "");
  if (name) ssnPrintDebug(SSN_PREFIX_INFO, "", "SSN: Structure %s loaded\n", name);
  std::free(name);

  SsnReader rd;
  FILE* f = openStructure(ctx, &name, &rd);
  if (!f) {
    std::free(name);
    return -1;
  }
  int result = -1;
  LocalData* init = static_cast<LocalData*>(std::calloc(1, sizeof(LocalData)));
  char header[kHeaderBytes + 1];
  int length = 0;
  if (!init) {
    ssnReportError(ctx, "SSN : LocalData memory allocation error\n");
  } else if (rd.remaining < kHeaderBytes || std::fread(header, 1, kHeaderBytes, f) != size_t(kHeaderBytes)) {
    ssnReportError(ctx, "SSN: Error reading HEADER file : %s \n", name);
  } else {
    rd.remaining -= kHeaderBytes;
    header[kHeaderBytes] = '\0';  // a hostile header need not be terminated
    ssnPrintDebug(SSN_PREFIX_INFO, "", "%s", header);
    if (Zq_GetIntFromFile(&rd, &length) == 0) {
      // The init section is read rather than skipped: sizing trusts it, so it must agree with
      // the structure section, and its announced length must be its real length.
      const long long before = rd.remaining;
      if (length < 0) {
        ssnReportError(ctx, "SSN: Invalid init section length %d in file %s\n", length, name);
      } else if (readInitSection(&rd, init) == 0) {
        if (before - rd.remaining != length)
          ssnReportError(ctx, "SSN: Init section length %d differs from its content (%lld bytes) in file %s\n",
                         length, before - rd.remaining, name);
        else if (readStructureSection(&rd, ld) == 0 && ssnValidateStructure(ctx, ld) == 0 &&
                 ssnCompareInitSection(ctx, init, ld) == 0 && ssnValidateSolverTables(ctx, ld) == 0)
          result = 0;
      }
    }
  }
  if (init) {
    Zq_FreeStruct(init);
    std::free(init);
  }
  std::fclose(f);
  std::free(name);
  return result;
}

int Zq_FreeStruct(LocalData* ld) {
  SPSUtile& u = ld->SPS;
  VEXAssnStruct& v = u.VEXAssn;
  VEXAssnSizeStruct& s = ld->SPSVEXAssnSize;
  freeArray(u.switches);
  freeArray(u.D);
  freeArray(u.x0);
  freeArray(u.u0);
  freeArray(v.ExternalBlockNumIndices);
#define SSN_FREE_CELL(f)               \
  freeCells(v.f, s.f##SizeRow, s.f##SizeCol); \
  freeArray(s.f##MatSizeRow);          \
  freeArray(s.f##MatSizeCol)
#define SSN_FREE_PERM(f) \
  freePermutations(v.f, s.f##SizeRow, s.f##SizeCol, s.f##CellSizeRow, s.f##CellSizeCol, s.f##MatSizeRow, s.f##MatSizeCol)
  SSN_FREE_CELL(Stateindice);
  SSN_FREE_CELL(LocalSourceIndex);
  SSN_FREE_CELL(colIN);
  SSN_FREE_CELL(rowOUT);
  SSN_FREE_CELL(LocalOutputIndex);
  SSN_FREE_CELL(A);
  SSN_FREE_CELL(B);
  SSN_FREE_CELL(C);
  SSN_FREE_CELL(D);
  SSN_FREE_CELL(switches);
  SSN_FREE_CELL(switchesIN);
  SSN_FREE_CELL(switches_type);
  SSN_FREE_CELL(NodalConnectionNodes);
  SSN_FREE_CELL(dims);
  SSN_FREE_CELL(PortType);
  SSN_FREE_CELL(Thy_ind_src);
  SSN_FREE_CELL(FirstAndLastThy);
  SSN_FREE_CELL(ExternalBlockName);
  SSN_FREE_CELL(ExternalBlockNumNode);
  freeArray(v.AllUniqueNodalNodes);
  SSN_FREE_CELL(NodeIndex);
  SSN_FREE_CELL(PortType_num);
  SSN_FREE_PERM(Aperm);
  SSN_FREE_PERM(Bperm);
  SSN_FREE_PERM(B2perm);
  SSN_FREE_PERM(Cperm);
  SSN_FREE_PERM(Dperm);
  SSN_FREE_PERM(Yperm);
  SSN_FREE_PERM(Cinj_perm);
  SSN_FREE_PERM(Dinj_perm);
  SSN_FREE_PERM(z_perm);
  SSN_FREE_PERM(x_perm);
  freeArray(v.preRT_L);
  freeArray(v.preRT_U);
  freeArray(v.preRT_Amod);
  freeArray(v.preRT_D);
  freeArray(v.preRT_bigY);
  if (v.IterativeBlockParams) {
    for (int i = 0; i < s.IterativeBlockParamsSizeCol; ++i) {
      IterativeBlockParams_t& r = v.IterativeBlockParams[i];
      freeArray(r.Data);
      freeArray(r.Imov);
      freeArray(r.Ymov);
      freeArray(r.Limits);
    }
    freeArray(v.IterativeBlockParams);
  }
  freeArray(v.IterativeSwitchGroup);
  SSN_FREE_CELL(ssn_block_name);
  SSN_FREE_CELL(IGBTDIODE_Universal_Bridge_code71_Output_current);
  SSN_FREE_CELL(IGBTDIODE_Universal_Bridge_code71_ind_src);
  SSN_FREE_CELL(IGBTDIODE_Universal_Bridge_code72_ind_src);
  SSN_FREE_CELL(IGBTDIODE_Universal_Bridge_code72_Output_current);
  freeArray(v.impulse_events);
  freeArray(v.Y_row_zero);
  freeArray(v.Y_col_zero);
#undef SSN_FREE_CELL
#undef SSN_FREE_PERM
  return 0;
}
