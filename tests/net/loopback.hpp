#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/bytes.hpp"
#include "net/endpoint.hpp"
#include "net/frame_format.hpp"
#include "net/transport.hpp"
#include "platform/socket.hpp"

// Real sockets on 127.0.0.1 with ports the system picks, for tests that need a wire.
namespace vorn::test {

inline constexpr std::uint32_t kLoopback = 0x7f000001;

inline std::uint16_t port_of(const platform::Socket& socket) {
    auto local = socket.local_endpoint();
    if (!local) throw std::runtime_error("no local endpoint");
    return local->port;
}

inline platform::Socket loopback_listener() {
    platform::Socket listener = platform::Socket::open_tcp();
    net::open_listener(listener, 0, "127.0.0.1");
    return listener;
}

inline platform::Socket accept_one(platform::Socket& listener) {
    auto accepted = listener.accept();
    if (!accepted) throw std::runtime_error("accept failed");
    return std::move(accepted->socket);
}

// Both ends of one connection, without socket time-outs unless a test sets them.
struct ConnectedPair {
    platform::Socket client;
    platform::Socket server;
};

inline ConnectedPair connected_pair() {
    platform::Socket listener = loopback_listener();
    ConnectedPair pair{platform::Socket::open_tcp(), {}};
    net::connect_with_deadline(pair.client, {kLoopback, port_of(listener)});
    pair.server = accept_one(listener);
    return pair;
}

// The raw bytes of a frame header, for headers the writer would never produce.
inline Bytes frame_header(std::uint32_t network, std::uint32_t version, std::uint8_t command,
                          std::uint32_t length) {
    Bytes header;
    for (std::uint32_t value : {network, version}) {
        for (int shift = 0; shift < 32; shift += 8) header.push_back(std::uint8_t(value >> shift));
    }
    header.push_back(command);
    for (int shift = 0; shift < 32; shift += 8) header.push_back(std::uint8_t(length >> shift));
    return header;
}

inline void send_raw(platform::Socket& socket, ByteSpan bytes) {
    while (!bytes.empty()) {
        std::size_t sent = socket.send_some(bytes);
        if (sent == 0) throw std::runtime_error("raw send failed");
        bytes = bytes.subspan(sent);
    }
}

// A peer that stays silent until released, and that sends `late` if the test never releases
// it within `patience`: a read that should have ended on a time-out then succeeds instead of
// hanging, and the test fails on its outcome.
class SilentPeer {
public:
    SilentPeer(platform::Socket& socket, Bytes late,
               std::chrono::seconds patience = std::chrono::seconds(10))
        : worker_([this, &socket, late = std::move(late), patience] {
              if (released_.wait_for(patience) == std::future_status::ready) return;
              try {
                  send_raw(socket, late);
              } catch (const std::exception&) {
                  // The reader is gone already; its outcome has been recorded.
              }
          }) {}
    ~SilentPeer() {
        release_.set_value();
        worker_.join();
    }

private:
    std::promise<void> release_;
    std::future<void> released_ = release_.get_future();
    std::thread worker_;
};

// Connects to `port` if the test does not release it within `patience`, so that a wait that
// should have ended on something else ends on this connection instead of hanging, and the
// test fails on the readiness it then reads.
class LateConnect {
public:
    explicit LateConnect(std::uint16_t port,
                         std::chrono::seconds patience = std::chrono::seconds(10))
        : worker_([this, port, patience] {
              if (released_.wait_for(patience) == std::future_status::ready) return;
              platform::Socket client = platform::Socket::open_tcp();
              try {
                  net::connect_with_deadline(client, {kLoopback, port});
              } catch (const std::exception&) {
                  // The listener is gone already; the test has its outcome.
              }
              released_.wait();
          }) {}
    ~LateConnect() {
        release_.set_value();
        worker_.join();
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::thread worker_;
};

}  // namespace vorn::test
