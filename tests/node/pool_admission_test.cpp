// Admission checks a transaction alone against the pool kept as a block; before, it
// validated a candidate block of the whole pool plus the transaction. The two must agree on
// every verdict and every message: random pools are admitted both ways side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/network_profile.hpp"
#include "node/mempool.hpp"
#include "node/mempool_file.hpp"
#include "node/node.hpp"
#include "policy/relay_policy.hpp"
#include "tests/support/chain_builder.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temporary_directory.hpp"

namespace vorn {
namespace {

using test::failure_of;
using test::Spendable;

constexpr std::int64_t kNow = 7'000'000'000'000;

// Admission as it was: the whole pool and the new transaction validated as a candidate
// block on the tip.
struct WholeCandidatePool {
    std::vector<Transaction> transactions;
    std::set<Hash512> ids;
    std::uint64_t bytes = 0;

    void admit(const ChainState& chain, const Transaction& tx) {
        check_relay_policy(tx, false);
        const Hash512 id = transaction_id(tx);
        if (ids.contains(id)) return;
        const std::uint64_t size = encode_transaction(tx, true).size();
        require(transactions.size() < kMaxMempoolTransactions && size <= kMaxMempoolBytes - bytes,
                "mempool capacity");
        std::vector<Transaction> candidate = transactions;
        candidate.push_back(tx);
        build_candidate(chain, KeyId{}, chain.tip_entry().header.timestamp + 600, candidate);
        transactions = std::move(candidate);
        ids.insert(id);
        bytes += size;
    }

    void rebuild(const ChainState& chain) {
        std::vector<Transaction> former = std::move(transactions);
        *this = WholeCandidatePool{};
        for (const Transaction& tx : former) {
            try {
                admit(chain, tx);
            } catch (const Invalid&) {
            }
        }
    }
};

// Random payments of alice's coins: mostly valid, many spending coins that the pool or a
// block spent already or that never existed, with their mistakes mixed in.
class PoolAdmission : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        alice_ = new test::TestKey();
        mallory_ = new test::TestKey();
    }
    static void TearDownTestSuite() {
        delete alice_;
        delete mallory_;
    }

    void SetUp() override {
        if (kProfile.network != kLocalNet) GTEST_SKIP() << "needs the local network build";
        for (int i = 0; i < 4; ++i) {
            coins_.push_back(
                test::coinbase_output(builder_.add_block({.owner = alice_->id}), *alice_));
        }
        builder_.extend(97);
        unspent_ = coins_;
        // The fourth coinbase matures exactly at the next height; these two do not yet.
        for (int i = 0; i < 2; ++i) {
            coins_.push_back(
                test::coinbase_output(builder_.add_block({.owner = alice_->id}), *alice_));
        }
        node_ = std::make_unique<Node>(builder_.state());
        node_->chain_path = directory_.file("chain");
    }

    std::uint64_t below(std::uint64_t bound) {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_);
    }
    bool chance(int percent) { return below(100) < std::uint64_t(percent); }

    Transaction random_payment() {
        std::vector<Spendable> inputs;
        const std::uint64_t count = 1 + below(2);
        std::uint64_t total = 0;
        std::vector<Spendable> candidates = unspent_;
        for (std::uint64_t i = 0; i < count; ++i) {
            // Mostly a coin believed unspent, else any coin ever seen (spent, or never made).
            Spendable coin = coins_[below(coins_.size())];
            if (!candidates.empty() && chance(85)) {
                const std::size_t pick = below(candidates.size());
                coin = candidates[pick];
                candidates.erase(candidates.begin() + pick);
            }
            inputs.push_back(coin);
            total += coin.coin.value;
        }
        // A third of them get mistakes, often several, so that which one decides the message
        // is tested too.
        const int mistakes = chance(35) ? 30 : 0;
        if (chance(mistakes)) inputs.push_back(inputs.front());       // the same coin twice
        if (chance(mistakes)) inputs.back().outpoint.index += 1'000;  // a coin that never existed
        if (chance(mistakes)) inputs.back().owner = mallory_;         // signed by someone else
        std::vector<TxOutput> outputs;
        const std::uint64_t fee = below(1'000);
        std::uint64_t left = total > fee ? total - fee : 1;
        if (chance(mistakes)) left = total + 1;  // overspend
        const std::uint64_t first = left > 1 && chance(50) ? 1 + below(left - 1) : left;
        outputs.push_back(TxOutput{first, alice_->id});
        if (left > first) outputs.push_back(TxOutput{left - first, alice_->id});
        if (chance(mistakes / 2)) outputs.push_back(TxOutput{0, alice_->id});
        Transaction tx = test::make_spend(kLocalNet, inputs, outputs);
        if (chance(mistakes)) tx.inputs[below(tx.inputs.size())].signature[below(3309)] ^= 1;
        return tx;
    }

    // The outputs of `tx` become coins to spend, unspent when it was admitted; now and then
    // those of a refused one too, which never exist.
    void add_coins(const Transaction& tx, bool admitted) {
        if (admitted) {
            std::erase_if(unspent_, [&](const Spendable& coin) {
                return std::any_of(tx.inputs.begin(), tx.inputs.end(), [&](const TxInput& input) {
                    return input.prevout == coin.outpoint;
                });
            });
        } else if (!chance(20)) {
            return;
        }
        const Hash512 id = transaction_id(tx);
        for (std::uint32_t k = 0; k < tx.outputs.size(); ++k) {
            Spendable coin{Outpoint{id, k}, Coin{tx.outputs[k].value, alice_->id, 0, false},
                           alice_};
            coins_.push_back(coin);
            if (admitted) unspent_.push_back(coin);
        }
    }

    // Admits `tx` both ways and requires the same verdict and the same pool.
    void admit_both(const Transaction& tx) {
        const bool pooled = reference_.ids.contains(transaction_id(tx));
        const std::string old_way = failure_of([&] { reference_.admit(builder_.state(), tx); });
        const std::string new_way = failure_of([&] { admit_transaction(*node_, tx, false, kNow); });
        ASSERT_EQ(new_way, old_way);
        ASSERT_EQ(node_->mempool.transactions(), reference_.transactions);
        ASSERT_EQ(node_->mempool.bytes(), reference_.bytes);
        if (pooled) return;
        ++messages_[old_way];
        add_coins(tx, old_way == "no failure");
    }

    std::mt19937_64 random_;
    test::TemporaryDirectory directory_;
    test::ChainBuilder builder_;
    static test::TestKey* alice_;
    static test::TestKey* mallory_;
    std::vector<Spendable> coins_;
    std::vector<Spendable> unspent_;
    std::unique_ptr<Node> node_;
    WholeCandidatePool reference_;
    std::map<std::string, int> messages_;
};
test::TestKey* PoolAdmission::alice_ = nullptr;
test::TestKey* PoolAdmission::mallory_ = nullptr;

TEST_F(PoolAdmission, AgreesWithAWholeCandidateBlockOnRandomPools) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        random_.seed(seed);
        for (int step = 0; step < 40; ++step) {
            admit_both(random_payment());
            if (chance(10) && !reference_.transactions.empty()) {
                // Something already pooled again: accepted at no cost both ways.
                admit_both(reference_.transactions[below(reference_.transactions.size())]);
            }
        }
        // A block with the front of the pool (a prefix of it is a valid block) moves the
        // tip; both rebuild on it, and admission goes on from there.
        const std::vector<Transaction>& pool = reference_.transactions;
        std::vector<Transaction> mined(pool.begin(), pool.begin() + below(pool.size() + 1));
        Block block = builder_.make_block({.transactions = mined});
        accept_block(builder_.state(), block);
        accept_block(node_->chain, block);
        reference_.rebuild(builder_.state());
        rebuild_mempool(*node_, kNow);
        ASSERT_EQ(node_->mempool.transactions(), reference_.transactions);
        if (HasFatalFailure()) return;
    }
    // The mix exercised both sides, and refusals of every kind it can make.
    EXPECT_GT(messages_["no failure"], 40);
    for (const char* refusal :
         {"missing UTXO", "double spend", "wrong owner", "overspend", "zero output",
          "immature coinbase", "invalid or unavailable ML-DSA signature"}) {
        EXPECT_GT(messages_[refusal], 0) << refusal;
    }
}

}  // namespace
}  // namespace vorn
