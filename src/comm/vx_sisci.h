#pragma once
// The calls of the PCI Express shared-memory library as this project uses them: one header
// for the Dolphin link, which resolves every function and constant by name at run time, and
// for the stand-in library that answers them on a machine without adapters. Every call
// reports through its last argument; 0 is success.
#include <cstddef>
#include <cstdint>

extern "C" {

typedef unsigned sci_error_t;
typedef struct sci_desc* sci_desc_t;
typedef struct sci_local_segment* sci_local_segment_t;
typedef struct sci_remote_segment* sci_remote_segment_t;
typedef struct sci_map* sci_map_t;
typedef struct sci_sequence* sci_sequence_t;

// Segment event callbacks (never invoked unless SCI_FLAG_USE_CALLBACK is passed).
typedef int (*sci_cb_local_segment_t)(void* arg, sci_local_segment_t segment, unsigned reason, unsigned nodeId,
                                      unsigned adapter, sci_error_t error);
typedef int (*sci_cb_remote_segment_t)(void* arg, sci_remote_segment_t segment, unsigned reason, sci_error_t error);

// SCIQuery's data for SCI_Q_API: the version text, NUL-terminated within `length`.
struct sci_query_string {
  unsigned subcommand;
  void* data;
  unsigned length;
};
// SCIQuery's data for SCI_Q_ADAPTER: with subcommand SCI_Q_ADAPTER_CARD_TYPE, a u32 card type.
struct sci_query_adapter {
  unsigned subcommand;
  unsigned adapter;
  void* data;
};

// The exported names are these prefixes followed by the function's or the constant's name.
#define VX_SISCI_FUNC_PREFIX "_SISCI_PUBLIC_FUNC_MT_"
#define VX_SISCI_CONST_PREFIX "_SISCI_PUBLIC_CONST_"

// Error codes the link tests; the stand-in reports every other failure as kSciErrGeneric.
constexpr sci_error_t kSciErrOk = 0;
constexpr sci_error_t kSciErrVersionMismatch = 0x4000091d;
constexpr sci_error_t kSciErrIllegalParameter = 0x40000912;
constexpr sci_error_t kSciErrRetry = 0x40000a06;
constexpr sci_error_t kSciErrGeneric = 0x40000904;

// Results of SCIStartSequence / SCICheckSequence.
constexpr int kSciSeqOk = 0, kSciSeqLost = 2, kSciSeqPending = 3;

typedef void (*SCIQuery_fn)(unsigned command, void* data, unsigned flags, sci_error_t* error);
typedef void (*SCIInitialize_fn)(unsigned flags, sci_error_t* error);
typedef void (*SCITerminate_fn)(void);
typedef void (*SCIOpen_fn)(sci_desc_t* sd, unsigned flags, sci_error_t* error);
typedef void (*SCIClose_fn)(sci_desc_t sd, unsigned flags, sci_error_t* error);
typedef void (*SCIConnectSegment_fn)(sci_desc_t sd, sci_remote_segment_t* segment, unsigned nodeId,
                                     unsigned segmentId, unsigned adapter, sci_cb_remote_segment_t callback,
                                     void* arg, unsigned timeout, unsigned flags, sci_error_t* error);
typedef void (*SCIDisconnectSegment_fn)(sci_remote_segment_t segment, unsigned flags, sci_error_t* error);
typedef volatile void* (*SCIMapRemoteSegment_fn)(sci_remote_segment_t segment, sci_map_t* map, size_t offset,
                                                 size_t size, void* hint, unsigned flags, sci_error_t* error);
typedef volatile void* (*SCIMapLocalSegment_fn)(sci_local_segment_t segment, sci_map_t* map, size_t offset,
                                                size_t size, void* hint, unsigned flags, sci_error_t* error);
typedef void (*SCIUnmapSegment_fn)(sci_map_t map, unsigned flags, sci_error_t* error);
typedef void (*SCICreateSegment_fn)(sci_desc_t sd, sci_local_segment_t* segment, unsigned segmentId, size_t size,
                                    sci_cb_local_segment_t callback, void* arg, unsigned flags, sci_error_t* error);
typedef void (*SCIPrepareSegment_fn)(sci_local_segment_t segment, unsigned adapter, unsigned flags,
                                     sci_error_t* error);
typedef void (*SCIRemoveSegment_fn)(sci_local_segment_t segment, unsigned flags, sci_error_t* error);
typedef void (*SCISetSegmentAvailable_fn)(sci_local_segment_t segment, unsigned adapter, unsigned flags,
                                          sci_error_t* error);
typedef void (*SCISetSegmentUnavailable_fn)(sci_local_segment_t segment, unsigned adapter, unsigned flags,
                                            sci_error_t* error);
typedef void (*SCICreateMapSequence_fn)(sci_map_t map, sci_sequence_t* sequence, unsigned flags, sci_error_t* error);
typedef void (*SCIRemoveSequence_fn)(sci_sequence_t sequence, unsigned flags, sci_error_t* error);
typedef int (*SCIStartSequence_fn)(sci_sequence_t sequence, unsigned flags, sci_error_t* error);
typedef int (*SCICheckSequence_fn)(sci_sequence_t sequence, unsigned flags, sci_error_t* error);
typedef int (*SCIProbeNode_fn)(sci_desc_t sd, unsigned adapter, unsigned nodeId, unsigned flags, sci_error_t* error);
typedef void (*SCIGetLocalNodeId_fn)(unsigned adapter, unsigned* nodeId, unsigned flags, sci_error_t* error);
typedef void (*SCIMemCpy_fn)(sci_sequence_t sequence, void* source, sci_map_t map, size_t offset, size_t size,
                             unsigned flags, sci_error_t* error);
typedef const char* (*SCIGetAdapterFamilyString_fn)(unsigned cardType);
typedef const char* (*SCIGetAdapterTypeString_fn)(unsigned cardType);

}  // extern "C"
