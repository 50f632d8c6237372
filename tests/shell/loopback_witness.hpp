#pragma once
// A loopback listener for the hidden web view tests: it notes only whether
// anything connected, which a view that must load nothing never does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zornes::shell {

/// A loopback listener that only notes whether anyone connected.
class LoopbackWitness {
public:
    LoopbackWitness()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_socket, 4);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackWitness() { close(m_socket); }

    int port() const { return m_port; }
    bool contacted() const
    {
        pollfd waiting{m_socket, POLLIN, 0};
        return poll(&waiting, 1, 0) > 0;
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

} // namespace zornes::shell
