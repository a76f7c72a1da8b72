// Someone who keeps connections to a local port open and opens each one again at once when it is
// cut, sending nothing: connection_holder PORT COUNT. Prints "holding" once every one of the
// COUNT connections has been made at least once, and on SIGTERM "opened N cut M" before it
// ends. The tests run it as another user to see that it cannot crowd that user's peers out.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

struct Connection {
    int fd = -1;
    bool connected = false;
    bool everConnected = false;
};

long opened = 0;
long cut = 0;

void connected(Connection& connection) {
    connection.connected = true;
    connection.everConnected = true;
    ++opened;
}

void open(Connection& connection, int port) {
    connection.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connection.connected = false;
    if (connection.fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        connected(connection);
    } else if (errno != EINPROGRESS) {
        close(connection.fd);
        connection.fd = -1;
    }
}

// Handles what poll saw on one connection; gives whether the connection is gone.
bool serve(Connection& connection, short events) {
    if ((events & (POLLERR | POLLHUP)) != 0) {
        return true;
    }
    if (!connection.connected) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            return true;
        }
        connected(connection);
        return false;
    }
    char buffer[256];
    return read(connection.fd, buffer, sizeof buffer) <= 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: connection_holder PORT COUNT\n", stderr);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGTERM, &action, nullptr);

    std::vector<Connection> connections(static_cast<size_t>(count));
    bool told = false;
    while (!stopping) {
        std::vector<pollfd> polled;
        for (Connection& connection : connections) {
            if (connection.fd < 0) {
                open(connection, port);
            }
            polled.push_back({connection.fd, static_cast<short>(connection.connected ? POLLIN : POLLOUT), 0});
        }
        // The time-out only lets a missed SIGTERM be seen; every real event wakes the poll.
        if (poll(polled.data(), polled.size(), 100) < 0 && errno != EINTR) {
            return 1;
        }
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = connections[i];
            if (connection.fd < 0 || polled[i].revents == 0) {
                continue;
            }
            const bool wasConnected = connection.connected;
            if (serve(connection, polled[i].revents)) {
                cut += wasConnected ? 1 : 0;
                close(connection.fd);
                connection.fd = -1;
                connection.connected = false;
            }
        }
        if (!told) {
            bool all = true;
            for (const Connection& connection : connections) {
                all = all && connection.everConnected;
            }
            if (all) {
                std::fputs("holding\n", stdout);
                std::fflush(stdout);
                told = true;
            }
        }
    }
    for (const Connection& connection : connections) {
        if (connection.fd >= 0) {
            close(connection.fd);
        }
    }
    std::printf("opened %ld cut %ld\n", opened, cut);
    return 0;
}
