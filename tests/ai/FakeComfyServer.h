#pragma once

#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "support/JsonWriter.h"
#include "support/ScriptedHttpServer.h"

namespace vl::test {

// A stand-in for a ComfyUI server, speaking the part of its HTTP API our client uses: multipart
// "/upload/image", "/prompt", "/history/<id>", "/queue", "/view" and "/system_stats". It checks
// what it is sent the way the real one would reject it, records it, and follows a per-scenario
// script of what the history says at each poll.
class FakeComfyServer {
public:
    // What the history and the queue say about a prompt at one poll of its history.
    struct Phase {
        enum class Kind { Absent, Pending, Running, Completed, Failed, Raw };
        Kind kind = Kind::Absent;
        int place = 0;               // Pending: 1-based place among the waiting prompts
        std::optional<Json> outputs; // Completed: the entry's "outputs"; default one PNG image
        Json messages;               // Failed: the status's "messages"; default a KSampler error
        ScriptedResponse raw;        // Raw: the history answer exactly

        static Phase absent();
        static Phase pending(int place);
        static Phase running();
        static Phase completed(std::optional<Json> outputs = std::nullopt);
        static Phase failed(Json messages = nullptr);
        static Phase rawAnswer(ScriptedResponse response);
    };

    struct FormPart {
        QByteArray name;
        std::optional<QByteArray> filename;
        QByteArray contentType;
        QByteArray data;
    };

    FakeComfyServer();

    QString baseUrl() const;
    ScriptedHttpServer& http() { return _http; }
    const ScriptedHttpServer& http() const { return _http; }

    // Poll n of a prompt's history gets phase n; the last one repeats.
    void setPhases(QList<Phase> phases) { _phases = std::move(phases); }
    // The template the client fills: every text with a placeholder must come back filled, every
    // other value unchanged. Without one, only leftover placeholders are looked for.
    void setTemplate(Json workflowTemplate) { _template = std::move(workflowTemplate); }

    // Answers that replace the fake's own for one endpoint.
    std::optional<ScriptedResponse> uploadAnswer, promptAnswer, queueAnswer, viewAnswer, statsAnswer;
    Json systemStats;
    QHash<QByteArray, int> delays; // path -> real-time pause before the fake's own answer

    // What arrived.
    QList<QList<FormPart>> uploads;
    QList<Json> prompts;  // every "/prompt" body, decoded
    QStringList problems; // why a queued workflow was refused
    QList<RecordedRequest> views;
    int historyPolls() const;

private:
    struct Prompt {
        QString id;
        int polls = 0;
        QString prefix;
        int width = 64;
        int height = 64;
    };

    ScriptedResponse _onUpload(const RecordedRequest& r);
    ScriptedResponse _onPrompt(const RecordedRequest& r);
    ScriptedResponse _onHistory(const RecordedRequest& r);
    ScriptedResponse _onQueue(const RecordedRequest& r);
    ScriptedResponse _onView(const RecordedRequest& r);
    void _check(const Json& workflow);
    void _compare(const Json& expected, const Json& actual, const QString& where);
    Phase _phaseOf(const Prompt& p) const;
    Json _imageOf(const Prompt& p) const;

    ScriptedHttpServer _http;
    QList<Phase> _phases{Phase::completed()};
    std::optional<Json> _template;
    QList<Prompt> _prompts;
    QStringList _storedNames;
    QHash<QString, int> _imageOwner; // output file name -> index into _prompts
};

// A real PNG (8-bit RGB, a gradient) of the given size.
QByteArray makePng(int width, int height);

} // namespace vl::test
