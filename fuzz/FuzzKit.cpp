/*
 * Sets up the process shared by the fuzz targets: one application object and one temporary scratch
 * folder that the environment's data locations point into. Every other helper here assumes start()
 * has run, since scratch() dereferences the pointer it sets. The file helpers do not throw:
 * writeScratch aborts through fail, and readFile returns an empty array when it cannot open the
 * file.
 */
#include "FuzzKit.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace vl::fuzz {

namespace {
QTemporaryDir* scratchDir = nullptr;
}

void start() {
    // Static, because Qt needs argc and argv to stay valid while the application object lives. A
    // second call also reuses the same object.
    static int argc = 1;
    static char name[] = "vistaloom-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // In memory where the system offers it: the atomic writes sync every file to disk, which
    // would otherwise set the pace of the state and settings targets.
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    // Static, so the folder lasts until the process exits, and QTemporaryDir removes it then.
    static QTemporaryDir dir(base + QStringLiteral("/vistaloom-fuzz-XXXXXX"));
    if (!dir.isValid()) {
        fail("no scratch folder");
    }
    scratchDir = &dir;
    const QByteArray root = QFile::encodeName(dir.path());
    qputenv("LOCALAPPDATA", root + "/local");
    qputenv("HOME", root + "/home");
    QDir().mkpath(dir.path() + QStringLiteral("/local/vistaloom"));
    QDir().mkpath(dir.path() + QStringLiteral("/home"));
}

QString scratch() {
    return scratchDir->path();
}

QString writeScratch(const QString& name, const QByteArray& bytes) {
    const QString path = scratch() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        fail("cannot write a scratch file");
    }
    return path;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as empty, so callers that check its contents treat it as
    // not written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void pumpEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Deferred deletions are sent explicitly, because processEvents alone does not run them
    // outside a running event loop. Without this, deleteLater'd sockets would pile up between
    // rounds.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace vl::fuzz
