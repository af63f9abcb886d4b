/*
 * Builds the first block of a network and caches its id: mainnet's nonce and identity are
 * constants checked against the computed hash, while the local nonce is found by search.
 */
#include "core/genesis.hpp"

#include "core/errors.hpp"
#include "core/hex.hpp"

namespace vorn {

Block genesis_block(NetworkId network) {
    require(network == kLocalNet || network == kMainnet, "testnet remains reserved");

    Block block;
    Header& header = block.header;
    header.version = 1;
    header.network = network;
    header.height = 0;
    header.target = pow_limit(network);
    header.timestamp = kLocalGenesisTimestamp;
    header.nonce = 0;
    header.merkle_root = merkle_root(block.transactions);

    if (network == kMainnet) {
        header.timestamp = kMainnetGenesisTimestamp;
        header.nonce = kMainnetGenesisNonce;
        // The comparison is on text and to_hex emits lower-case digits, so the constant must be
        // lower case as well.
        require(check_proof_of_work(header) && to_hex(block_id(header)) == kMainnetGenesisIdentity,
                "mainnet genesis identity mismatch");
    } else {
        // About two attempts: the local limit admits half of all hashes.
        while (!check_proof_of_work(header)) ++header.nonce;
    }
    return block;
}

const Hash512& genesis_id(NetworkId network) {
    require(network == kLocalNet || network == kMainnet, "testnet remains reserved");
    // Both ids are computed on the first call, whichever network was asked for, so a mainnet
    // mismatch also fails a caller that wants only the local id.
    static const Hash512 mainnet = block_id(genesis_block(kMainnet).header);
    static const Hash512 local = block_id(genesis_block(kLocalNet).header);
    return network == kMainnet ? mainnet : local;
}

}  // namespace vorn
