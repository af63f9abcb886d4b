// Any bytes as they arrive on a loopback connection, read as a request on the peer port, a
// request on the control port, or a reply: the read fails with Invalid, or yields a frame
// whose command and length pass the rules of what was being read and whose payload is the
// bytes that followed the header.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/errors.hpp"
#include "net/frame.hpp"
#include "net/frame_format.hpp"
#include "platform/socket.hpp"

namespace {

namespace format = vorn::net::frame_format;
using vorn::platform::Socket;

// The harness's own set-up failed, not the code under test: says which step and why.
[[noreturn]] void harness_failure(const char* step) {
    std::perror(step);
    std::abort();
}

struct Loopback {
    Socket listener = Socket::open_tcp();
    std::uint16_t port = 0;

    Loopback() {
        if (!vorn::platform::start_sockets() || !listener.valid() ||
            !listener.bind({0x7F000001, 0}) || !listener.listen(16))
            harness_failure("loopback listener");
        port = listener.local_endpoint()->port;
    }
};

// The bytes are sent and the sending side closed before the read starts, so the read sees
// exactly them and then the end of the connection. The closing side keeps its port in
// TIME_WAIT for a minute, so thousands of runs a second would use up the ports of one source
// address: the client takes its source address in turn from all of 127.0.0.0/8's first 254.
Socket connection_carrying(Loopback& loopback, const std::uint8_t* data, std::size_t size) {
    static std::uint32_t next_source = 0;
    const std::uint32_t source = 0x7F000001 + next_source++ % 254;
    Socket client = Socket::open_tcp();
    if (!client.valid()) harness_failure("client socket");
    if (!client.bind({source, 0})) harness_failure("client bind");
    // libFuzzer's timer signal can interrupt the connect, which then goes on by itself.
    const vorn::platform::ConnectStart start = client.start_connect({0x7F000001, loopback.port});
    if (start == vorn::platform::ConnectStart::failed ||
        (start == vorn::platform::ConnectStart::in_progress &&
         (client.wait_writable(std::chrono::seconds(10)) != vorn::platform::Readiness::ready ||
          !client.pending_error_clear())))
        harness_failure("client connect");
    auto accepted = loopback.listener.accept();
    if (!accepted) harness_failure("accept");
    std::size_t sent = 0;
    while (sent < size) {
        std::size_t moved = client.send_some({data + sent, size - sent});
        if (moved == 0) std::abort();
        sent += moved;
    }
    client.close();
    return std::move(accepted->socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Loopback loopback;
    // The loopback buffers hold the whole input; larger inputs say nothing new.
    if (size == 0 || size > 65'536) return 0;
    const std::uint8_t mode = data[0] % 3;
    Socket server = connection_carrying(loopback, data + 1, size - 1);
    const std::string_view accepted = mode == 0   ? format::kPeerCommands
                                      : mode == 1 ? format::kControlCommands
                                                  : std::string_view();
    // A reply read expects the command of the request; the header's own command byte is
    // taken for it, so matching replies get through.
    std::uint8_t expected = 0;
    if (mode == 2) expected = size > 9 && data[1 + 8] != 0 ? data[1 + 8] : 'S';
    vorn::net::Frame frame;
    try {
        frame = vorn::net::read_frame(server, accepted, 3, expected);
    } catch (const vorn::Invalid&) {
        return 0;
    }
    // Whatever follows the frame on the connection is never read.
    if (size - 1 < format::kHeaderBytes + frame.payload.size()) std::abort();
    if (!std::equal(frame.payload.begin(), frame.payload.end(), data + 1 + format::kHeaderBytes))
        std::abort();
    if (mode != 2) {
        if (accepted.find(char(frame.command)) == std::string_view::npos) std::abort();
        if (!format::request_length_allowed(frame.command, std::uint32_t(frame.payload.size()),
                                            accepted))
            std::abort();
    } else if (frame.command != 'E' && frame.command != expected) {
        std::abort();
    }
    return 0;
}
