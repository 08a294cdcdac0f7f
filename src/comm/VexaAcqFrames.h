#pragma once
// Between the per-step capture and the frames and files of the acquisition: what lies in a
// group's client buffer (the host frame, or the blocks of a write-to-file group) and how its
// pieces are handed to the send path and the file writer.
//
// Chunk-index scope: each send request of a host frame (one per low-water chunk) goes out
// as a message of its own: its transmissions are numbered from 0 and its last one carries
// the last-chunk flag, so that a host that reads every client alike (more chunks follow only
// a full 1400-byte chunk) reads it whole. The first request starts with the prefix, whose
// frame length tells the host how many bytes of the requests that follow make the frame.
//
// All of these run on the step thread, except VexaAcqFrame_Released (the outputs' thread).
#include <cstdint>

#include "comm/VexaAcq.h"

// Frame set-up at a frame start (READY): buffer entry type and length, ring counters cleared,
// low-water mark and chunk size.
void VexaAcqFrame_Start(AcqControl& c, int group);
// Writes one row (repeat-factor times) into the frame or the current file block from `source`
// (null: the signals; file groups: the row's time first) and updates the ring counters, the
// frame-complete flag and the chunks to queue. False when the write would leave the frame.
bool VexaAcqFrame_WriteRow(AcqControl& c, int group, AcqLocalData* local, const double* source, int signals);
// Moves a host frame's start pass forward (pre-trigger alignment).
void VexaAcqFrame_AdvanceStartPass(AcqControl& c, int group, double by);
// Queues the chunks still to queue of the current host frame (one send request each).
void VexaAcqFrame_QueueChunks(AcqControl& c, int group);
// The buffer's released and taken counters back to 0 and 0 (in use by the acquisition).
void VexaAcqFrame_ResetCounters(AcqBufferEntry& entry);
// The file command of a write-to-file group (each pass).
void VexaAcqFrame_FileCommand(AcqControl& c, AcqParam& p, int group);
// A write-to-file group's block is complete: stored by the file writer within the size limit.
void VexaAcqFrame_FileBlock(AcqControl& c, int group);
// True once the file writer failed on the group's current file (open, write or close).
bool VexaAcqFrame_FileFailed(int group);

namespace vexa_tr {
// The send path's command for an acquisition client's buffer: 0 the next piece of a host
// frame, 1 open the file and write its header, 2 store the pending blocks, 3 rewrite the
// header and close. The entry's tag is the buffer plus twice the command it was queued for;
// one left from an earlier command does nothing. Same results as the other clients'
// commands (16: output busy).
int processAcq(int client, int tag);
// The output finished a request of an acquisition client that carried the release flag; its
// tag is the buffer plus twice the command (0 frame, 1 open, 2 blocks, 3 close) it belongs to.
void releaseAcq(int client, int tag, bool failed);
// The end of the run: every file still open is closed after its stored blocks.
void finishAcqFiles();
}  // namespace vexa_tr
