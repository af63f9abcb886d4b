#include "core/hash_lanes.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/little_endian.hpp"

namespace vorn {

namespace {

// SHA3's padding: the domain bits 01, then the first and last bits of pad10*1, in the byte
// order Keccak absorbs them.
constexpr std::uint8_t kSha3FirstPadByte = 0x06;
constexpr std::uint8_t kSha3LastPadByte = 0x80;
// SHA3-256 absorbs the most per permutation: 200 - 2 x 32 bytes.
constexpr std::size_t kMaxRateBytes = 136;

std::size_t rate_bytes(const Sha3Job& job) {
    return 200 - 2 * job.digest.size();
}

// One lane's sponge: the message it is absorbing and how far it got. Its state is column
// `lane` of the interleaved states (lane l of it at states[l * width + lane]).
struct LaneSponge {
    const Sha3Job* job = nullptr;
    std::size_t absorbed = 0;
    // The padded last block went in with the latest permutation: the digest is ready.
    bool finished = false;
};

void absorb_next_block(LaneSponge& sponge, std::uint64_t* column, std::size_t width) {
    const std::size_t rate = rate_bytes(*sponge.job);
    const ByteSpan message = sponge.job->message;
    const std::size_t left = message.size() - sponge.absorbed;
    const std::uint8_t* block = message.data() + sponge.absorbed;
    std::array<std::uint8_t, kMaxRateBytes> last{};
    if (left < rate) {
        std::copy(block, block + left, last.begin());
        last[left] ^= kSha3FirstPadByte;
        last[rate - 1] ^= kSha3LastPadByte;
        block = last.data();
        sponge.finished = true;
        sponge.absorbed = message.size();
    } else {
        sponge.absorbed += rate;
    }
    for (std::size_t lane = 0; lane < rate / 8; ++lane) {
        column[lane * width] ^= load_le64(block + 8 * lane);
    }
}

void squeeze(const LaneSponge& sponge, const std::uint64_t* column, std::size_t width) {
    const std::span<std::uint8_t> digest = sponge.job->digest;
    for (std::size_t byte = 0; byte < digest.size(); ++byte) {
        digest[byte] = static_cast<std::uint8_t>(column[(byte / 8) * width] >> (8 * (byte % 8)));
    }
}

// Runs the jobs in `order` through the path's lanes, each lane taking the next job as soon
// as its own is done.
class LaneScheduler {
public:
    LaneScheduler(std::span<const Sha3Job> jobs, const std::vector<std::size_t>& order,
                  KeccakPath path)
        : jobs_(jobs), order_(order), path_(path), width_(keccak_path_width(path)) {}

    void run() {
        for (std::size_t lane = 0; lane < width_; ++lane) take_next(lane);
        while (busy_ > 0) {
            // The longest message is usually the last one left; permuting a whole vector for
            // it alone costs more than the scalar permutation.
            if (busy_ == 1 && next_ == order_.size() && width_ > 1) return finish_alone();
            for (std::size_t lane = 0; lane < width_; ++lane) {
                if (sponges_[lane].job) absorb_next_block(sponges_[lane], states_ + lane, width_);
            }
            keccak_f1600_side_by_side(path_, states_);
            for (std::size_t lane = 0; lane < width_; ++lane) {
                if (sponges_[lane].job && sponges_[lane].finished) {
                    squeeze(sponges_[lane], states_ + lane, width_);
                    --busy_;
                    take_next(lane);
                }
            }
        }
    }

private:
    void take_next(std::size_t lane) {
        for (std::size_t l = 0; l < 25; ++l) states_[l * width_ + lane] = 0;
        sponges_[lane] = LaneSponge{};
        if (next_ == order_.size()) return;
        sponges_[lane].job = &jobs_[order_[next_++]];
        ++busy_;
    }

    void finish_alone() {
        const std::size_t lane = static_cast<std::size_t>(
            std::find_if(sponges_, sponges_ + width_, [](const LaneSponge& s) { return s.job; }) -
            sponges_);
        LaneSponge sponge = sponges_[lane];
        KeccakState state;
        for (std::size_t l = 0; l < 25; ++l) state[l] = states_[l * width_ + lane];
        while (!sponge.finished) {
            absorb_next_block(sponge, state, 1);
            keccak_f1600(state);
        }
        squeeze(sponge, state, 1);
    }

    std::span<const Sha3Job> jobs_;
    const std::vector<std::size_t>& order_;
    KeccakPath path_;
    std::size_t width_;
    std::size_t next_ = 0;
    std::size_t busy_ = 0;
    LaneSponge sponges_[kMaxKeccakPathWidth];
    alignas(64) std::uint64_t states_[25 * kMaxKeccakPathWidth];
};

void require_digest_sizes(std::span<const Sha3Job> jobs) {
    for (const Sha3Job& job : jobs) {
        require(job.digest.size() == 32 || job.digest.size() == 64, "SHA3 digest size");
    }
}

}  // namespace

void sha3_lanes(std::span<const Sha3Job> jobs, KeccakPath path) {
    require_digest_sizes(jobs);
    require(keccak_path_available(path), "Keccak path not available");
    // Longest first: the long messages then run side by side, and the short ones fill the
    // lanes that free up, so the lanes run out of work at about the same time.
    std::vector<std::size_t> order(jobs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return jobs[a].message.size() > jobs[b].message.size();
    });
    LaneScheduler(jobs, order, path).run();
}

void sha3_lanes(std::span<const Sha3Job> jobs) {
    const KeccakPath path = fastest_keccak_path();
    // A message alone would run in one lane, slower than OpenSSL's, or on our one-lane
    // permutation, which even with BMI is within a few percent of OpenSSL's assembly: not
    // worth a second one-message path.
    if (path != KeccakPath::scalar && jobs.size() > 1) return sha3_lanes(jobs, path);
    require_digest_sizes(jobs);
    for (const Sha3Job& job : jobs) {
        if (job.digest.size() == 64) {
            const Hash512 digest = sha3_512(job.message);
            std::copy(digest.begin(), digest.end(), job.digest.begin());
        } else {
            const std::array<std::uint8_t, 32> digest = sha3_256(job.message);
            std::copy(digest.begin(), digest.end(), job.digest.begin());
        }
    }
}

namespace {
template <std::size_t N>
void hash_all(std::span<const ByteSpan> messages, std::span<std::array<std::uint8_t, N>> digests) {
    require(messages.size() == digests.size(), "SHA3 digest count");
    std::vector<Sha3Job> jobs(messages.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) jobs[i] = Sha3Job{messages[i], digests[i]};
    sha3_lanes(jobs);
}
}  // namespace

void sha3_512_lanes(std::span<const ByteSpan> messages, std::span<Hash512> digests) {
    hash_all(messages, digests);
}

void sha3_256_lanes(std::span<const ByteSpan> messages,
                    std::span<std::array<std::uint8_t, 32>> digests) {
    hash_all(messages, digests);
}

}  // namespace vorn
