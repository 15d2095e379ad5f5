// A service that answers 429 or 503 ("come back later"): every kind of request of a run
// waits and asks again, gives up after three retries, and a stop ends the wait.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/service_backoff.h"
#include "run_fixture.h"

namespace kelvara::engine::testing {
namespace {

// Two articles (one with a picture), an essay and a diary, each with a picture.
json everyKindAccount()
{
    json acc = account(json::array(
        {article(1001, "一", json::array({{{"url", "/p/1001_1.jpg"}}})), article(1002, "二")}));
    acc.erase("essaynum");
    acc["essay_categories"] = json::array({{{"id", 1}, {"parent", 0}, {"name", "随笔"}}});
    acc["essays"] = json::array(
        {{{"id", 5001},
          {"category", 1},
          {"content", "随笔"},
          {"images", json::array({{{"url", "/essay/5001_1.jpg"}, {"image_host", 3}}})}}});
    acc["diaries"] = json::array(
        {{{"id", "9001"},
          {"content", "日记"},
          {"images", json::array({{{"url", "/diary/9001_1.jpg"}, {"image_host", 5}}})}}});
    return acc;
}

TEST(BusyService, RetryAfterGivesTheWaitInSecondsUpToAMinute)
{
    struct Case {
        std::optional<std::string> header;
        long seconds;
    };
    for (const Case& c :
         {Case{std::nullopt, 5}, Case{"", 5}, Case{"7", 7}, Case{"0", 0}, Case{"060", 60},
          Case{"61", 60}, Case{"99999999999999999999999", 60},
          Case{"Fri, 07 Jun 2024 10:00:00 GMT", 5}, Case{"-3", 5}, Case{"1.5", 5}}) {
        EXPECT_EQ(ServiceBackoff::waitSeconds(c.header), c.seconds) << c.header.value_or("(none)");
    }
}

// Each kind of request answered "come back later" once: the run waits, asks again and ends
// as a clean run does.
TEST(BusyService, EveryKindOfRequestIsAskedAgainAfterTheWait)
{
    struct Case {
        const char* kind;
        int status;
        json retryAfter; // null: no header
        const char* shown;
    };
    for (const Case& c : {Case{"list", 429, 2, "服务繁忙，2秒后重试"},
                          Case{"categories", 503, nullptr, "服务繁忙，5秒后重试"},
                          Case{"content", 429, 120, "服务繁忙，60秒后重试"},
                          Case{"resource", 503, 1, "服务繁忙，1秒后重试"},
                          Case{"essay_categories", 429, 3, "服务繁忙，3秒后重试"},
                          Case{"essay_list", 429, 0, "服务繁忙，0秒后重试"},
                          Case{"diary_list", 503, 4, "服务繁忙，4秒后重试"},
                          Case{"diary_details", 429, nullptr, "服务繁忙，5秒后重试"}}) {
        SCOPED_TRACE(c.kind);
        RunFixture fx(everyKindAccount());
        json rule = {{"first", 1}, {"status", c.status}};
        if (!c.retryAfter.is_null())
            rule["retry_after"] = c.retryAfter;
        fx.service().setFaults({{c.kind, rule}});

        const auto outcome = fx.run();
        EXPECT_EQ(outcome.end, RunEnd::Completed);
        EXPECT_FALSE(outcome.hasGaps());
        EXPECT_EQ(outcome.articles.items.done, 2);
        EXPECT_EQ(outcome.essays.items.done, 1);
        EXPECT_EQ(outcome.essays.pictures.done, 1);
        EXPECT_EQ(outcome.diaries.items.done, 1);
        EXPECT_EQ(outcome.diaries.pictures.done, 1);
        EXPECT_TRUE(fx.host.sawStatus(c.shown));

        // The busy answer, then the same request again, answered.
        const json seen = fx.service().requests(c.kind);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0]["status"], c.status);
        EXPECT_EQ(seen[1]["target"], seen[0]["target"]);
        EXPECT_EQ(seen[1]["status"], 200);
        EXPECT_EQ(fx.status(1001), "1");
        EXPECT_EQ(fx.status(1002), "1");
    }
}

TEST(BusyService, ThreeRetriesThenTheRequestFails)
{
    RunFixture fx(everyKindAccount());
    fx.service().setFaults({{"content", {{"match", "ArticleID=1002"}, {"status", 503}}}});
    const auto outcome = fx.run();
    EXPECT_EQ(outcome.end, RunEnd::Completed);
    EXPECT_EQ(outcome.articles.items.failed, 1);
    EXPECT_TRUE(outcome.hasGaps());
    EXPECT_EQ(fx.status(1001), "1");
    EXPECT_EQ(fx.status(1002), "2");
    std::size_t asked = 0;
    for (const auto& r : fx.service().requests("content"))
        asked += r["query"].get<std::string>().find("ArticleID=1002") != std::string::npos;
    EXPECT_EQ(asked, 4u); // the request and three retries
    EXPECT_TRUE(fx.host.sawStatus("服务繁忙，5秒后重试"));
    EXPECT_EQ(fx.scalar("select Reason from K_Failure where ItemID=1002"),
              "The article's content: Request to " + fx.config().articleHost +
                  " failed: HTTP status 503, still busy after 3 retries");
}

// A stop while the run waits for a busy service ends the wait at once: with a minute to
// wait, the run is over long before that.
TEST(BusyService, AStopEndsTheWaitAtOnce)
{
    for (const char* kind : {"list", "content"}) {
        SCOPED_TRACE(kind);
        RunFixture fx(everyKindAccount());
        fx.service().setFaults({{kind, {{"status", 429}, {"retry_after", 60}}}});
        fx.host.onStatus = [&](const std::string& text) {
            if (text == "服务繁忙，60秒后重试")
                fx.control.stopNow(StopCause::User);
        };
        const auto begin = std::chrono::steady_clock::now();
        const auto outcome = fx.run(false, [](RunOptions& options) {
            options.retryWaitScale = 1000; // a real minute
        });
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(40));
        EXPECT_EQ(outcome.end, RunEnd::Stopped);
        EXPECT_EQ(fx.requestCount(kind), 1u);
        EXPECT_EQ(fx.status(1001), std::string(kind) == "list" ? "<null>" : "0");
    }
}

// After a busy answer the run's requests go one at a time for a minute, whichever thread
// sends them; then they overlap again. The clock is the test's: only it moves time on.
TEST(BusyService, AfterABusyAnswerRequestsGoOneAtATimeForAMinute)
{
    RunControl control;
    control.beginRunning();
    auto now = std::chrono::steady_clock::time_point{};
    std::mutex clockMutex;
    ServiceBackoff backoff(control, 1000, [&] {
        std::lock_guard lock(clockMutex);
        return now;
    });
    const auto moveOn = [&](std::chrono::seconds by) {
        std::lock_guard lock(clockMutex);
        now += by;
    };

    // Requests that stay in transfer until the test lets them go.
    std::mutex mutex;
    std::condition_variable changed;
    int inTransfer = 0;
    int mostAtOnce = 0;
    bool letGo = false;
    const auto request = [&] {
        std::unique_lock lock(mutex);
        mostAtOnce = std::max(mostAtOnce, ++inTransfer);
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
        --inTransfer;
        return 0;
    };
    const auto waitUntil = [&](const std::function<bool()>& ready) {
        std::unique_lock lock(mutex);
        // Bounded only so that a fault ends the test instead of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(60), ready);
    };
    // Two requests from two threads; returns once both are sent or one waits for its turn.
    const auto twoRequests = [&](bool overlapExpected) {
        {
            std::lock_guard lock(mutex);
            letGo = false;
            mostAtOnce = 0;
        }
        std::thread first([&] { backoff.send(request); });
        EXPECT_TRUE(waitUntil([&] { return inTransfer == 1; }));
        std::thread second([&] { backoff.send(request); });
        if (overlapExpected) {
            EXPECT_TRUE(waitUntil([&] { return inTransfer == 2; }));
        } else {
            // The second request waits for its turn while the first is in transfer.
            const auto overlapped = [&] {
                std::lock_guard lock(mutex);
                return inTransfer == 2;
            };
            for (int poll = 0; poll < 30000 && backoff.waitingForTurn() == 0 && !overlapped();
                 ++poll)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(backoff.waitingForTurn(), 1);
        }
        {
            std::lock_guard lock(mutex);
            letGo = true;
        }
        changed.notify_all();
        first.join();
        second.join();
        std::lock_guard lock(mutex);
        return mostAtOnce;
    };

    EXPECT_FALSE(backoff.slowed());
    EXPECT_EQ(twoRequests(true), 2);

    bool busyOnce = true;
    backoff.send([&] {
        if (std::exchange(busyOnce, false))
            throw service::HttpStatusError("HTTP status 429", 429, "0");
        return 0;
    });
    EXPECT_TRUE(backoff.slowed());
    EXPECT_EQ(twoRequests(false), 1);
    moveOn(std::chrono::seconds(59));
    EXPECT_EQ(twoRequests(false), 1);

    moveOn(std::chrono::seconds(1));
    EXPECT_FALSE(backoff.slowed());
    EXPECT_EQ(twoRequests(true), 2);
}

} // namespace
} // namespace kelvara::engine::testing
