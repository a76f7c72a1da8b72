#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include "core/providers/AppCollaborators.h"
#include "support/Clock.h"
#include "support/JsonWriter.h"
#include "support/OrderedMap.h"

namespace vl {

struct ComfyUiServiceProbe;

// Client of the ComfyUI server that turns a webcam picture into an AI result: upload, queue the
// filled workflow, poll until it produced an image, download it. Holds no connection between
// requests. Jobs on one object may run at the same time; the object must outlive them, which it
// does by itself when it is owned by a shared_ptr (a job keeps its client alive).
class ComfyUiService : public AiClient, public std::enable_shared_from_this<ComfyUiService> {
public:
    using TemplateValue = std::variant<QString, qint64>;
    using TemplateValues = OrderedMap<QString, TemplateValue>;

    // The state's options type, so the state can hold this client as its AiClient.
    using GenerateOptions = AiGenerateOptions;

    // The clock drives the generation deadline, the pause between polls and every request limit.
    ComfyUiService(Clock& clock, QString baseUrl, Duration timeout);

    QString baseUrl;
    Duration timeout;             // the generation deadline; Duration::max() never passes
    std::optional<Json> workflow; // the decoded template, once the first job loaded it

    // Runs one job end to end and gives `options.output` once the result is complete there.
    // Failures: StateError for the server's refusals, TimeoutError for the deadline and for a
    // request in which nothing moves for 120 s, the platform's errors otherwise.
    QCoro::Task<QString> generate(QString input, GenerateOptions options) override;

    // One line describing the server at a typed URL, or none when nothing answered. Never fails.
    static QCoro::Task<std::optional<QString>> testConnection(QString url, Clock& clock = Clock::system());

private:
    friend struct ComfyUiServiceProbe;

    struct Output {
        QString filename;
        QString subfolder;
        QString type;
    };

    QCoro::Task<QString> _upload(QString input);
    QCoro::Task<Json> _loadWorkflow();
    static Json _applyTemplate(const Json& workflow, const TemplateValues& values);
    QCoro::Task<QString> _queue(Json workflow);
    QCoro::Task<Output> _waitForOutput(QString promptId, std::function<void(int)> onQueuePosition);
    QCoro::Task<std::optional<Output>> _pollHistory(QString promptId);
    QCoro::Task<int> _queuePosition(QString promptId);
    QCoro::Task<QString> _download(Output output, QString file);

    // Where a template file may be, best first, for a process in `currentDir` whose executable
    // lives in `executableDir`.
    static QStringList _templatePlaces(const QString& currentDir, const QString& executableDir);
    // The first of those files that reads whole as UTF-8, else the built-in template.
    static QString _readTemplateText(const QStringList& places);
    // A name for the upload that no earlier upload of this process used.
    static QString _uploadName(const Clock& clock);

    QString _endpoint(const QString& path) const;

    Clock& _clock;
};

} // namespace vl
