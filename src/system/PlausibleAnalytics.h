#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "support/Clock.h"
#include "support/JsonWriter.h"

namespace vl {

// Posts usage events to a Plausible events endpoint, best effort: callers never wait for it and
// nothing that happens while sending is reported. Each event travels on a client of its own.
//
// pageview and event are virtual so the application state's tests can hand in their own.
class PlausibleAnalytics {
public:
    PlausibleAnalytics(Clock& clock, QUrl endpoint);
    virtual ~PlausibleAnalytics() = default;

    // Sends to defaultEndpoint() on the system clock.
    static PlausibleAnalytics& instance();
    // http://<VL_ANALYTICS_HOST>:9093/api/event
    static QUrl defaultEndpoint();

    // Sends "pageview". Never fails.
    virtual QCoro::Task<void> pageview();
    // Sends the named event ("ai_fill", "ai_upsample"). Never fails.
    virtual QCoro::Task<void> event(QString name);

    // The body of one event: "name", "domain", "url", in that order.
    static Json eventPayload(const QString& name = QStringLiteral("pageview"));

    QCoro::Task<void> _send(Json body);

private:
    Clock& _clock;
    QUrl _endpoint;
};

} // namespace vl
