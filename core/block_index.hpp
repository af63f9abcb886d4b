#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/block.hpp"
#include "core/coins_view.hpp"

namespace vorn {

struct BlockIndexEntry {
    Header header;
    // Held in memory until the journal stores the block; the genesis body always stays.
    std::optional<std::vector<Transaction>> body;
    // Where the block's encoding lies in the body store (the journal); 0 until stored.
    std::uint64_t body_offset = 0;
    std::uint32_t body_size = 0;
    // SHA3-512 of the block's encoding, which is the same wherever it is stored; zero until
    // worked out (by whoever hashed the block's bytes on receipt, else by the store).
    Hash512 body_checksum{};
    // The block's UTXO changes; empty for genesis, and once dropped from memory.
    std::vector<DeltaEntry> delta;
    // Whether `delta` was dropped, the state's block store then serving it.
    bool delta_dropped = false;
    // The ids of the block's transactions, as acceptance worked them out, kept until the
    // state store has recorded them (which then drops them) so that it need not read the
    // block back nor hash it again.
    std::vector<Hash512> txids;
    // Cumulative work from genesis through this block, shortest big-endian form.
    Bytes work_sum;
};

// Where a chain state reads back what it dropped from memory of the blocks a store holds:
// the blocks of the acceptance order up to some count, and the active chain as of the
// store's last commit. A store that cannot answer raises ResourceLimit: a local failure,
// never a verdict on a block.
class BlockStore {
public:
    virtual ~BlockStore() = default;
    // The delta of a block the store holds.
    virtual std::vector<DeltaEntry> stored_delta(const Hash512& id) const = 0;
    // The entry of a block the store holds, without body, delta or transaction ids;
    // nothing for a block it does not hold.
    virtual std::optional<BlockIndexEntry> stored_entry(const Hash512& id) const = 0;
    // The id of the block at `sequence` of the acceptance order, which the store holds.
    virtual Hash512 stored_accepted(std::uint64_t sequence) const = 0;
    // The id of the block at `height` of the active chain as the store last recorded it;
    // nothing above that chain's tip.
    virtual std::optional<Hash512> stored_active(std::uint64_t height) const = 0;
};

// The block index of a chain state: either every entry in memory, or a bounded cache of
// entries over a block store. In the second form memory holds every entry the store does
// not have yet and those of stored blocks that were read or written lately; the others
// are read back as they are asked for. Not synchronised; an entry found stays where it is
// until the index next evicts, which only the chain state's own calls do.
class BlockIndex {
public:
    // The entry of `id`, read from the store when memory does not hold it (and then held
    // until evicted); nothing for a block neither knows.
    const BlockIndexEntry* find(const Hash512& id) const;
    bool contains(const Hash512& id) const { return find(id) != nullptr; }
    // The entry of `id`: "unknown block" when there is none.
    const BlockIndexEntry& at(const Hash512& id) const;
    // An entry memory holds, to be changed: those of blocks not stored yet always are.
    BlockIndexEntry& held_entry(const Hash512& id);
    const std::map<Hash512, BlockIndexEntry>& held() const { return held_; }
    // Whether memory holds every entry.
    bool whole() const { return !store_; }

    // A block not stored yet: memory holds it until the store has it.
    void add(const Hash512& id, BlockIndexEntry entry);
    // The store holds the blocks `stored` from now on (in acceptance order), and serves
    // every entry it holds.
    void rest_on(std::shared_ptr<const BlockStore> store, const std::vector<Hash512>& stored);
    // Drops the deltas of stored blocks, the oldest first, while more than `budget` delta
    // entries are held (`held_deltas` counts them) and any is left to drop.
    void drop_deltas(std::uint64_t& held_deltas, std::uint64_t budget);
    // Drops entries of stored blocks, those that came into memory first going first, until
    // at most `budget` are held or none is left to drop; `keep` stays. `held_deltas` loses
    // the delta entries that leave memory with them.
    void evict(std::uint64_t budget, const Hash512& keep, std::uint64_t& held_deltas);

private:
    mutable std::map<Hash512, BlockIndexEntry> held_;
    // Held entries of stored blocks in the order they came into memory; it may name
    // entries since evicted, which eviction skips.
    mutable std::deque<Hash512> arrivals_;
    // Stored blocks whose entries came into memory with their deltas, oldest first.
    std::deque<Hash512> deltas_held_;
    std::shared_ptr<const BlockStore> store_;
};

// The ids of the accepted blocks in acceptance order (the order in which the journal
// stores them): memory holds those after the ones a block store has, which reads the
// others back.
class AcceptanceOrder {
public:
    std::uint64_t size() const { return first_held_ + held_.size(); }
    bool empty() const { return size() == 0; }
    Hash512 operator[](std::uint64_t sequence) const;
    Hash512 back() const { return (*this)[size() - 1]; }
    // The ids from `sequence` on, all of which memory holds.
    std::vector<Hash512> held_from(std::uint64_t sequence) const;
    void push_back(const Hash512& id) { held_.push_back(id); }
    // A store holds the first `count` blocks, `count` of them at least and nothing held.
    void start_from(std::shared_ptr<const BlockStore> store, std::uint64_t count);
    // The store now holds the first `count` blocks: memory may forget their ids.
    void rest_on(std::shared_ptr<const BlockStore> store, std::uint64_t count);

    // Every id in order, those only the store holds read back.
    std::vector<Hash512> all() const;
    bool operator==(const AcceptanceOrder& other) const { return all() == other.all(); }
    bool operator==(const std::vector<Hash512>& ids) const { return all() == ids; }

    // Walks the ids in order, as operator[] reads them.
    class Iterator {
    public:
        Iterator(const AcceptanceOrder& order, std::uint64_t at) : order_(&order), at_(at) {}
        Hash512 operator*() const { return (*order_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const AcceptanceOrder* order_;
        std::uint64_t at_;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size()); }

private:
    std::uint64_t first_held_ = 0;
    std::deque<Hash512> held_;
    std::shared_ptr<const BlockStore> store_;
};

}  // namespace vorn
