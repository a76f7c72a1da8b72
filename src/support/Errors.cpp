/*
 * Builds the printed form of each of the program's errors once, at construction, and keeps a UTF-8
 * copy so what() can return a pointer that lives as long as the error. Helpers trim a peer's text,
 * print any exception and format durations.
 */
#include "support/Errors.h"

namespace vl {

// _utf8 is made from _printed, which works only because _printed is declared first and so is
// already set.
Error::Error(QString printed)
    : _printed(std::move(printed))
    , _utf8(_printed.toUtf8()) {}

StateError::StateError(QString message)
    : Error(QStringLiteral("Bad state: ") + message)
    , _message(std::move(message)) {}

TimeoutError::TimeoutError(std::chrono::microseconds duration, QString message)
    : Error(QStringLiteral("TimeoutException after ") + formatDuration(duration) + QStringLiteral(": ") +
            message)
    , _duration(duration)
    , _message(std::move(message)) {}

FormatError::FormatError(QString message)
    : Error(QStringLiteral("FormatException: ") + message)
    , _message(std::move(message)) {}

QString peerText(const QString& text) {
    qsizetype end = text.size();
    // Only trailing white space goes; text that is all white space becomes empty.
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.left(end);
}

QString printedForm(const std::exception& e) {
    // Our errors print as built; any other exception's what() is read as UTF-8.
    if (const auto* own = dynamic_cast<const Error*>(&e)) {
        return own->printed();
    }
    return QString::fromUtf8(e.what());
}

QString formatDuration(std::chrono::microseconds d) {
    const bool negative = d.count() < 0;
    // Work on the magnitude as unsigned so the most negative value does not overflow.
    const auto total = negative ? 0ull - static_cast<unsigned long long>(d.count())
                                : static_cast<unsigned long long>(d.count());
    // Worked example: 3723000001 µs gives "1:02:03.000001", and -1500000 µs gives
    // "-0:00:01.500000".
    const unsigned long long micros = total % 1000000ull;
    const unsigned long long seconds = (total / 1000000ull) % 60ull;
    const unsigned long long minutes = (total / 60000000ull) % 60ull;
    const unsigned long long hours = total / 3600000000ull;
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

} // namespace vl
