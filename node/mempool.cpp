#include "node/mempool.hpp"

#include <limits>
#include <string>

#include "core/byte_writer.hpp"
#include "core/encoding_limits.hpp"
#include "core/errors.hpp"
#include "core/money.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "policy/relay_policy.hpp"

namespace vorn {

namespace {

// A saved pool with at most this many signatures is re-admitted at once, on the loop's
// thread: about 6 ms on one core, less than a task is worth.
constexpr std::size_t kSignaturesCheckedInPlace = 32;

// The pool as the block it would be mined in on the current tip, put together again from
// the pool when it no longer stands for it. Fails as a candidate block of the pool alone
// would: with the pool's own first failure, should the pool no longer be valid on the tip.
PoolChecks::Assembled& assembled_pool(Node& node) {
    std::unique_ptr<PoolChecks::Assembled>& assembled = node.mempool.checks.assembled;
    const ChainState& chain = node.chain;
    if (assembled && assembled->tip == chain.tip && assembled->utxos == &chain.active &&
        assembled->ids == node.mempool.ids()) {
        return *assembled;
    }
    assembled.reset();
    const Header& tip = chain.tip_entry().header;
    require(tip.height != std::numeric_limits<std::uint64_t>::max(), "candidate height overflow");
    auto fresh = std::make_unique<PoolChecks::Assembled>(PoolChecks::Assembled{
        chain.tip, &chain.active, {}, BlockAssembly(chain.active, tip.network, tip.height + 1)});
    for (const Transaction& tx : node.mempool.transactions()) {
        fresh->block.append(tx, *node.signatures);
        fresh->ids.insert(transaction_id(tx));
    }
    assembled = std::move(fresh);
    return *assembled;
}

// The candidate block's encoding must fit in one block: its header, the count, and each
// transaction's length and bytes, the coinbase with its one output when it claims anything.
// Only the byte limit can fail here; the pool's bounds keep the count far below its own.
void require_candidate_fits(const Node& node, std::uint64_t fees, std::uint64_t added_bytes) {
    const std::uint64_t height = node.chain.tip_entry().header.height + 1;
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.coinbase_height = height;
    const std::uint64_t claim = block_subsidy(height) + fees;
    if (claim > 0) coinbase.outputs.push_back(TxOutput{claim, KeyId{}});
    const std::uint64_t block_bytes =
        kHeaderBytes + 4 + 4 + encode_transaction(coinbase, true).size() +
        4 * (node.mempool.size() + 1) + node.mempool.bytes() + added_bytes;
    require(block_bytes <= kMaxEncodingBytes, "encoding byte limit");
}

// Admission as the pool's rules have it, on the pool as it stands: `tx` is checked alone,
// against the tip's coins as the pool leaves them, exactly as it would be checked appended
// to a candidate block of the whole pool.
void admit_to_pool(Node& node, const Transaction& tx, bool from_network, std::int64_t now) {
    check_relay_policy(tx, false);
    Hash512 id = transaction_id(tx);
    if (node.mempool.contains(id)) return;
    if (from_network) {
        require(node.admission.try_take(now), "transaction admission rate limit; retry later");
    }
    const std::uint64_t size = encode_transaction(tx, true).size();
    require(node.mempool.size() < kMaxMempoolTransactions &&
                size <= kMaxMempoolBytes - node.mempool.bytes(),
            "mempool capacity");

    PoolChecks::Assembled& pool = assembled_pool(node);
    const BlockAssembly::Addition addition = pool.block.check(tx, *node.signatures, &id);
    require_candidate_fits(node, pool.block.fees() + addition.fee, size);
    if (from_network) {
        std::vector<Transaction> candidate = node.mempool.transactions();
        candidate.push_back(tx);
        save_mempool(node, candidate);
    }

    pool.block.commit(addition);
    pool.ids.insert(id);
    node.mempool.add(tx, id, size);
}

void readmit_now(Node& node, const std::vector<Transaction>& transactions, std::int64_t now) {
    for (const Transaction& tx : transactions) {
        try {
            admit_to_pool(node, tx, false, now);
        } catch (const Invalid&) {
            // No longer valid on this tip, or no longer fits: dropped.
        }
    }
}

// The pool's transactions, waiting ones first (they are the older), leaving it empty.
std::vector<Transaction> take_pool(Node& node) {
    std::vector<Transaction> former = std::move(node.mempool.checks.waiting);
    node.mempool.checks.waiting.clear();
    std::vector<Transaction> pooled = node.mempool.take();
    former.insert(former.end(), std::make_move_iterator(pooled.begin()),
                  std::make_move_iterator(pooled.end()));
    return former;
}

}  // namespace

void Mempool::add(const Transaction& tx, const Hash512& id, std::uint64_t encoded_bytes) {
    transactions_.push_back(tx);
    ids_.insert(id);
    bytes_ += encoded_bytes;
}

std::vector<Transaction> Mempool::take() {
    std::vector<Transaction> taken = std::move(transactions_);
    transactions_.clear();
    ids_.clear();
    bytes_ = 0;
    return taken;
}

std::vector<SignatureJob> readmission_jobs(const ChainState& chain,
                                           const std::vector<Transaction>& transactions) {
    const Header& tip = chain.tip_entry().header;
    CoinsView view(chain.active);
    std::vector<SignatureJob> jobs;
    for (const Transaction& tx : transactions) {
        for (std::uint32_t j = 0; j < tx.inputs.size(); ++j) {
            if (const Coin* coin = view.lookup(tx.inputs[j].prevout)) {
                jobs.push_back(SignatureJob{tip.network, &tx, j, *coin});
            }
        }
        const Hash512 id = transaction_id(tx);
        for (std::uint32_t k = 0; k < tx.outputs.size(); ++k) {
            view.set(Outpoint{id, k},
                     Coin{tx.outputs[k].value, tx.outputs[k].owner, tip.height + 1, false});
        }
    }
    return jobs;
}

void admit_transaction(Node& node, const Transaction& tx, bool from_network, std::int64_t now) {
    finish_waiting_pool(node, now);
    admit_to_pool(node, tx, from_network, now);
}

void admit_submitted_transaction(Node& node, ByteSpan encoded, std::int64_t now) {
    try {
        Transaction tx = decode_transaction(encoded);
        const Hash512 id = transaction_id(tx);
        finish_waiting_pool(node, now);
        const bool known = node.mempool.contains(id);
        admit_transaction(node, tx, true, now);
        if (!known) log_transaction_admitted(node, id, "submitted");
    } catch (const Fatal&) {
        throw;
    } catch (const std::exception& refusal) {
        log_transaction_refused(node, encoded, "submitted", refusal.what());
        throw;
    }
}

void admit_peer_transaction(Node& node, const Transaction& tx, std::int64_t now) {
    // Not while the pool waits for its signatures: finishing it here would hold the loop
    // for all of them, and the peer offers its pool again at the next exchange.
    if (!node.mempool.checks.waiting.empty()) return;
    const Hash512 id = transaction_id(tx);
    if (node.mempool.contains(id)) return;
    try {
        admit_transaction(node, tx, true, now);
    } catch (const Invalid&) {
        // Known already, over the admission rate or invalid here: every exchange offers the
        // peer's whole pool again, so refusals are not worth a line each.
        return;
    }
    log_transaction_admitted(node, id, "peer");
}

void readmit_pool(Node& node, std::vector<Transaction> transactions, std::int64_t now) {
    std::size_t signatures = 0;
    for (const Transaction& tx : transactions) signatures += tx.inputs.size();
    if (node.mempool.checks.in_background && signatures > kSignaturesCheckedInPlace) {
        node.mempool.checks.waiting = std::move(transactions);
        ++node.mempool.checks.generation;
        return;
    }
    readmit_now(node, transactions, now);
}

void rebuild_mempool(Node& node, std::int64_t now) {
    // A pool admitted here had its signatures verified then, and the cache still knows them
    // (it holds many pools' worth): re-admitting it is quick. A pool that still waits goes on
    // waiting, for the new tip.
    if (node.mempool.checks.waiting.empty()) {
        readmit_now(node, take_pool(node), now);
    } else {
        readmit_pool(node, take_pool(node), now);
    }
}

void finish_waiting_pool(Node& node, std::int64_t now) {
    if (node.mempool.checks.waiting.empty()) return;
    const std::vector<Transaction> waiting = std::move(node.mempool.checks.waiting);
    node.mempool.checks.waiting.clear();
    readmit_now(node, waiting, now);
    save_mempool(node, node.mempool.transactions());
    // The start-up event counted the pool while it waited; this says what came back.
    node.events.log.write("pool_readmitted",
                          {{"mempool", std::to_string(node.mempool.size())},
                           {"dropped", std::to_string(waiting.size() - node.mempool.size())}});
}

const std::vector<Transaction>& pool_to_save(const Node& node) {
    return node.mempool.checks.waiting.empty() ? node.mempool.transactions()
                                               : node.mempool.checks.waiting;
}

void check_waiting_pool(Node& node, LoopTask<std::uint64_t>& task, platform::Wakeup& wakeup,
                        std::int64_t now) {
    if (task.started()) {
        if (!task.ready()) return;
        const std::uint64_t checked = task.take();
        task = LoopTask<std::uint64_t>();
        if (checked == node.mempool.checks.generation) {
            finish_waiting_pool(node, now);
            return;
        }
    }
    if (node.mempool.checks.waiting.empty()) return;
    auto transactions = std::make_shared<const std::vector<Transaction>>(node.mempool.checks.waiting);
    CachingSignatureChecker* signatures = node.signatures.get();
    task = LoopTask<std::uint64_t>(
        [signatures, transactions, jobs = readmission_jobs(node.chain, *transactions),
         generation = node.mempool.checks.generation] {
            signatures->remember_valid(jobs);
            return generation;
        },
        wakeup);
}

Bytes pool_reply(const Node& node) {
    ByteWriter writer(4 + node.mempool.size() * 4 + node.mempool.bytes());
    writer.put_u32(std::uint32_t(node.mempool.size()));
    for (const Transaction& tx : node.mempool.transactions()) {
        writer.put_blob(encode_transaction(tx, true));
    }
    return std::move(writer).take();
}

}  // namespace vorn
