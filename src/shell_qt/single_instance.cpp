#include "shell_qt/single_instance.hpp"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace shell_qt {

namespace {
constexpr qint64 k_max_handover = 1 << 20;  // a hand-over is a few hundred bytes; cap hostile input
}

std::string encode_handover(const Handover& h) {
    nlohmann::json j{{"args", h.args}, {"cwd", h.cwd}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Handover> decode_handover(const std::string& line) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto args = j.find("args");
    const auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
        return std::nullopt;
    Handover h;
    for (const auto& a : *args) {
        if (!a.is_string()) return std::nullopt;
        h.args.push_back(a.get<std::string>());
    }
    h.cwd = cwd->get<std::string>();
    return h;
}

std::string instance_name(const std::string& data_folder) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(data_folder), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return "panelwright-" + std::to_string(::getuid()) + "-" + digest.toStdString();
}

std::expected<std::string, std::string> private_socket_dir(const char* runtime_dir) {
    std::string dir;
    if (runtime_dir && *runtime_dir == '/') {
        dir = runtime_dir;
    } else {
        dir = "/tmp/panelwright-" + std::to_string(::getuid());
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(dir + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(dir + " is not a folder");
    if (st.st_uid != ::getuid()) return std::unexpected(dir + " belongs to another user");
    if ((st.st_mode & 077) != 0) return std::unexpected(dir + " is open to other users");
    return dir;
}

std::expected<std::string, std::string> instance_socket_path(const std::string& data_folder) {
    auto dir = private_socket_dir(std::getenv("XDG_RUNTIME_DIR"));
    if (!dir) return std::unexpected(dir.error());
    return *dir + "/" + instance_name(data_folder);
}

SingleInstance::SingleInstance(std::string name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool SingleInstance::hand_over(const Handover& h, int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name_));
    if (!socket.waitForConnected(timeout_ms)) return false;
    const std::string msg = encode_handover(h);
    socket.write(msg.data(), static_cast<qint64>(msg.size()));
    if (!socket.waitForBytesWritten(timeout_ms)) return false;
    // The acknowledgement tells that the running instance accepted the launch.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeout_ms)) return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen(std::function<void(Handover)> on_launch) {
    on_launch_ = std::move(on_launch);
    held_by_live_ = false;
    // Who is the instance is decided by a lock beside the socket, held for the life of the
    // process and released by the system when it ends, crash included. Listening alone cannot
    // decide it: Qt puts its socket in place by renaming over the path, so a second listener
    // would silently displace a live instance that was merely slow to acknowledge, or that
    // started at the same moment, and two instances would run on one data folder.
    if (lock_fd_ < 0) {
        const std::string lock_path = name_ + ".lock";
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            qWarning("panelwright: single-instance lock unavailable: %s", std::strerror(errno));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            held_by_live_ = errno == EWOULDBLOCK;
            ::close(fd);
            return false;
        }
        lock_fd_ = fd;
    }
    delete server_;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(name_);
    // We hold the lock, so a socket left here belongs to an instance that is gone.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        qWarning("panelwright: single-instance socket unavailable: %s",
                 qPrintable(server_->errorString()));
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > k_max_handover) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine()) return;
                const auto h = decode_handover(socket->readLine().toStdString());
                if (!h) {
                    socket->disconnectFromServer();
                    return;
                }
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                if (on_launch_) on_launch_(*h);
            });
        }
    });
    return true;
}

SingleInstance::Claim SingleInstance::claim(const Handover& h,
                                            std::function<void(Handover)> on_launch, int attempts,
                                            int timeout_ms) {
    for (int i = 0; i < attempts; ++i) {
        if (hand_over(h, timeout_ms)) return Claim::HandedOver;
        if (listen(on_launch)) return Claim::Listening;
        if (!held_by_live_) return Claim::Failed;
        // The holder may be between taking the lock and listening: give it a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Claim::HeldByOther;
}

}  // namespace shell_qt
