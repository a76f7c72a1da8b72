/*
 * Drives ComfyUiService through whole jobs against an in-process fake server: upload, prompt,
 * history polling with a queue lookup between polls, and download. A Rig owns a fake clock, the
 * fake, a temporary data folder and the client. Its step hook moves the clock only at the pause
 * after a queue request, or once to outlast a scripted silence, so time limits are reached without
 * real waiting. Table-driven tests script the fake's phases or answers, then compare the printed
 * failure, the request trail, the reported queue positions and what ends up in the output file.
 */
#include <gtest/gtest.h>

#include "support/DeepJson.h"

#include <limits>
#include <map>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include "ComfyUiServiceProbe.h"
#include "FakeComfyServer.h"
#include "ai/ComfyUiService.h"
#include "ai/DefaultWorkflow.h"
#include "support/AtomicFile.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/HostilePictures.h"
#include "support/TempDataDir.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::FakeComfyServer;
using test::ScriptedResponse;
using Phase = FakeComfyServer::Phase;

// The id the fake gives the first prompt it accepts: its fixed prefix followed by the count of
// accepted prompts, padded to four digits.
const char* kFirstId = "0d6f3c1e-0001";

// Handed to the fake as the template that every sent workflow is compared against.
Json defaultTemplate() {
    return Json::parse(defaultWorkflowText());
}

// One client against one fake server, with the clock moved only while the client pauses
// between polls (or when a scripted silence is known to be waiting for a limit).
struct Rig {
    test::FakeClock clock;
    FakeComfyServer fake;
    test::TempDataDir dir;
    std::shared_ptr<ComfyUiService> service;
    // Path of the picture each job uploads; a row may point it at a missing file before running.
    QString input;
    // Every queue position the client reports, in order, through the callback that options() sets.
    QList<int> positions;
    Duration silenceJump{0}; // moved once, when the server sits on its first request
    QByteArray silentPath;   // ...on this path
    bool silenceJumped = false;

    // An empty base means the fake's own address; the timeout is the whole job's deadline, an hour
    // unless a test shortens it.
    explicit Rig(Duration timeout = 60min, QString base = {}) {
        service = std::make_shared<ComfyUiService>(clock, base.isEmpty() ? fake.baseUrl() : base, timeout);
        // The bytes need not be a real JPEG: the upload test compares what the server receives
        // byte for byte with this file.
        input = dir.write("in/webcam.jpg", "\xff\xd8 not really a jpeg \x00\x01 bytes");
        // Without a template the fake checks only placeholders and uploaded names, not the
        // workflow's shape.
        fake.setTemplate(defaultTemplate());
    }

    // Fresh defaults on each call: 32 x 24, seed 42, and an output path under ai/. The callback
    // captures this Rig, so the options must not outlive it.
    ComfyUiService::GenerateOptions options() {
        ComfyUiService::GenerateOptions o;
        o.output = dir.file("ai/webcam-fill-m0.jpg");
        o.width = 32;
        o.height = 24;
        o.seed = 42;
        o.filenamePrefix = "vistaloom/webcam";
        o.onQueuePosition = [this](int p) { positions.append(p); };
        return o;
    }

    // Path of the newest request the fake recorded, or an empty text before any request.
    QString lastPath() const {
        const auto& r = fake.http().requests();
        return r.isEmpty() ? QString() : QString::fromUtf8(r.last().path());
    }

    // Counts recorded requests whose path starts with silentPath, so the silence jump waits until
    // the silent request has actually reached the fake.
    int silentRequests() const {
        int n = 0;
        for (const auto& r : fake.http().requests()) {
            n += r.path().startsWith(silentPath) ? 1 : 0;
        }
        return n;
    }

    // A pause is the one moment with a single timer armed right after a queue request; moving
    // exactly 2 s then ends it without firing anything behind it.
    void step() {
        // Example: after the queue call that follows a history poll, only the pause timer is
        // armed, so moving 2 s ends the pause and the next poll goes out.
        if (clock.activeTimers() == 1 && lastPath() == "/queue") {
            clock.advance(2s);
        } else if (silenceJump.count() > 0 && !silenceJumped && silentRequests() > 0) {
            // Otherwise the clock jumps once, after the silent request has arrived. Events run for
            // 20 ms first, then the clock moves by silenceJump, which either reaches the client's
            // limit on that request or, for a shorter jump, stays under it.
            silenceJumped = true;
            test::processEvents(20ms);
            clock.advance(silenceJump);
        }
    }

    QString run(ComfyUiService::GenerateOptions o) {
        // Gives the job up to 30 s and calls step on each turn of the wait; returns the output
        // path the job reports.
        return test::wait(service->generate(input, std::move(o)), 30s, [this] { step(); });
    }
    QString run() { return run(options()); }

    // The printed form of the failure, or "ok".
    QString outcome() {
        // Failures come back as the exception's printed form, so a row can compare the type and
        // the message as one text.
        try {
            run();
            return "ok";
        } catch (const std::exception& e) {
            return printedForm(e);
        }
    }
};

TEST(ComfyUiService, FullJobSendsTheServerExactlyWhatItExpects) {
    Rig rig(60min, QString()); // base URL given with a trailing "/" below
    // The expected request targets below carry single slashes, so the client must join its paths
    // to this base without doubling the slash.
    rig.service->baseUrl = rig.fake.baseUrl() + "/";
    // Four history polls, with a queue call after each of the first three. Absent reads as 0;
    // pending(3) puts two others ahead and reads as 3; running reads as 0; completed ends the
    // polling.
    rig.fake.setPhases({Phase::absent(), Phase::pending(3), Phase::running(), Phase::completed()});
    auto o = rig.options();
    o.width = 1920;
    o.height = 1080;
    // A space, a slash and a plus in the prefix show how the download query is encoded: the space
    // becomes +, the slash %2F and the plus %2B.
    o.filenamePrefix = "vistaloom/Lake cam+1";
    const QString result = rig.run(o);

    EXPECT_EQ(result, o.output);
    const auto& reqs = rig.fake.http().requests();
    QStringList targets;
    for (const auto& r : reqs) {
        targets << QString::fromUtf8(r.method + " " + r.target);
    }
    EXPECT_EQ(targets,
              QStringList({"POST /upload/image", "POST /prompt", "GET /history/0d6f3c1e-0001", "GET /queue",
                           "GET /history/0d6f3c1e-0001", "GET /queue", "GET /history/0d6f3c1e-0001",
                           "GET /queue", "GET /history/0d6f3c1e-0001",
                           "GET /view?filename=vistaloom%2FLake+cam%2B1_00001_.png&subfolder=&type=output"}));
    EXPECT_EQ(rig.positions, QList<int>({0, 3, 0}));

    // Upload: the form's fields in order, the picture's bytes as they are.
    ASSERT_EQ(rig.fake.uploads.size(), 1);
    const auto& form = rig.fake.uploads[0];
    // Exactly three parts in this order, and only the picture carries a file name.
    ASSERT_EQ(form.size(), 3);
    EXPECT_EQ(form[0].name, "type");
    EXPECT_EQ(form[0].data, "input");
    EXPECT_FALSE(form[0].filename);
    EXPECT_EQ(form[1].name, "overwrite");
    EXPECT_EQ(form[1].data, "true");
    EXPECT_EQ(form[2].name, "image");
    ASSERT_TRUE(form[2].filename);
    // The upload name is a fixed prefix, a millisecond stamp of at least 13 digits and .jpg,
    // whatever the input file is called.
    EXPECT_TRUE(QRegularExpression("^vistaloom-[0-9]{13,}\\.jpg$")
                    .match(QString::fromUtf8(*form[2].filename))
                    .hasMatch())
        << form[2].filename->toStdString();
    EXPECT_EQ(form[2].contentType, "application/octet-stream");
    EXPECT_EQ(form[2].data, test::readFile(rig.input));
    EXPECT_NE(reqs[0].header("User-Agent"), "vistaloom");

    // Prompt: compact, "prompt" then "client_id", every placeholder filled as the fake checks.
    EXPECT_TRUE(rig.fake.problems.isEmpty()) << rig.fake.problems.join("\n").toStdString();
    const test::RecordedRequest& prompt = reqs[1];
    EXPECT_EQ(prompt.header("Content-Type"), "application/json");
    EXPECT_TRUE(prompt.body.startsWith(
        "{\"prompt\":{\"461\":{\"inputs\":{\"filename_prefix\":\"vistaloom/Lake cam+1\","));
    EXPECT_TRUE(prompt.body.endsWith("}},\"client_id\":\"vistaloom\"}"));
    EXPECT_FALSE(prompt.body.contains('\n'));
    EXPECT_FALSE(prompt.body.contains("\": "));
    const Json wf = Json::parse(prompt.body.toStdString())["prompt"];
    // The sent workflow must carry the requested size and seed at the template's nodes.
    EXPECT_EQ(wf["459:456"]["inputs"]["width"], Json(1920));
    EXPECT_EQ(wf["459:456"]["inputs"]["height"], Json(1080));
    EXPECT_EQ(wf["459:474"]["inputs"]["resolution"], Json(1080));
    EXPECT_EQ(
        wf["459:474"]["inputs"]["prompt"],
        Json("enhance this photograph, sharp natural detail, extend the scene seamlessly to fill the entire "
             "frame, no text, no watermark"));
    // The LoadImage node must name the file exactly as the upload sent it.
    EXPECT_EQ(wf["470"]["inputs"]["image"], Json(form[2].filename->toStdString()));
    EXPECT_EQ(wf["459:458"]["inputs"]["seed"], Json(42));

    // The result holds the server's PNG under the ".jpg" name, in a folder made for it.
    EXPECT_EQ(test::readFile(o.output), test::makePng(1920, 1080));
    EXPECT_TRUE(test::readFile(o.output).startsWith("\x89PNG\r\n\x1a\n"));
}

struct PollRow {
    const char* name;
    QList<Phase> phases;
    QString outcome;           // "ok" or the printed failure (a prefix when it ends in "*")
    QByteArray viewQuery = {}; // for "ok": the download's query
    // A negative count leaves the number of history polls unchecked.
    int polls = -1;
};

// Elements are pushed one by one so that a list whose items are all two-member arrays starting
// with a text is not turned into a JSON object, as nlohmann's initializer-list construction would
// do.
Json events(std::initializer_list<Json> list) {
    Json out = Json::array();
    for (const Json& e : list) {
        out.push_back(e);
    }
    return out;
}

// A history answer sent exactly as written, in place of the shape a phase would build.
Phase rawJson(const Json& body, int status = 200) {
    return Phase::rawAnswer(ScriptedResponse::json(writeJson(body), status));
}

// Outputs with a single node, "9", holding one image entry.
Json imagesOf(Json first) {
    return {{"9", {{"images", Json::array({std::move(first)})}}}};
}

TEST(ComfyUiService, PollingFollowsTheHistory) {
    const std::string id = kFirstId;
    const Json completed = {{"completed", true}, {"status_str", "success"}};
    // A JSON answer cut off after two bytes; the client must poll again rather than fail.
    ScriptedResponse cut = ScriptedResponse::json("{\"x\": 1}");
    cut.cutAfter = 2;
    // A 404, a cut connection and a missing or status-less entry all mean poll again. A finished
    // entry uses the first node with a non-empty images list and that list's first image. Failures
    // print the node type and the trimmed message, fall back to the exception type, then to a
    // plain execution error. Malformed answers raise FormatException.
    const QList<PollRow> rows = {
        {"404, then done",
         {Phase::rawAnswer(ScriptedResponse::json("{}", 404)), Phase::completed()},
         "ok",
         {},
         2},
        {"no entry, not completed, done",
         {Phase::absent(), Phase::running(), Phase::completed()},
         "ok",
         {},
         3},
        {"entry without status",
         {rawJson({{id, {{"outputs", Json::object()}}}}), Phase::completed()},
         "ok",
         {},
         2},
        {"connection cut", {Phase::rawAnswer(cut), Phase::completed()}, "ok", {}, 2},
        // Reaching the server again would not mend a redirect loop; the job fails at once.
        {"redirect loop",
         {Phase::rawAnswer(ScriptedResponse::redirect(QByteArray("/history/") + kFirstId))},
         "Too many redirects"},
        {"first node without images",
         {Phase::completed(
             Json{{"1", {{"images", Json::array()}}},
                  {"2", "not a node"},
                  {"3", {{"text", "x"}}},
                  {"4",
                   {{"images", Json::array({{{"filename", "b c.png"}, {"subfolder", "s/t"}, {"type", "temp"}},
                                            {{"filename", "second.png"}}})}}}})},
         "ok",
         "filename=b+c.png&subfolder=s%2Ft&type=temp"},
        {"no subfolder and type",
         {Phase::completed(imagesOf({{"filename", "c.png"}}))},
         "ok",
         "filename=c.png&subfolder=&type=output"},
        {"null subfolder and type",
         {Phase::completed(imagesOf({{"filename", "c.png"}, {"subfolder", nullptr}, {"type", nullptr}}))},
         "ok",
         "filename=c.png&subfolder=&type=output"},
        {"empty images only",
         {Phase::completed(Json{{"1", {{"images", Json::array()}}}})},
         "Bad state: ComfyUI finished with no image output"},
        {"no outputs",
         {rawJson({{id, {{"status", completed}}}})},
         "Bad state: ComfyUI finished with no image output"},
        {"node error after another event",
         {Phase::failed(events({Json::array({"execution_start", {{"prompt_id", id}}}),
                                Json::array({"execution_error",
                                             {{"node_type", "KSampler"},
                                              {"exception_message", "CUDA out of memory"},
                                              {"exception_type", "torch.OutOfMemoryError"}}})}))},
         "Bad state: ComfyUI error in KSampler: CUDA out of memory"},
        {"message ending in a line break",
         {Phase::failed(events({Json::array(
             {"execution_error",
              {{"node_type", "KSampler"}, {"exception_message", "CUDA out of memory\n\n  "}}})}))},
         "Bad state: ComfyUI error in KSampler: CUDA out of memory"},
        {"exception type only",
         {Phase::failed(events({Json::array({"execution_error",
                                             {{"node_type", "VAEDecode"},
                                              {"exception_message", nullptr},
                                              {"exception_type", "ValueError"}}})}))},
         "Bad state: ComfyUI error in VAEDecode: ValueError"},
        {"neither message nor type",
         {Phase::failed(events({Json::array({"execution_error", {{"node_type", "KSampler"}}})}))},
         "Bad state: ComfyUI error in KSampler: "},
        {"no node type",
         {Phase::failed(events({Json::array({"execution_error", {{"exception_message", "m"}}})}))},
         "Bad state: ComfyUI error in : m"},
        {"no usable error event",
         {Phase::failed(events({Json::array({"execution_error"}), Json::array({"execution_error", "text"}),
                                Json::array({"execution_interrupted", {{"node_type", "X"}}})}))},
         "Bad state: ComfyUI execution error"},
        {"error without messages",
         {rawJson({{id, {{"status", {{"status_str", "error"}}}}}})},
         "Bad state: ComfyUI execution error"},
        {"not JSON", {Phase::rawAnswer(ScriptedResponse::ok("<html>busy</html>"))}, "FormatException: *"},
        {"entry not an object", {rawJson({{id, 5}})}, "FormatException: *"},
        {"images not a list", {Phase::completed(Json{{"1", {{"images", "a.png"}}}})}, "FormatException: *"},
        {"filename not a text", {Phase::completed(imagesOf({{"filename", 7}}))}, "FormatException: *"},
    };
    for (const PollRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh rig for each row, so polls, uploads and files do not carry over between rows.
        Rig rig;
        rig.fake.setPhases(row.phases);
        const QString got = rig.outcome();
        // A row ending in * compares only the part before the star.
        if (row.outcome.endsWith('*')) {
            EXPECT_TRUE(got.startsWith(row.outcome.chopped(1))) << got.toStdString();
        } else {
            EXPECT_EQ(got, row.outcome);
        }
        if (!row.viewQuery.isEmpty()) {
            ASSERT_EQ(rig.fake.views.size(), 1);
            EXPECT_EQ(rig.fake.views[0].target, "/view?" + row.viewQuery);
        }
        if (row.polls >= 0) {
            EXPECT_EQ(rig.fake.historyPolls(), row.polls);
        }
        // A failed job must leave no file at the output path.
        if (got != "ok") {
            EXPECT_FALSE(QFile::exists(rig.options().output));
        }
    }
}

TEST(ComfyUiService, UnansweredHistoryPollGivesUpAfterTenSeconds) {
    Rig rig;
    ScriptedResponse silent;
    silent.neverRespond = true;
    // The first poll is never answered. The step hook jumps 10 s once that poll arrives, so the
    // poll's own limit ends it, and the second poll completes.
    rig.fake.setPhases({Phase::rawAnswer(silent), Phase::completed()});
    rig.silentPath = "/history/";
    rig.silenceJump = 10s;
    const QDateTime start = rig.clock.now();
    EXPECT_EQ(rig.outcome(), "ok");
    EXPECT_EQ(rig.fake.historyPolls(), 2);
    // The queue call after the timed-out poll finds a raw phase, which the fake lists in neither
    // queue, so it reads 0.
    EXPECT_EQ(rig.positions, QList<int>({0}));
    EXPECT_EQ(start.msecsTo(rig.clock.now()), 12000); // the limit, then the pause
}

TEST(ComfyUiService, QueuePositionReadsBothLists) {
    const std::string id = kFirstId;
    // A full queue entry: a number, the prompt id and two more members.
    const auto item = [](const std::string& pid) {
        return Json::array({1, pid, Json::object(), Json::object()});
    };
    struct Row {
        const char* name;
        ScriptedResponse answer;
        int expected;
    };
    ScriptedResponse silent;
    silent.neverRespond = true;
    // Positions count from 1 within the pending list, and a running match reads as 0. Every
    // broken, missing or unanswered answer reads as 0 too.
    const QList<Row> rows = {
        {"third pending",
         ScriptedResponse::json(
             writeJson({{"queue_running", Json::array({item("a")})},
                        {"queue_pending", Json::array({item("b"), item("c"), item(id)})}})),
         3},
        {"running",
         ScriptedResponse::json(writeJson(
             {{"queue_running", Json::array({item(id)})}, {"queue_pending", Json::array({item(id)})}})),
         0},
        {"two members do not count",
         ScriptedResponse::json(
             writeJson({{"queue_pending", Json::array({Json::array({1, id}), item(id)})}})),
         2},
        {"not queued", ScriptedResponse::json(writeJson({{"queue_pending", Json::array({item("b")})}})), 0},
        {"lists missing", ScriptedResponse::json("{}"), 0},
        {"not a list",
         ScriptedResponse::json(
             writeJson({{"queue_running", 3}, {"queue_pending", Json::array({item(id)})}})),
         0},
        {"not JSON", ScriptedResponse::ok("nope"), 0},
        {"server error", ScriptedResponse::json(writeJson({{"queue_pending", Json::array({item(id)})}}), 500),
         0},
        {"no answer", silent, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.fake.queueAnswer = row.answer;
        bool jumped = false;
        const int got = test::wait(ComfyUiServiceProbe::queuePosition(*rig.service, kFirstId), 10s, [&] {
            // Once the single queue request is waiting, the clock moves 10 s, only once, so the
            // client's limit on that request expires.
            if (!jumped && row.answer.neverRespond && rig.fake.http().count("/queue") == 1) {
                rig.clock.advance(10s);
                jumped = true;
            }
        });
        EXPECT_EQ(got, row.expected);
    }
}

TEST(ComfyUiService, DeadlineEndsAJobThatNeverFinishes) {
    // Neither history nor queue ever answers: each cycle takes its two 10 s limits and the 2 s
    // pause. Cycles start at 0 s, 22 s, ... 3586 s; the one begun just before the hour runs to
    // its end, and none starts after it.
    Rig rig;
    ScriptedResponse silent;
    silent.neverRespond = true;
    // The last phase repeats, so every history poll gets the silent answer, and so does every
    // queue call.
    rig.fake.setPhases({Phase::rawAnswer(silent)});
    rig.fake.queueAnswer = silent;
    const QDateTime start = rig.clock.now();
    const QString got = [&] {
        try {
            // Straight to the next timer: the job runs on from the event loop after each one.
            test::wait(rig.service->generate(rig.input, rig.options()), 30s, [&] {
                // The clock moves only after polling has begun, so upload and prompt run without
                // it being pushed.
                if (const auto next = rig.clock.untilNext(); next && rig.fake.historyPolls() > 0) {
                    rig.clock.advance(*next);
                }
            });
            return QString("ok");
        } catch (const std::exception& e) {
            return printedForm(e);
        }
    }();
    EXPECT_EQ(got, "TimeoutException after 1:00:00.000000: ComfyUI generation timed out");
    // 164 cycles: 3586 / 22 = 163, plus the cycle at 0 s. Each cycle has one queue call that times
    // out and reports 0.
    EXPECT_EQ(rig.positions, QList<int>(164, 0));
    // The last cycle starts at 3586 s and takes 22 s, so the clock ends at or past 3608 s.
    EXPECT_GE(start.msecsTo(rig.clock.now()), 3608000);
}

TEST(ComfyUiService, DeadlineIsLookedAtBeforeEachCycle) {
    // A server that answers at once: a one-minute job polls at 0 s, 2 s, ... 58 s.
    struct Row {
        const char* name;
        int completesOnPoll;
        QString outcome;
        int polls;
    };
    // With 30, the polls at 0 s to 58 s make 30, and the last one finishes the job. With 31, the
    // 30th poll is still pending and its pause ends at 60 s, so the deadline stops the job before
    // a 31st poll.
    const QList<Row> rows = {
        {"done in the last cycle", 30, "ok", 30},
        {"too late", 31, "TimeoutException after 0:01:00.000000: ComfyUI generation timed out", 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(1min);
        // pending(2) puts one other prompt ahead, so each queue call reports 2.
        QList<Phase> phases(row.completesOnPoll - 1, Phase::pending(2));
        phases.append(Phase::completed());
        rig.fake.setPhases(phases);
        EXPECT_EQ(rig.outcome(), row.outcome);
        EXPECT_EQ(rig.fake.historyPolls(), row.polls);
        // A finished job makes no queue call after its last poll, so it reports one position fewer
        // than the number of polls.
        EXPECT_EQ(rig.positions, QList<int>(row.outcome == "ok" ? row.polls - 1 : row.polls, 2));
    }
}

// Duration::max() as the deadline must still let a four-poll job finish, so a deadline computed
// from it must not wrap into the past.
TEST(ComfyUiService, HugePollTimeoutNeverExpires) {
    Rig rig(Duration::max());
    rig.fake.setPhases({Phase::running(), Phase::running(), Phase::running(), Phase::completed()});
    EXPECT_EQ(rig.outcome(), "ok");
    EXPECT_EQ(rig.fake.historyPolls(), 4);
}

TEST(ComfyUiService, RequestFailures) {
    struct Row {
        const char* name;
        std::function<void(Rig&)> script;
        QString outcome; // a prefix when it ends in "*"
    };
    ScriptedResponse silent;
    silent.neverRespond = true;
    // An 8 x 8 PNG whose sending stalls, or whose connection is cut, after 20 bytes.
    ScriptedResponse stalled = ScriptedResponse::ok(test::makePng(8, 8));
    stalled.stallAfter = 20;
    ScriptedResponse cut = ScriptedResponse::ok(test::makePng(8, 8));
    cut.cutAfter = 20;
    // Refusals, undecodable answers and unusable pictures all fail. An unanswered request fails
    // after a two-minute limit, while a shorter silence is waited out.
    const QList<Row> rows = {
        {"upload refused", [](Rig& r) { r.fake.uploadAnswer = ScriptedResponse::json("{}", 500); },
         "Bad state: ComfyUI upload failed: 500"},
        {"upload answer not JSON", [](Rig& r) { r.fake.uploadAnswer = ScriptedResponse::ok("ok"); },
         "FormatException: *"},
        {"upload answer without name",
         [](Rig& r) { r.fake.uploadAnswer = ScriptedResponse::json("{\"n\":1}"); }, "FormatException: *"},
        {"upload answer 65 deep",
         [](Rig& r) {
             // 64 nested arrays inside the outer object make 65 levels, one past the limit.
             r.fake.uploadAnswer =
                 ScriptedResponse::json(R"({"name":"in.png","x":)" + test::nestedArrays(64) + "}");
         },
         "FormatException: JSON nested deeper than 64 levels"},
        {"queue answer 30,000 deep",
         [](Rig& r) { r.fake.promptAnswer = ScriptedResponse::json(test::nestedArrays(30000)); },
         "FormatException: JSON nested deeper than 64 levels"},
        {"queue answer with a number beyond a double",
         [](Rig& r) { r.fake.promptAnswer = ScriptedResponse::json(R"({"prompt_id":1e400})"); },
         "FormatException: JSON number out of range"},
        {"workflow refused",
         [](Rig& r) { r.fake.promptAnswer = ScriptedResponse::json("{\"error\": \"invalid prompt\"}", 400); },
         "Bad state: ComfyUI queue failed: 400 - {\"error\": \"invalid prompt\"}"},
        {"workflow refused with a line break",
         [](Rig& r) { r.fake.promptAnswer = ScriptedResponse::json("{\"error\": \"bad\"}\r\n", 400); },
         "Bad state: ComfyUI queue failed: 400 - {\"error\": \"bad\"}"},
        {"download empty", [](Rig& r) { r.fake.viewAnswer = ScriptedResponse::ok(""); },
         "Bad state: ComfyUI download failed: 200"},
        {"download missing", [](Rig& r) { r.fake.viewAnswer = ScriptedResponse::json("{}", 404); },
         "Bad state: ComfyUI download failed: 404"},
        {"download cut", [cut](Rig& r) { r.fake.viewAnswer = cut; }, "*"},
        {"download an HTML page",
         [](Rig& r) { r.fake.viewAnswer = ScriptedResponse::ok("<html><body>Server busy</body></html>"); },
         "the result is not a picture"},
        {"download a PNG of 20000 x 20000",
         [](Rig& r) {
             // The picture is refused from its declared dimensions: 20000 x 20000 is 400 million
             // pixels.
             r.fake.viewAnswer = ScriptedResponse::ok(test::pngDeclaring(20000, 20000), "image/png");
         },
         "the picture is 20000 x 20000 pixels, more than 100 million"},
        {"download a PNG bomb of 30000 x 30000",
         [](Rig& r) {
             // 30000 x 30000 is 900 million pixels, past the same limit.
             r.fake.viewAnswer =
                 ScriptedResponse::ok(test::pngDeclaring(30000, 30000, qsizetype(16) << 20), "image/png");
         },
         "the picture is 30000 x 30000 pixels, more than 100 million"},
        {"download a 286-byte JPEG of 60000 x 60000",
         [](Rig& r) {
             // 60000 x 60000 is 3.6 billion pixels, refused from a file of only a few hundred
             // bytes.
             r.fake.viewAnswer = ScriptedResponse::ok(test::jpegDeclaring(60000, 60000), "image/jpeg");
         },
         "the picture is 60000 x 60000 pixels, more than 100 million"},
        {"upload unanswered",
         [silent](Rig& r) {
             r.fake.uploadAnswer = silent;
             r.silentPath = "/upload/image";
             r.silenceJump = 120s;
         },
         "TimeoutException after 0:02:00.000000: *"},
        {"prompt unanswered",
         [silent](Rig& r) {
             r.fake.promptAnswer = silent;
             r.silentPath = "/prompt";
             r.silenceJump = 120s;
         },
         "TimeoutException after 0:02:00.000000: *"},
        {"download stalls",
         [stalled](Rig& r) {
             r.fake.viewAnswer = stalled;
             r.silentPath = "/view";
             r.silenceJump = 120s;
         },
         "TimeoutException after 0:02:00.000000: *"},
        {"a shorter silence is waited out",
         [](Rig& r) {
             // The prompt answer is held back 100 ms while the clock jumps 119 s, just under the
             // 120 s limit, so the job succeeds.
             r.fake.delays.insert("/prompt", 100);
             r.silentPath = "/prompt";
             r.silenceJump = 119s;
         },
         "ok"},
        {"input missing", [](Rig& r) { r.input = r.dir.file("nowhere.jpg"); }, "Cannot open *"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        // Taken before the script runs: a row may change the input, but the output path stays the
        // same.
        const QString output = rig.options().output;
        // An older result stays in place whatever the failure.
        writeFileAtomic(output, "OLD RESULT");
        row.script(rig);
        const QString got = rig.outcome();
        if (row.outcome.endsWith('*')) {
            EXPECT_TRUE(got.startsWith(row.outcome.chopped(1))) << got.toStdString();
            EXPECT_NE(got, "ok");
            EXPECT_FALSE(got.contains("did not finish"));
        } else {
            EXPECT_EQ(got, row.outcome);
        }
        // Success replaces the old result with the fake's 32 x 24 PNG; any failure leaves the old
        // result as it was.
        EXPECT_EQ(test::readFile(output), got == "ok" ? test::makePng(32, 24) : QByteArray("OLD RESULT"));
    }
}

TEST(ComfyUiService, UploadNamesNeverRepeat) {
    test::FakeClock clock;
    const QString a = ComfyUiServiceProbe::uploadName(clock);
    const QString b = ComfyUiServiceProbe::uploadName(clock);
    // Drops the 10-character prefix and the 4-character .jpg, leaving the millisecond stamp.
    const auto stamp = [](const QString& name) { return name.mid(10, name.size() - 14).toLongLong(); };
    EXPECT_TRUE(a.startsWith("vistaloom-") && a.endsWith(".jpg"));
    // Two names made at the same instant still differ: the second stamp is one more than the
    // first.
    EXPECT_EQ(stamp(b), stamp(a) + 1);
    clock.advance(std::chrono::hours(24 * 365));
    // Once the clock has moved far past the last stamp, the name follows the clock again.
    EXPECT_EQ(stamp(ComfyUiServiceProbe::uploadName(clock)), clock.now().toMSecsSinceEpoch());
}

TEST(ComfyUiService, TwoJobsOnOneClientKeepTheirOwnValues) {
    Rig rig;
    // Done at the first poll, so neither job pauses while the other is between requests.
    rig.fake.setPhases({Phase::completed()});
    auto first = rig.options();
    first.seed = 1;
    first.filenamePrefix = "first";
    auto second = rig.options();
    second.seed = 2;
    second.width = 40;
    second.filenamePrefix = "second";
    second.output = rig.dir.file("ai/other.jpg");
    // Both jobs start before either is awaited, so their requests interleave on the one client.
    auto a = rig.service->generate(rig.input, first);
    auto b = rig.service->generate(rig.input, second);
    test::wait(std::move(a), 30s, [&] { rig.step(); });
    test::wait(std::move(b), 30s, [&] { rig.step(); });

    ASSERT_EQ(rig.fake.prompts.size(), 2);
    EXPECT_TRUE(rig.fake.problems.isEmpty()) << rig.fake.problems.join("\n").toStdString();
    // The two may reach the server in either order.
    std::map<std::string, Json> seedByPrefix;
    // Keyed by prefix, because the order in which the prompts reach the fake is not fixed.
    for (const Json& p : rig.fake.prompts) {
        seedByPrefix[p["prompt"]["461"]["inputs"]["filename_prefix"].get<std::string>()] =
            p["prompt"]["459:458"]["inputs"]["seed"];
    }
    EXPECT_EQ(seedByPrefix, (std::map<std::string, Json>{{"first", 1}, {"second", 2}}));
    // Each job uploads under its own name.
    EXPECT_NE(rig.fake.uploads[0][2].filename, rig.fake.uploads[1][2].filename);
    EXPECT_EQ(test::readFile(first.output), test::makePng(32, 24));
    // The second job's width of 40 reaches the fake's latent node, which sets the size of the PNG
    // it serves.
    EXPECT_EQ(test::readFile(second.output), test::makePng(40, 24));
}

// The client keeps the template it decoded for the first job; every later job must get it whole.
TEST(ComfyUiService, EveryJobOfARunSendsTheWholeWorkflow) {
    Rig rig;
    const Json workflowTemplate = defaultTemplate();
    for (int job = 0; job < 3; ++job) {
        EXPECT_EQ(rig.outcome().toStdString(), "ok") << "job " << job;
    }

    ASSERT_EQ(rig.fake.prompts.size(), 3);
    EXPECT_TRUE(rig.fake.problems.isEmpty()) << rig.fake.problems.join("\n").toStdString();
    // Each body must have as many nodes as the template and the same class_type on every node.
    for (const Json& body : rig.fake.prompts) {
        ASSERT_TRUE(body["prompt"].is_object()) << body.dump();
        EXPECT_EQ(body["prompt"].size(), workflowTemplate.size());
        for (const auto& [node, value] : workflowTemplate.items()) {
            EXPECT_EQ(body["prompt"][node]["class_type"], value["class_type"]) << node;
        }
    }
}

TEST(ComfyUiService, ClientOutlivesItsOwnerWhileAJobRuns) {
    Rig rig;
    rig.fake.setPhases({Phase::running(), Phase::completed()});
    auto job = rig.service->generate(rig.input, rig.options());
    rig.service.reset(); // the state swapped in a client for a new URL
    // After the reset the test holds no pointer to the client, yet the job must still finish and
    // return its output.
    EXPECT_EQ(test::wait(std::move(job), 30s, [&] { rig.step(); }), rig.options().output);
}

} // namespace
} // namespace vl
