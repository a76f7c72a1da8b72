#include "core/services/WebcamService.h"

#include <chrono>

#include <QUrl>

#include "support/Http.h"

namespace vl {

using namespace std::chrono_literals;

QCoro::Task<std::optional<QByteArray>> WebcamService::download(Clock& clock, Webcam webcam) {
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
    request.maxRedirects = 5;
    // The picture is kept in memory; a stream behind a webcam address must not fill it.
    request.maxBodyBytes = 64 * 1024 * 1024;
    try {
        // httpFetch makes a client for this request alone and frees it on every path.
        HttpResponse response = co_await httpFetch(clock, request);
        if (response.status != 200) {
            co_return std::nullopt;
        }
        co_return std::move(response.body);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace vl
