#pragma once
// A connection of the "mem" transport: two shared-memory channels
// (Network/shm_channel.h), one read and one written. A write waits until the
// written channel's data area is free, copies the whole block in and hands
// the turn to the reader; a read waits until a block is there and copies out
// what fits in its block, handing the turn back once the block is all taken.
// A transfer whose turn is there already is done on the thread that starts
// it; otherwise a wait thread of the pool waits for the turn and does it.
//
// Closing (from either process) marks both channels closed: every transfer of
// either end, waiting or later, then ends with code 5. A header holding
// what no block can be (the peer broke it) ends the read with code 2 and
// closes the channel. At the creating end the pair's names leave the
// namespace at the first block read (the peer holds both channels then).
#include <cstdint>
#include <memory>

#include "Network/connection.h"
#include "Network/object_counters.h"
#include "Network/spin_lock.h"
#include "base/export.h"

class TRM_EXPORT CConnectionMemory : public CConnection {
 public:
  class CMemoryChannel;

  // Create as a shared object. `created`: this end made the pair.
  CConnectionMemory(CUrl address, std::weak_ptr<COperationPool> pool, uint32_t maxBlock,
                    std::shared_ptr<CMemoryChannel> receive, std::shared_ptr<CMemoryChannel> send,
                    bool created);
  ~CConnectionMemory() override;

  std::shared_ptr<IOperation> Read(std::shared_ptr<IoBlock> block,
                                   std::shared_ptr<IOperationHandler> handler) override;
  std::shared_ptr<IOperation> Write(std::shared_ptr<IoBlock> block,
                                    std::shared_ptr<IOperationHandler> handler) override;
  // Takes both channels out, marks each closed, then cancels the running
  // transfers with code 5, waiting.
  void Close() override;

 private:
  std::shared_ptr<IOperation> Transfer(bool read, std::shared_ptr<IoBlock> block,
                                       std::shared_ptr<IOperationHandler> handler);

  CObjectCounter<kObj_CConnectionMemory_CConnectionMemory> counter_;
  const bool created_;
  mutable CSpinLock channelsLock_;  // guards the two channels
  std::shared_ptr<CMemoryChannel> receive_;
  std::shared_ptr<CMemoryChannel> send_;
};
