#pragma once

// The Keccak-f[1600] permutation written once over a lane type, so the scalar and vector
// paths share the same round code. Included only by the keccak*.cpp files; everything here
// has internal linkage, so a vector file's copy can never stand in for the scalar one.
//
// Lanes::Lane is one 64-bit lane of one state, or the same lane of several states side by
// side; Lanes provides xor_of, rotl (by 1..63) and chi (a ^ (~b & c)).

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn {
namespace {

constexpr std::uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rho offsets in the order pi visits the lanes, starting from lane 1.
constexpr int kKeccakRotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                      27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kKeccakPiLanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                    15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// One state in general-purpose registers.
struct ScalarLanes {
    using Lane = std::uint64_t;
    static Lane xor_of(Lane a, Lane b) { return a ^ b; }
    static Lane rotl(Lane a, int bits) { return (a << bits) | (a >> (64 - bits)); }
    static Lane chi(Lane a, Lane b, Lane c) { return a ^ (~b & c); }
    static Lane broadcast(std::uint64_t value) { return value; }
};

// For each lane position after rho and pi, the lane it comes from and that lane's rotation,
// worked out from the two tables above (which follow the lanes along pi's cycle from lane 1).
struct KeccakLaneMove {
    int source;
    int rotation;
};
constexpr std::array<KeccakLaneMove, 25> make_keccak_lane_moves() {
    std::array<KeccakLaneMove, 25> moves{};
    int previous = 1;
    for (int i = 0; i < 24; ++i) {
        moves[kKeccakPiLanes[i]] = {previous, kKeccakRotations[i]};
        previous = kKeccakPiLanes[i];
    }
    return moves;  // lane 0 stays where it is, unrotated
}
constexpr std::array<KeccakLaneMove, 25> kKeccakLaneMoves = make_keccak_lane_moves();

// One round from `in` to `out`, a row of five output lanes at a time: theta's column mix, rho
// and pi are applied to just the five lanes the row's chi needs, so each lane is read twice
// and written once a round instead of read and written at every step: where the state does
// not fit in registers (one state in general-purpose ones, four in AVX2's sixteen), those
// stores were what the permutation waited on.
template <typename Lanes>
inline void keccak_round(const typename Lanes::Lane* in, typename Lanes::Lane* out,
                         std::uint64_t round_constant) {
    using Lane = typename Lanes::Lane;
    Lane columns[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
        columns[x] = Lanes::xor_of(
            Lanes::xor_of(Lanes::xor_of(in[x], in[x + 5]), Lanes::xor_of(in[x + 10], in[x + 15])),
            in[x + 20]);
    }
    Lane mix[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) {
        mix[x] = Lanes::xor_of(columns[(x + 4) % 5], Lanes::rotl(columns[(x + 1) % 5], 1));
    }
#pragma GCC unroll 5
    for (int y = 0; y < 25; y += 5) {
        Lane row[5];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            const KeccakLaneMove move = kKeccakLaneMoves[y + x];
            const Lane mixed = Lanes::xor_of(in[move.source], mix[move.source % 5]);
            row[x] = move.rotation == 0 ? mixed : Lanes::rotl(mixed, move.rotation);
        }
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            out[y + x] = Lanes::chi(row[x], row[(x + 1) % 5], row[(x + 2) % 5]);
        }
    }
    out[0] = Lanes::xor_of(out[0], Lanes::broadcast(round_constant));
}

// The rounds step by step in place, for lane types with registers enough for the whole state
// (AVX-512's 32): nothing then goes through memory, which beats the row-at-a-time order.
template <typename Lanes>
inline void keccak_rounds_in_place(typename Lanes::Lane* state) {
    using Lane = typename Lanes::Lane;
    Lane columns[5];
#pragma GCC unroll 1
    for (int round = 0; round < 24; ++round) {
        // theta
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            columns[x] = Lanes::xor_of(Lanes::xor_of(Lanes::xor_of(state[x], state[x + 5]),
                                                     Lanes::xor_of(state[x + 10], state[x + 15])),
                                       state[x + 20]);
        }
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            Lane mix = Lanes::xor_of(columns[(x + 4) % 5], Lanes::rotl(columns[(x + 1) % 5], 1));
#pragma GCC unroll 5
            for (int y = 0; y < 25; y += 5) state[y + x] = Lanes::xor_of(state[y + x], mix);
        }
        // rho and pi
        Lane carried = state[1];
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i) {
            int lane = kKeccakPiLanes[i];
            Lane next = state[lane];
            state[lane] = Lanes::rotl(carried, kKeccakRotations[i]);
            carried = next;
        }
        // chi
#pragma GCC unroll 5
        for (int y = 0; y < 25; y += 5) {
            Lane row[5] = {state[y], state[y + 1], state[y + 2], state[y + 3], state[y + 4]};
#pragma GCC unroll 5
            for (int x = 0; x < 5; ++x) {
                state[y + x] = Lanes::chi(row[x], row[(x + 1) % 5], row[(x + 2) % 5]);
            }
        }
        // iota
        state[0] = Lanes::xor_of(state[0], Lanes::broadcast(kKeccakRoundConstants[round]));
    }
}

// Lanes that set kStateInRegisters run the rounds in place, the others a row at a time.
template <typename Lanes>
inline void keccak_rounds(typename Lanes::Lane* state) {
    if constexpr (requires { Lanes::kStateInRegisters; }) {
        keccak_rounds_in_place<Lanes>(state);
    } else {
        typename Lanes::Lane other[25];
        // Two rounds a step, there and back, so the state ends where it started.
#pragma GCC unroll 1
        for (int round = 0; round < 24; round += 2) {
            keccak_round<Lanes>(state, other, kKeccakRoundConstants[round]);
            keccak_round<Lanes>(other, state, kKeccakRoundConstants[round + 1]);
        }
    }
}

// Digest bytes are the first eight lanes, each least significant byte first.
inline void lanes_to_digest(const std::uint64_t* lanes, std::uint8_t* digest) {
    for (int lane = 0; lane < 8; ++lane) {
        for (int byte = 0; byte < 8; ++byte) {
            digest[lane * 8 + byte] = static_cast<std::uint8_t>(lanes[lane] >> (8 * byte));
        }
    }
}

// SHA3-512 of up to Width messages that share every block but their last: each last block
// (9 lanes) is absorbed into a copy of the shared `state`, the permutations run side by side
// and `count` digests of 64 bytes are written. Unused lanes repeat the first message; their
// digests are dropped. Lanes also provides load and store of Width lanes from 64-byte
// aligned memory.
template <typename Lanes, std::size_t Width>
inline void sha3_512_finish_side_by_side(const std::uint64_t* state,
                                         const std::uint64_t* last_blocks, std::size_t count,
                                         std::uint8_t* digests) {
    alignas(64) std::uint64_t gathered[Width];
    typename Lanes::Lane lanes[25];
    for (int lane = 0; lane < 25; ++lane) {
        for (std::size_t i = 0; i < Width; ++i) {
            std::uint64_t value = state[lane];
            if (lane < 9) value ^= last_blocks[(i < count ? i : 0) * 9 + lane];
            gathered[i] = value;
        }
        lanes[lane] = Lanes::load(gathered);
    }
    keccak_rounds<Lanes>(lanes);
    alignas(64) std::uint64_t out[8][Width];
    for (int lane = 0; lane < 8; ++lane) Lanes::store(out[lane], lanes[lane]);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t digest_lanes[8];
        for (int lane = 0; lane < 8; ++lane) digest_lanes[lane] = out[lane][i];
        lanes_to_digest(digest_lanes, digests + 64 * i);
    }
}

// Width whole states stored lane by lane (lane l of state i at lanes[l * Width + i], 64-byte
// aligned), permuted in place: for sponges that share no blocks, such as the many SHAKE128
// streams of a signature key's matrix.
template <typename Lanes, std::size_t Width>
inline void permute_side_by_side(std::uint64_t* lanes) {
    typename Lanes::Lane state[25];
    for (int lane = 0; lane < 25; ++lane) state[lane] = Lanes::load(lanes + lane * Width);
    keccak_rounds<Lanes>(state);
    for (int lane = 0; lane < 25; ++lane) Lanes::store(lanes + lane * Width, state[lane]);
}

}  // namespace
}  // namespace vorn
