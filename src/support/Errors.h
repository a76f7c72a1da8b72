#pragma once

#include <chrono>
#include <exception>

#include <QByteArray>
#include <QString>

namespace vl {

// Base of every failure the program raises itself. The printed form is what status lines show,
// so it is fixed when the error is made.
class Error : public std::exception {
public:
    explicit Error(QString printed);
    const char* what() const noexcept override { return _utf8.constData(); }
    const QString& printed() const { return _printed; }

private:
    QString _printed;
    QByteArray _utf8;
};

// A violated expectation of one of our services; prints as "Bad state: " + message.
class StateError : public Error {
public:
    explicit StateError(QString message);
    const QString& message() const { return _message; }

private:
    QString _message;
};

// A deadline that passed; prints as "TimeoutException after H:MM:SS.ffffff: " + message.
class TimeoutError : public Error {
public:
    TimeoutError(std::chrono::microseconds duration, QString message);
    std::chrono::microseconds duration() const { return _duration; }
    const QString& message() const { return _message; }

private:
    std::chrono::microseconds _duration;
    QString _message;
};

// Input that cannot be understood (an undecodable picture); prints as "FormatException: " + message.
class FormatError : public Error {
public:
    explicit FormatError(QString message);
    const QString& message() const { return _message; }

private:
    QString _message;
};

// A failure reported by the platform (file system, network); prints as the platform's own text.
class IoError : public Error {
public:
    explicit IoError(QString platformText)
        : Error(std::move(platformText)) {}
};

// A peer's text made fit for one status line: it keeps its words but loses the trailing white
// space and line breaks that servers tend to end their messages with.
QString peerText(const QString& text);

// The printed form of any exception: ours as above, anything else as its what().
QString printedForm(const std::exception& e);

// "H:MM:SS.ffffff"; hours are not padded and not wrapped.
QString formatDuration(std::chrono::microseconds d);

} // namespace vl
