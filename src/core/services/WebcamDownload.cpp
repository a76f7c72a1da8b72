#include "core/services/WebcamService.h"

#include <chrono>

#include <QUrl>

#include "core/utils/PictureCheck.h"
#include "support/Errors.h"
#include "support/Http.h"

namespace vl {

using namespace std::chrono_literals;

namespace {

// A stream behind a webcam address would otherwise fill memory and then the disk; no webcam
// picture comes near this.
constexpr qsizetype maxPictureBytes = qsizetype(64) << 20;
// One refresh period: a picture still arriving by then is older than the next one would be.
constexpr Duration bodyLimit = 120s;

struct TooLarge {};
struct NotOk {};
struct NotWanted {};

} // namespace

QCoro::Task<std::optional<QByteArray>> WebcamService::download(Clock& clock, Webcam webcam,
                                                               std::function<bool()> wanted) {
    // Tolerant, as a browser is: a space or a brace in a catalogue URL is encoded, not refused.
    const QUrl url(webcam.uri, QUrl::TolerantMode);
    // Only the web: a catalogue entry must never make us read a local file or another scheme.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty()) {
        co_return std::nullopt;
    }
    HttpRequest request;
    request.url = url;
    request.headers.emplaceBack("User-Agent", "vistaloom");
    request.headTimeout = 30s;
    // A peer that stops sending mid-body would otherwise hold the refresh forever.
    request.stallTimeout = 30s;
    request.bodyTimeout = bodyLimit;
    request.maxRedirects = 5;
    // Collected here rather than by the helper, so the size is checked as the bytes arrive.
    QByteArray body;
    // Asked at every step of the response, so a body nobody needs any more stops growing.
    const auto stillWanted = [&wanted] {
        if (wanted && !wanted()) {
            throw NotWanted{};
        }
    };
    request.onHead = [stillWanted](const HttpResponse& head) {
        stillWanted();
        if (head.status != 200) {
            throw NotOk{};
        }
    };
    request.onBody = [&body, stillWanted](const QByteArray& chunk) {
        stillWanted();
        if (chunk.size() > maxPictureBytes - body.size()) {
            throw TooLarge{};
        }
        growWithin(body, chunk.size(), maxPictureBytes);
        body += chunk;
    };
    const QString failed = QStringLiteral("Failed to download ") + webcam.uri;
    try {
        // httpFetch makes a client for this request alone and frees it on every path.
        (void)co_await httpFetch(clock, request);
    } catch (const TooLarge&) {
        throw StateError(failed + QStringLiteral(": the picture is larger than 64 MiB"));
    } catch (const TimeoutError& e) {
        if (e.duration() == bodyLimit) {
            throw StateError(
                failed + QStringLiteral(": the picture was still arriving 120 s after the response head"));
        }
        co_return std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
    // Pictures are recognised by their content, and one that cannot become a wallpaper is not
    // stored in place of the last one that could.
    const PictureCheck check = checkPicture(body);
    if (check.verdict == PictureCheck::Verdict::TooLarge) {
        throw StateError(failed + QStringLiteral(": ") + check.tooLargeText());
    }
    if (check.verdict == PictureCheck::Verdict::NoPicture) {
        co_return std::nullopt;
    }
    co_return body;
}

} // namespace vl
