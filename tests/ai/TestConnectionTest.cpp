/*
 * Checks ComfyUiService::testConnection against the fake ComfyUI server. In the table test, each
 * row reshapes the fake's base URL and scripts the fake, then compares three things: the text the
 * call returns, the request targets the fake recorded, and the number of connections it accepted.
 * The rows show that "/system_stats" is always asked first, and that "/queue" is asked only when
 * that answer is not a 200. The second test drives time with a FakeClock: a stats request that
 * never answers falls back to "/queue", and a closed port gives no answer at all.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "FakeComfyServer.h"
#include "ai/ComfyUiService.h"
#include "support/FakeClock.h"
#include "support/TestWait.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::FakeComfyServer;
using test::ScriptedResponse;

// A row with an empty or blank URL expects no answer and no request at all, so the input is
// checked before anything is sent.
TEST(TestConnection, DescribesTheServer) {
    struct Row {
        const char* name;
        std::function<QString(const QString& base)> url; // from "http://127.0.0.1:port"
        std::function<void(FakeComfyServer&)> script;
        std::optional<QString> answer;
        QStringList targets; // what the server saw
    };
    const auto same = [](const QString& b) { return b; };
    const auto none = [](FakeComfyServer&) {};
    // Builds a script that replaces the JSON the fake serves from "/system_stats".
    const auto stats = [](Json value) { return [value](FakeComfyServer& f) { f.systemStats = value; }; };
    const QList<Row> rows = {
        {"version and device", same, none, "Connected (v0.3.62 - cuda)", {"/system_stats"}},
        {"trimmed",
         [](const QString& b) { return " \t" + b + "  \n"; },
         none,
         "Connected (v0.3.62 - cuda)",
         {"/system_stats"}},
        {"no scheme",
         [](const QString& b) { return b.mid(7); },
         none,
         "Connected (v0.3.62 - cuda)",
         {"/system_stats"}},
        {"trailing slashes",
         [](const QString& b) { return b + "//"; },
         none,
         "Connected (v0.3.62 - cuda)",
         {"/system_stats"}},
        {"device name without colon",
         same,
         stats(
             {{"system", {{"comfyui_version", "1.2"}}}, {"devices", Json::array({{{"name", "Apple M2"}}})}}),
         "Connected (v1.2 - Apple M2)",
         {"/system_stats"}},
        {"device name beginning with a colon",
         same,
         stats({{"system", {{"comfyui_version", "1.2"}}}, {"devices", Json::array({{{"name", " : cpu"}}})}}),
         "Connected (v1.2 - )",
         {"/system_stats"}},
        {"device only",
         same,
         stats({{"devices", Json::array({{{"name", "cpu"}}, {{"name", "gpu"}}})}}),
         "Connected (cpu)",
         {"/system_stats"}},
        {"first device not an object",
         same,
         stats({{"devices", Json::array({"cpu"})}}),
         "Connected successfully",
         {"/system_stats"}},
        {"nothing to say", same, stats(Json::object()), "Connected successfully", {"/system_stats"}},
        {"version not a text",
         same,
         stats({{"system", {{"comfyui_version", 3}}}}),
         "Connected successfully",
         {"/system_stats"}},
        {"devices not a list",
         same,
         stats({{"system", {{"comfyui_version", "1"}}}, {"devices", 1}}),
         "Connected successfully",
         {"/system_stats"}},
        {"not JSON",
         same,
         [](FakeComfyServer& f) { f.statsAnswer = ScriptedResponse::ok("<html>"); },
         "Connected successfully",
         {"/system_stats"}},
        {"no system stats, queue answers",
         same,
         [](FakeComfyServer& f) { f.statsAnswer = ScriptedResponse::json("{}", 404); },
         "Connected successfully",
         {"/system_stats", "/queue"}},
        {"neither answers 200",
         same,
         [](FakeComfyServer& f) {
             // A 500 on stats and a 403 on the queue both count as failures, so the result is no
             // answer rather than a fallback text.
             f.statsAnswer = ScriptedResponse::json("{}", 500);
             f.queueAnswer = ScriptedResponse::json("{}", 403);
         },
         std::nullopt,
         {"/system_stats", "/queue"}},
        {"empty", [](const QString&) { return QString(); }, none, std::nullopt, {}},
        {"white space", [](const QString&) { return QString(" \t\n "); }, none, std::nullopt, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh clock and fake for every row keeps request logs and connection counts from
        // carrying over between rows.
        test::FakeClock clock;
        FakeComfyServer fake;
        row.script(fake);
        // test::wait runs the returned task to completion.
        const auto got = test::wait(ComfyUiService::testConnection(row.url(fake.baseUrl()), clock));
        EXPECT_EQ(got, row.answer);
        QStringList targets;
        for (const auto& r : fake.http().requests()) {
            targets << QString::fromUtf8(r.target);
        }
        EXPECT_EQ(targets, row.targets);
        // Each request the fake saw must have come on its own connection, and no connection may be
        // opened without a request.
        EXPECT_EQ(fake.http().connections(), row.targets.size());
    }
}

TEST(TestConnection, SilentServerAndNoServer) {
    test::FakeClock clock;
    FakeComfyServer fake;
    ScriptedResponse silent;
    // The fake keeps the stats connection open without answering, so only moving the clock can end
    // that request.
    silent.neverRespond = true;
    fake.statsAnswer = silent;
    bool jumped = false;
    // The callback runs while waiting. Once the stats request has arrived, it moves the clock 4 s
    // exactly once, and jumped stops later callbacks from moving it again.
    const auto got = test::wait(ComfyUiService::testConnection(fake.baseUrl(), clock), 10s, [&] {
        if (!jumped && fake.http().count("/system_stats") == 1) {
            clock.advance(4s);
            jumped = true;
        }
    });
    // After the stats request is given up, the client asks "/queue", which answers normally, so
    // the call still reports success.
    EXPECT_EQ(got, "Connected successfully");
    EXPECT_EQ(fake.http().count("/queue"), 1);

    QString closed;
    {
        // The fake is destroyed at the end of this block, so its port is closed and its URL leads
        // to no server.
        FakeComfyServer gone;
        closed = gone.baseUrl();
    }
    EXPECT_EQ(test::wait(ComfyUiService::testConnection(closed, clock)), std::nullopt);
}

} // namespace
} // namespace vl
