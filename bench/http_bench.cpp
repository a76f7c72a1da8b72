// A 60 MiB download from a loopback server, through httpFetch and through `curl -o`, each in a
// process of its own against the same server, interleaved: the CPU (user and system) and the
// peak memory of each, and our figures against curl's. Ours runs twice: the body kept in memory
// (as a picture or an AI result is) and streamed to a file (as the installer is, and as curl
// does).
//
//   http_bench [RUNS]          default 5
//   http_bench serve FILE      (inner) serves FILE to every request; prints its port
//   http_bench fetch URL OUT   (inner) downloads URL, kept in memory, or to OUT when OUT is not "-"
//   http_bench touch           (inner) writes 60 MiB of fresh memory: what keeping the body costs
//                              at the least, whoever downloads it (page faults are dear on some
//                              machines)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "support/Clock.h"
#include "support/Errors.h"
#include "support/Http.h"

namespace {

using namespace std::chrono_literals;

constexpr qint64 fileBytes = 60 * 1024 * 1024;

int serve(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 2;
    }
    const QByteArray body = file.readAll();
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 2;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&server, &body] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [socket, &body] {
                socket->readAll();
                if (socket->property("sent").toBool()) {
                    return;
                }
                socket->setProperty("sent", true);
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
                socket->write(body);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    std::printf("%d\n", int(server.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

QCoro::Task<void> fetchTask(QUrl url, QString out, int& status) {
    vl::HttpRequest request;
    request.url = url;
    request.headTimeout = 30s;
    request.stallTimeout = 30s;
    request.maxBodyBytes = 64 * 1024 * 1024;
    QFile file(out);
    if (out != QLatin1String("-")) {
        if (!file.open(QIODevice::WriteOnly)) {
            co_return;
        }
        request.onBody = [&file](const QByteArray& chunk) {
            if (file.write(chunk) != chunk.size()) {
                throw vl::IoError(file.errorString());
            }
        };
    }
    try {
        const vl::HttpResponse response = co_await vl::httpFetch(vl::Clock::system(), request);
        status = response.body.size() == fileBytes || file.size() == fileBytes ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(vl::printedForm(e)));
    }
    QCoreApplication::quit();
}

int fetch(const QString& url, const QString& out) {
    int status = 1;
    fetchTask(QUrl(url), out, status);
    QCoreApplication::exec();
    return status;
}

struct Usage {
    double cpuMs = 0;
    long peakKiB = 0;
};

// Runs a program and gives what it took, from the kernel's own accounting of that child.
Usage measure(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("serve")) {
        return serve(args.value(2));
    }
    if (args.value(1) == QLatin1String("fetch")) {
        return fetch(args.value(2), args.value(3));
    }
    if (args.value(1) == QLatin1String("touch")) {
        QByteArray memory(fileBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < memory.size(); i += 4096) {
            memory[i] = char(i);
        }
        return memory[4096] == 1 ? 1 : 0;
    }
    const int runs = std::max(1, args.value(1, QStringLiteral("5")).toInt());
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "curl is missing\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, '\0');
        quint32 noise = 2463534242u;
        for (qint64 written = 0; written < fileBytes; written += block.size()) {
            for (char& c : block) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                c = char(noise);
            }
            file.write(block);
        }
    }
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("serve"), source});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "no server\n");
        return 1;
    }
    const std::string url =
        "http://127.0.0.1:" + QString::fromLatin1(server.readLine().trimmed()).toStdString() + "/file.bin";
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string out = dir.filePath(QStringLiteral("out.bin")).toStdString();

    std::vector<double> keptCpu, fileCpu, curlCpu, keptPeak, filePeak, curlPeak, touchCpu;
    for (int i = 0; i < runs; ++i) {
        const Usage kept = measure({self, "fetch", url, "-"});
        const Usage file = measure({self, "fetch", url, out});
        const Usage theirs = measure({curl.toStdString(), "-s", "-o", out, url});
        touchCpu.push_back(measure({self, "touch"}).cpuMs);
        keptCpu.push_back(kept.cpuMs);
        fileCpu.push_back(file.cpuMs);
        curlCpu.push_back(theirs.cpuMs);
        keptPeak.push_back(double(kept.peakKiB) / 1024);
        filePeak.push_back(double(file.peakKiB) / 1024);
        curlPeak.push_back(double(theirs.peakKiB) / 1024);
    }
    server.kill();
    server.waitForFinished();
    std::printf("download=60MiB runs=%d (medians; CPU is user + system)\n", runs);
    std::printf("curl -o:              cpu_ms=%.0f peak_rss_mb=%.1f\n", median(curlCpu), median(curlPeak));
    std::printf("httpFetch to a file:  cpu_ms=%.0f peak_rss_mb=%.1f cpu_ratio_vs_curl=%.2f\n",
                median(fileCpu), median(filePeak), median(fileCpu) / median(curlCpu));
    std::printf("httpFetch kept:       cpu_ms=%.0f peak_rss_mb=%.1f cpu_ratio_vs_curl=%.2f\n",
                median(keptCpu), median(keptPeak), median(keptCpu) / median(curlCpu));
    std::printf("# writing 60 MiB of fresh memory alone (a Qt program, no download): cpu_ms=%.0f\n",
                median(touchCpu));
    return 0;
}
