#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/chain_state.hpp"
#include "core/validation.hpp"

namespace vorn {

// What the node keeps beside its mempool so that admitting a transaction checks that
// transaction alone and a rebuild checks each pooled transaction once.
struct PoolChecks {
    // The pool as the block it would be mined in: the empty coinbase, then the pool in
    // order, on `tip`. It stands for the pool only while the tip, the UTXO set it was put
    // together on and the pool's ids are what they were; otherwise the next admission puts
    // it together again from the pool.
    struct Assembled {
        Hash512 tip{};
        const ActiveCoins* utxos = nullptr;
        std::set<Hash512> ids;
        BlockAssembly block;
    };
    std::unique_ptr<Assembled> assembled;

    // Whether a rebuild whose signatures are not yet known may wait for them off the loop's
    // thread (set for a serving node; everywhere else a rebuild finishes before it returns).
    bool in_background = false;
    // The pool, in its former order, while it waits for its signatures to be checked; the
    // mempool itself is empty meanwhile.
    std::vector<Transaction> waiting;
    // Counts the rebuilds that have set `waiting`: a check started for one of them is only
    // worth finishing with if no later one has replaced it.
    std::uint64_t generation = 0;
};

}  // namespace vorn
