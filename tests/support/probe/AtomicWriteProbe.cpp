// Our atomic writer in a process of its own, so a test can run it under a file size limit
// (prlimit --fsize): the write past the limit comes back short, as on a full disk. Writes
// <bytes> bytes in <chunks> equal pieces to <path> and prints "ok" or the printed failure; with
// "replace" after them, the way that replaces whatever the name holds.
#include <csignal>
#include <cstdio>

#include <QByteArray>
#include <QString>

#include "support/AtomicFile.h"
#include "support/Errors.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: atomic_write_probe PATH BYTES CHUNKS [replace]\n");
        return 2;
    }
    // Without this the kernel ends the process at the limit instead of shortening the write.
    std::signal(SIGXFSZ, SIG_IGN);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const qsizetype bytes = QByteArray(argv[2]).toLongLong();
    const qsizetype chunks = QByteArray(argv[3]).toLongLong();
    const vl::AtName atName =
        argc == 5 && QByteArray(argv[4]) == "replace" ? vl::AtName::Replace : vl::AtName::FollowLink;
    try {
        if (chunks == 1) {
            vl::writeFileAtomic(path, QByteArray(bytes, 'n'), atName);
        } else {
            vl::AtomicFileWriter writer(path, std::nullopt, atName);
            for (qsizetype i = 0; i < chunks; ++i) {
                writer.write(QByteArray(bytes / chunks, 'n'));
            }
            writer.commit();
        }
        std::printf("ok\n");
    } catch (const std::exception& e) {
        std::printf("%s\n", vl::printedForm(e).toUtf8().constData());
    }
    return 0;
}
