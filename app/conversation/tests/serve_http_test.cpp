/*
 * Runs the chat server in this process and talks to it over real sockets, checking statuses,
 * headers, JSON bodies, log lines and what the model was asked. Apart from the test that only
 * reads origins from the environment, each test builds a model double, starts a TestServer on it
 * and sends requests. The server works on the test's own model object, so a test can change its
 * pieces, timing or failure point between requests and read back the last messages and options.
 * The model is declared before the server and so outlives it. Server threads touch the model too,
 * which is why some checks go through a mutex, an atomic or a promise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/conversation/listen_socket.h"
#include "app/conversation/serve.h"
#include "app/conversation/tests/serve_test_server.h"
#include "tests/support/comma_locale.h"
#include "tests/support/scoped_env.h"

namespace ostrevane {
namespace {

using nlohmann::json;
using testing::ndjson_lines;
using testing::parse;
using ScriptedLlm = testing::HelloLlm;
using testing::TestServer;

// Has no "stream" member, and the tests that post it get a streamed reply: streaming is the
// default.
const std::string kHello = R"({"messages":[{"role":"user","content":"Good day."}]})";

// Repeats the canned back end's wording, so the two must change together. Turns count from 1, and
// the first request to a fresh CannedLlm gets canned_text(1).
std::string canned_text(int turn) {
    return "This is canned turn " + std::to_string(turn) +
           ", standing in for something a model would have said. "
           "If you can read this, the mod found the file and said the words.";
}

TEST(ServeChat, StreamsOneLinePerPieceThenTheClosingObject) {
    CannedLlm llm;
    Options options;
    // The request below asks for "other", yet the replies must name the server's own model.
    options.model = "server-model";
    TestServer server(llm, options);
    auto client = server.client();

    httplib::Request req;
    req.method = "POST";
    req.path = "/api/chat";
    req.set_header("Content-Type", "application/json");
    req.body = R"({"model":"other","messages":[{"role":"user","content":"Hi"}]})";
    std::string received;
    std::vector<std::string> lines;
    // Network reads do not follow line ends: one call may bring half a line or several. Text
    // collects in received and whole lines are cut off its front, so "ab\ncd" yields "ab" and
    // leaves "cd" for the next call.
    req.content_receiver = [&](const char* data, std::size_t length, uint64_t, uint64_t) {
        received.append(data, length);
        for (std::size_t end; (end = received.find('\n')) != std::string::npos;) {
            lines.push_back(received.substr(0, end));
            received.erase(0, end + 1);
        }
        // Returning false would cancel the transfer.
        return true;
    };
    const auto res = client.send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/x-ndjson");
    EXPECT_TRUE(received.empty()) << "every line ends in a line feed";
    // At least one piece and the closing object. This must stop the test if it fails, because
    // lines.back() below needs a line to exist.
    ASSERT_GE(lines.size(), 2u);

    std::string text;
    // Leaves out the last line, which is the closing object and is checked on its own.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const json chunk = parse(lines[i]);
        EXPECT_EQ(chunk["done"], false);
        EXPECT_EQ(chunk["model"], "server-model");
        EXPECT_EQ(chunk["message"]["role"], "assistant");
        EXPECT_FALSE(chunk["message"]["content"].get<std::string>().empty());
        text += chunk["message"]["content"].get<std::string>();
    }
    // The pieces joined in order must give the whole text, with nothing lost or doubled at their
    // borders.
    EXPECT_EQ(text, canned_text(1));

    const json last = parse(lines.back());
    EXPECT_EQ(last["done"], true);
    EXPECT_EQ(last["done_reason"], "stop");
    EXPECT_EQ(last["message"]["content"], "");
    EXPECT_EQ(last["model"], "server-model");
    EXPECT_EQ(last["load_duration"], 0);
    EXPECT_FALSE(last.contains("cached_eval_count")) << "the canned back end cannot tell";
    // The value differs from run to run, so only its type is checked.
    EXPECT_TRUE(last["total_duration"].is_number_integer());
}

TEST(ServeChat, APieceReachesTheClientBeforeTheReplyEnds) {
    ScriptedLlm llm;
    std::promise<void> first_line;
    // Carries the signal from the client's receiver to the model, which runs on a server thread.
    auto arrived = first_line.get_future();
    bool in_time = false;
    // The model goes on only once the client has read the first piece, or
    // gives up waiting.
    llm.after_first_piece = [&] {
        // A server that held the reply back until its end would leave both sides waiting for each
        // other. The limit of 10 s turns that into a failed check instead of a hang.
        in_time = arrived.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    httplib::Request req;
    req.method = "POST";
    req.path = "/api/chat";
    req.body = kHello;
    std::string received;
    bool signalled = false;
    req.content_receiver = [&](const char* data, std::size_t length, uint64_t, uint64_t) {
        received.append(data, length);
        // A promise may be set only once, and a second set_value would throw, so the flag lets
        // just the first whole line signal.
        if (!signalled && received.find('\n') != std::string::npos) {
            signalled = true;
            first_line.set_value();
        }
        return true;
    };
    const auto res = client.send(req);
    ASSERT_TRUE(res);
    // The model wrote this before the reply could end, and send returns only after the end, so the
    // read here does not race with it.
    EXPECT_TRUE(in_time);
    EXPECT_EQ(ndjson_lines(received).back()["done"], true);
}

TEST(ServeChat, WithoutStreamingAnswersOneObject) {
    CannedLlm llm;
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    const auto res = client.Post("/api/chat",
                                 R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
                                 "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // A single object is plain JSON, where the streamed form is application/x-ndjson.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const json reply = parse(res->body);
    EXPECT_EQ(reply["done"], true);
    EXPECT_EQ(reply["message"]["content"], canned_text(1));
    EXPECT_EQ(reply["model"], options.model);
    EXPECT_EQ(res->body.find('\n'), std::string::npos) << "written compactly";
    // rfind from position 0 tests for a prefix. "cached_eval_count" would sort ahead of "done", so
    // the prefix also shows that the canned back end leaves it out.
    EXPECT_EQ(res->body.rfind("{\"done\":true,\"done_reason\":\"stop\",\"eval_count\":", 0), 0u)
        << "keys in ascending order: " << res->body;
}

TEST(ServeChat, CountsAndDurationsComeFromTheTiming) {
    ScriptedLlm llm;
    llm.timing.prompt_tokens = 120;
    llm.timing.cached_tokens = 100;
    // 0.25 and 1.5 have exact binary forms, so the nanosecond counts below can be compared for
    // equality.
    llm.timing.prompt_seconds = 0.25;
    llm.timing.output_tokens = 7;
    llm.timing.output_seconds = 1.5;
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    const auto res = client.Post("/api/chat",
                                 R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
                                 "application/json");
    ASSERT_TRUE(res);
    const json reply = parse(res->body);
    EXPECT_EQ(reply["message"]["content"], "Hello there.");
    EXPECT_EQ(reply["prompt_eval_count"], 120);
    EXPECT_EQ(reply["cached_eval_count"], 100);
    // Durations are given in whole nanoseconds: 0.25 s times 1,000,000,000 is 250,000,000.
    EXPECT_EQ(reply["prompt_eval_duration"], 250000000);
    EXPECT_EQ(reply["eval_count"], 7);
    EXPECT_EQ(reply["eval_duration"], 1500000000);
}

TEST(ServeChat, RequestOptionsApplyToThatTurnOnly) {
    ScriptedLlm llm;
    Options options;
    options.reply_tokens = 300;
    TestServer server(llm, options);
    auto client = server.client();

    // Returns 0 when no response came, so the comparison fails without a null result being read.
    // EXPECT is used because ASSERT cannot return from a lambda that yields a value.
    auto post = [&](const std::string& body) {
        const auto res = client.Post("/api/chat", body, "application/json");
        EXPECT_TRUE(res);
        return res ? res->status : 0;
    };
    // "images" and "seed" are accepted without complaint, although nothing here shows them
    // reaching the model.
    EXPECT_EQ(post(R"({"stream":false,"messages":[{"role":"system","content":"S"},{"role":"user","content":"U","images":[]}],
                       "options":{"num_predict":50,"temperature":0.5,"top_p":0.8,"top_k":7,"num_ctx":8192,"seed":3}})"),
              200);
    EXPECT_EQ(llm.last_options.reply_tokens, 50);
    EXPECT_EQ(llm.last_options.temperature, 0.5);
    EXPECT_EQ(llm.last_options.top_p, 0.8);
    EXPECT_EQ(llm.last_options.top_k, 7);
    EXPECT_EQ(llm.last_options.context_tokens, options.context_tokens) << "num_ctx is not applied";
    ASSERT_EQ(llm.last_messages.size(), 2u);
    EXPECT_EQ(llm.last_messages[0].role, "system");
    EXPECT_EQ(llm.last_messages[1].content, "U");

    // The same server without options: the limit must be back at 300 after the 50 of the turn
    // before.
    EXPECT_EQ(post(R"({"stream":false,"messages":[{"role":"user","content":"U"}]})"), 200);
    EXPECT_EQ(llm.last_options.reply_tokens, 300);
    EXPECT_EQ(llm.last_options.top_k, options.top_k);

    // An "options" that is not an object is passed over and the turn runs with the server's
    // settings. A wrong value inside an options object is refused instead, as the table of bad
    // bodies shows.
    EXPECT_EQ(post(R"({"stream":false,"options":"fast","messages":[{"role":"user","content":"U"}]})"),
              200);
    EXPECT_EQ(llm.last_options.reply_tokens, 300);
}

struct BadBody {
    const char* route;
    const char* body;
    const char* error;  // nullptr: any error text (the JSON library's own)
};

// Runs each bad body against one server and one client, so a refusal must also leave the server
// able to answer the next request.
TEST(ServeChat, BadBodiesAreAnswered400WithAnErrorMember) {
    ScriptedLlm llm;
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    // The numbers sit where a careless conversion would let them through. 18446744073709551615 is
    // 2^64 - 1 and would turn into -1 as a signed 64-bit value; 3000000000 would wrap to
    // -1294967296 in 32 bits; 3.5e38 fits a double but not a float. 1e999 does not even fit a
    // double, so the parser refuses it in its own words. num_ctx is checked although it is not
    // applied. A judge body with neither messages nor question gets the complaint about messages,
    // so that check comes first.
    const BadBody cases[] = {
        {"/api/chat", "[1,2]", "the request body was not a JSON object"},
        {"/api/chat", "3", "the request body was not a JSON object"},
        {"/api/chat", "", "the request body was not a JSON object"},
        {"/api/chat", "{messages: no", "the request body was not a JSON object"},
        {"/api/chat", R"({"messages":[]})", "the messages array was empty"},
        {"/api/chat", R"({"messages":"Hi"})", "the request needs a messages array"},
        {"/api/chat", R"({"prompt":"Hi"})", "the request needs a messages array"},
        {"/api/chat", R"({"messages":[{"role":"user"}]})", "every message needs a role and content"},
        {"/api/chat", R"({"messages":["Hi"]})", "every message needs a role and content"},
        {"/api/chat", R"({"messages":[{"role":"user","content":5}]})", nullptr},
        {"/api/chat", R"({"stream":"yes","messages":[{"role":"user","content":"Hi"}]})", nullptr},
        {"/api/chat", R"({"options":{"top_k":"7"},"messages":[{"role":"user","content":"Hi"}]})",
         nullptr},
        {"/api/chat", R"({"options":{"num_predict":0},"messages":[{"role":"user","content":"Hi"}]})",
         "\"num_predict\" must be a whole number from 1 to 1048576"},
        {"/api/chat", R"({"options":{"num_predict":-1},"messages":[{"role":"user","content":"Hi"}]})",
         "\"num_predict\" must be a whole number from 1 to 1048576"},
        {"/api/chat",
         R"({"options":{"num_predict":10000000000},"messages":[{"role":"user","content":"Hi"}]})",
         "\"num_predict\" must be a whole number from 1 to 1048576"},
        {"/api/chat", R"({"options":{"num_predict":2.5},"messages":[{"role":"user","content":"Hi"}]})",
         "\"num_predict\" must be a whole number from 1 to 1048576"},
        {"/api/chat", R"({"options":{"num_ctx":0},"messages":[{"role":"user","content":"Hi"}]})",
         "\"num_ctx\" must be a whole number from 1 to 1048576"},
        {"/api/chat",
         R"({"options":{"num_predict":18446744073709551615},"messages":[{"role":"user","content":"Hi"}]})",
         "\"num_predict\" must be a whole number from 1 to 1048576"},
        {"/api/chat", R"({"options":{"top_k":1e20},"messages":[{"role":"user","content":"Hi"}]})",
         "\"top_k\" must be a whole number from -2147483648 to 2147483647"},
        {"/api/chat", R"({"options":{"top_k":3000000000},"messages":[{"role":"user","content":"Hi"}]})",
         "\"top_k\" must be a whole number from -2147483648 to 2147483647"},
        {"/api/chat", R"({"options":{"temperature":-0.5},"messages":[{"role":"user","content":"Hi"}]})",
         "\"temperature\" must be a finite number from 0 to 3.40282346638529e+38"},
        {"/api/chat", R"({"options":{"temperature":1e999},"messages":[{"role":"user","content":"Hi"}]})",
         nullptr},
        {"/api/chat", R"({"options":{"temperature":1e308},"messages":[{"role":"user","content":"Hi"}]})",
         "\"temperature\" must be a finite number from 0 to 3.40282346638529e+38"},
        {"/api/chat", R"({"options":{"temperature":3.5e38},"messages":[{"role":"user","content":"Hi"}]})",
         "\"temperature\" must be a finite number from 0 to 3.40282346638529e+38"},
        {"/api/chat", R"({"options":{"top_p":"0.9"},"messages":[{"role":"user","content":"Hi"}]})",
         "\"top_p\" must be a finite number from 0 to 1"},
        {"/api/chat", R"({"options":{"top_p":-1},"messages":[{"role":"user","content":"Hi"}]})",
         "\"top_p\" must be a finite number from 0 to 1"},
        {"/api/chat", R"({"options":{"top_p":2},"messages":[{"role":"user","content":"Hi"}]})",
         "\"top_p\" must be a finite number from 0 to 1"},
        {"/api/chat", R"({"options":{"top_p":1.0000001},"messages":[{"role":"user","content":"Hi"}]})",
         "\"top_p\" must be a finite number from 0 to 1"},
        {"/api/judge", "[]", "the request body was not a JSON object"},
        {"/api/judge", R"({"messages":[{"role":"user","content":"Hi"}]})",
         "the request needs a question"},
        {"/api/judge", R"({"question":"","messages":[{"role":"user","content":"Hi"}]})",
         "the request needs a question"},
        {"/api/judge", R"({"messages":[]})", "the messages array was empty"},
        {"/api/judge", R"({"question":7,"messages":[{"role":"user","content":"Hi"}]})", nullptr},
    };
    for (const BadBody& c : cases) {
        // Names the route and body in any failure below, since all rows share the same checks.
        SCOPED_TRACE(std::string(c.route) + " " + c.body);
        const auto res = client.Post(c.route, c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // Parsing without exceptions gives a discarded value for broken JSON, which is not an
        // object, so the next check fails cleanly instead of the test throwing.
        const json reply = json::parse(res->body, nullptr, false);
        ASSERT_TRUE(reply.is_object());
        // The error text is the only member, with no half-built reply beside it.
        ASSERT_EQ(reply.size(), 1u);
        ASSERT_TRUE(reply["error"].is_string());
        if (c.error != nullptr) {
            EXPECT_EQ(reply["error"], c.error);
        }
    }
    EXPECT_EQ(llm.calls.size(), 0u) << "no bad request reaches the model";
}

// The form has a "messages" field holding valid JSON. It must still be refused, because the body
// as a whole is a multipart form.
TEST(ServeChat, AFormBodyIsNotAJsonObject) {
    ScriptedLlm llm;
    Options options;
    TestServer server(llm, options);
    for (const char* route : {"/api/chat", "/api/judge"}) {
        SCOPED_TRACE(route);
        auto client = server.client();
        const httplib::MultipartFormDataItems form = {
            {"messages", R"([{"role":"user","content":"Hi"}])", "", "application/json"}};
        const auto res = client.Post(route, form);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(parse(res->body), (json{{"error", "the request body was not a JSON object"}}));
    }
    EXPECT_EQ(llm.calls.size(), 0u);
}

TEST(ServeChat, ABodyPastTheCapIsAnswered413) {
    ScriptedLlm llm;
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    // The content alone is as long as the cap, so the JSON around it takes the body just past the
    // limit.
    const std::string big = R"({"messages":[{"role":"user","content":")" +
                            std::string(kMaxRequestBody, 'a') + R"("}]})";
    const auto res = client.Post("/api/chat", big, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(llm.calls.size(), 0u);

    // The same body sent in chunks, with no length given up front.
    std::size_t sent = 0;
    // httplib calls this provider again and again until done is called. The offset in sent is kept
    // outside the lambda and carries over from call to call, so each call sends the next 64 KiB or
    // whatever is left.
    const auto chunked = client.Post(
        "/api/chat",
        [&](std::size_t, httplib::DataSink& sink) {
            // The type is named because 64 * 1024 is an int and std::min needs both arguments to
            // have the same type.
            const std::size_t n = std::min<std::size_t>(64 * 1024, big.size() - sent);
            sink.write(big.data() + sent, n);
            sent += n;
            if (sent == big.size()) sink.done();
            return true;
        },
        "application/json");
    // The server may close before the client has sent the rest.
    if (chunked) {
        EXPECT_EQ(chunked->status, 413);
    }
    // Holds whether or not the client got to read an answer, so this is the check that counts when
    // the connection closed early.
    EXPECT_EQ(llm.calls.size(), 0u);

    // A new client, since the old one's connection may have been closed in the middle of its
    // upload.
    auto fresh = server.client();
    const auto after = fresh.Post("/api/chat", kHello, "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << "the server goes on serving";
}

TEST(ServeChat, AFailureMidStreamEndsWithAnErrorLineUnder200) {
    ScriptedLlm llm;
    llm.pieces = {"First", " second", " third"};
    // The model fails once two pieces are out, so the third is never sent.
    llm.fail_after = 2;
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    const auto res = client.Post("/api/chat", kHello, "application/json");
    ASSERT_TRUE(res);
    // The status line had already gone out with the first piece and cannot be changed, so the
    // failure can only be told in the body.
    EXPECT_EQ(res->status, 200);
    const auto lines = ndjson_lines(res->body);
    // Two pieces and the error line, with no closing "done" object after them. A client has to
    // take the error line as the end.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["message"]["content"], "First");
    EXPECT_EQ(lines[1]["message"]["content"], " second");
    EXPECT_EQ(lines[2], (json{{"error", "the model fell over"}}));

    // Nothing has been sent yet when a whole reply fails, so this form can still answer 500.
    const auto whole = client.Post(
        "/api/chat", R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
        "application/json");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 500);
    EXPECT_EQ(parse(whole->body), (json{{"error", "the model fell over"}}));

    // Switches the failure off. A turn lock left held by either failed turn would block this
    // request.
    llm.fail_after = -1;
    const auto again = client.Post("/api/chat", kHello, "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(ndjson_lines(again->body).back()["done"], true) << "the turn mutex was released";
}

TEST(ServeChat, InvalidUtf8IsReplacedAndSplitCharactersJoined) {
    ScriptedLlm llm;
    // The first two pieces split one two-byte character, C3 A9, between them. FF is valid nowhere
    // in UTF-8, and E2 80 is the start of a three-byte character that never gets its last byte.
    llm.pieces = {"caf\xC3", "\xA9 ok", " bad \xFF byte", " end \xE2\x80"};
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    const auto res = client.Post("/api/chat", kHello, "application/json");
    ASSERT_TRUE(res);
    const auto lines = ndjson_lines(res->body);
    std::string text;
    for (const json& line : lines) {
        ASSERT_FALSE(line.contains("error")) << line.dump();
        // The closing object is left out of the text; it has "done" set to true.
        if (line["done"] == false) text += line["message"]["content"].get<std::string>();
    }
    EXPECT_EQ(lines.back()["done"], true);
    // EF BF BD is the replacement character U+FFFD. The unfinished E2 80 becomes one of them, not
    // one per byte, and can be settled only once the reply has ended. The split character comes
    // through whole.
    EXPECT_EQ(text, "caf\xC3\xA9 ok bad \xEF\xBF\xBD byte end \xEF\xBF\xBD");

    // A whole reply must be repaired in the same way as the joined pieces of a streamed one.
    const auto whole = client.Post(
        "/api/chat", R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
        "application/json");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(parse(whole->body)["message"]["content"],
              "caf\xC3\xA9 ok bad \xEF\xBF\xBD byte end \xEF\xBF\xBD");
}

TEST(ServeChat, TurnsRunOneAtATimeAndTheWaitIsNotCounted) {
    ScriptedLlm llm;
    // Long enough that a loaded machine's overhead (the thread sanitizer's
    // included) stays well below one hold.
    llm.hold = std::chrono::milliseconds(2000);
    Options options;
    TestServer server(llm, options);

    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed, and the joins come before the reads.
    std::vector<json> replies(2);
    std::vector<std::thread> clients;
    for (int i = 0; i < 2; ++i) {
        clients.emplace_back([&, i] {
            auto client = server.client();
            const auto res = client.Post(
                "/api/chat", R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
                "application/json");
            // With no response the element stays a null value, which the check on total_duration
            // below reports as missing.
            if (res) replies[i] = parse(res->body);
        });
    }
    for (auto& t : clients) t.join();
    // Two requests were open together, yet the model never saw more than one turn at a time.
    EXPECT_EQ(llm.most_in_flight.load(), 1);
    for (const json& reply : replies) {
        ASSERT_TRUE(reply.contains("total_duration")) << reply.dump();
        // Each turn holds the model 2 s; a count that took in the other
        // turn's wait would be past 4 s.
        EXPECT_LT(reply["total_duration"].get<int64_t>(), 3800000000);
    }
}

TEST(ServeJudge, AsksTheQuestionAndReadsTheVerdict) {
    ScriptedLlm llm;
    // The verdict has to be read from the joined pieces, "Yes.", whatever its case and full stop.
    llm.pieces = {"Yes", "."};
    llm.timing.prompt_tokens = 40;
    Options options;
    options.reply_tokens = 300;
    TestServer server(llm, options);
    auto client = server.client();

    // "stream" is true and num_predict is 99, yet the answer comes as one object and the model
    // gets a limit of 4 tokens.
    const auto res = client.Post(
        "/api/judge",
        R"({"question":"Does he agree?","stream":true,"options":{"num_predict":99},
            "messages":[{"role":"assistant","content":"Will you?"},{"role":"user","content":"Aye."}]})",
        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const json reply = parse(res->body);
    EXPECT_EQ(reply["verdict"], "yes");
    EXPECT_EQ(reply["raw"], "Yes.");
    // Here an unknown cached count is given as -1, where the canned chat reply leaves the member
    // out.
    EXPECT_EQ(reply["cached_eval_count"], -1);
    EXPECT_EQ(reply["prompt_eval_count"], 40);
    EXPECT_TRUE(reply["seconds"].is_number_float());
    ASSERT_EQ(llm.last_messages.size(), 2u);
    // The last message is the user's, so the question is added to it after a blank line and the
    // count of messages stays at two.
    EXPECT_EQ(llm.last_messages[1].content,
              "Aye.\n\n(Answer this one question with a single word, YES or NO, and nothing else: "
              "Does he agree?)");
    EXPECT_EQ(llm.last_options.reply_tokens, 4) << "the request's options play no part";
    // Temperature 0 and a top_k of 1 leave only the likeliest token, so the judgement does not
    // hang on chance.
    EXPECT_EQ(llm.last_options.temperature, 0.0);
    EXPECT_EQ(llm.last_options.top_k, 1);

    // The answer holds neither yes nor no. That is a verdict of its own and not an error.
    llm.pieces = {"Well, ", "perhaps"};
    const auto unclear = client.Post(
        "/api/judge",
        R"({"question":"Q?","messages":[{"role":"assistant","content":"Will you?"}]})",
        "application/json");
    ASSERT_TRUE(unclear);
    EXPECT_EQ(parse(unclear->body)["verdict"], "unclear");
    // This conversation ends with the assistant, so the question cannot join the last message and
    // goes in as a new user message.
    ASSERT_EQ(llm.last_messages.size(), 2u);
    EXPECT_EQ(llm.last_messages[1].role, "user");
    EXPECT_EQ(llm.last_messages[1].content,
              "(Answer this one question with a single word, YES or NO, and nothing else: Q?)");

    // Zero makes the model fail before its first piece. A judge request then answers 500, as a
    // whole chat reply does.
    llm.fail_after = 0;
    const auto failed = client.Post(
        "/api/judge", R"({"question":"Q?","messages":[{"role":"user","content":"x"}]})",
        "application/json");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(parse(failed->body), (json{{"error", "the model fell over"}}));
}

// Each turn leaves one line on standard output, so the --log tee keeps it.
TEST(ServeLog, EveryTurnPrintsOneLine) {
    ScriptedLlm llm;
    llm.timing.prompt_tokens = 120;
    llm.timing.cached_tokens = 100;
    llm.timing.output_tokens = 7;
    llm.timing.output_seconds = 1.5;
    Options options;
    TestServer server(llm, options);
    auto client = server.client();
    const std::string whole = R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})";
    const std::string judge = R"({"question":"Q?","messages":[{"role":"user","content":"Hi"}]})";

    struct Case {
        const char* route;
        // A reference, so the string must outlive the table. The two locals above and kHello do.
        const std::string& body;
        int fail_after;
        int cached;
        std::vector<std::string> pieces;
        std::string line;  // printed, up to the seconds where they vary
    };
    // The label tells the kinds of turn apart: "troupehall" for a streamed chat, "asked" for a
    // whole one, "judged" for a judgement. A cached count of -1 drops the bracket from the line. A
    // failed turn prints the error in place of the counts. The judged lines stop before the
    // seconds, which are measured and so vary.
    const Case cases[] = {
        {"/api/chat", kHello, -1, 100, {"Hi"}, "-- troupehall: 120 tok in (100 cached), 7 tok out in 1.50s\n"},
        {"/api/chat", kHello, -1, -1, {"Hi"}, "-- troupehall: 120 tok in, 7 tok out in 1.50s\n"},
        {"/api/chat", kHello, 0, -1, {"Hi"}, "-- troupehall: the model fell over\n"},
        {"/api/chat", whole, -1, 100, {"Hi"}, "-- asked: 120 tok in (100 cached), 7 tok out in 1.50s\n"},
        {"/api/chat", whole, -1, -1, {"Hi"}, "-- asked: 120 tok in, 7 tok out in 1.50s\n"},
        {"/api/chat", whole, 0, -1, {"Hi"}, "-- asked: the model fell over\n"},
        {"/api/judge", judge, -1, 100, {"No", "."}, "-- judged: no (\"No.\"), 120 tok in (100 cached), "},
        {"/api/judge", judge, -1, -1, {"Yes"}, "-- judged: yes (\"Yes\"), 120 tok in, "},
        {"/api/judge", judge, 0, -1, {"Yes"}, "-- judged: the model fell over\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        llm.fail_after = c.fail_after;
        llm.timing.cached_tokens = c.cached;
        llm.pieces = c.pieces;
        ::testing::internal::CaptureStdout();
        // The server shares this process, so its output is captured as well. Capture ends as soon
        // as Post returns, so the line must be printed before the client has its whole answer.
        const auto res = client.Post(c.route, c.body, "application/json");
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(res);
        // A prefix test, so that the judged lines may go on with their seconds.
        EXPECT_EQ(out.rfind(c.line, 0), 0u) << out;
        // Catches a second line that the prefix test would let through.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // Checks the end of the line that the table leaves open. A failed judgement has no
        // seconds.
        if (std::string(c.route) == "/api/judge" && c.fail_after < 0) {
            EXPECT_TRUE(out.ends_with("s\n")) << out;
        }
    }
}

TEST(ServeInfo, TagsAndVersionNameTheBackEnd) {
    CannedLlm llm;
    Options options;
    options.model = "troupe:1b";
    TestServer server(llm, options);
    auto client = server.client();

    const auto version = client.Get("/api/version");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(version->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(parse(version->body),
              (json{{"backend", "canned replies, no model"}, {"version", "ostrevane"}}));

    const auto tags = client.Get("/api/tags");
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->status, 200);
    // Compared as text and not as parsed JSON, which also fixes the key order, the compact form
    // and the explicit null.
    EXPECT_EQ(tags->body,
              R"({"models":[{"description":"canned replies, no model","details":{"parameter_size":null},"name":"troupe:1b"}]})");
}

TEST(ServeAccess, PreflightFromAPageOnThisMachine) {
    CannedLlm llm;
    Options options;
    TestServer server(llm, options);
    auto client = server.client();

    // Covers the name, the IPv4 and the IPv6 loopback address, with several ports and with none.
    for (const char* origin : {"http://localhost:5173", "http://127.0.0.1:8080", "http://[::1]:3000",
                               "http://localhost"}) {
        SCOPED_TRACE(origin);
        // The second path is there to show that a preflight is answered for more than the API's
        // own routes.
        for (const char* path : {"/api/chat", "/anything/else"}) {
            const auto res = client.Options(path, {{"Origin", origin},
                                                   {"Access-Control-Request-Method", "POST"}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 204);
            EXPECT_EQ(res->body, "");
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
            // The page's own origin is sent back, not a wildcard.
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), origin);
        }
    }

    // A browser hides a reply without this header from the page, so an error has to carry it too
    // or the page could not read the reason.
    const auto bad = client.Post("/api/chat", {{"Origin", "http://localhost:5173"}}, "[]",
                                 "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");

    // A streamed reply writes its headers before the turn runs; they carry it too.
    const auto streamed = client.Post("/api/chat", {{"Origin", "http://127.0.0.1:8080"}}, kHello,
                                      "application/json");
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(streamed->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:8080");
    EXPECT_EQ(ndjson_lines(streamed->body).back()["done"], true);
}

TEST(ServeAccess, PagesFromElsewhereAndForeignHostsAreRefused) {
    ScriptedLlm llm;
    Options options;
    // Adds one origin from outside this machine to those the server allows.
    TestServer server(llm, options, {"https://troupe.example"});
    auto client = server.client();
    // The Host header a client on this machine would send, port included.
    const std::string own = "127.0.0.1:" + std::to_string(server.port());

    struct Case {
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {{{"Origin", "https://evil.example"}}, 403},
        {{{"Origin", "http://localhost.evil.example"}}, 403},
        {{{"Origin", "http://127.0.0.1.evil.example:80"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Host", "evil.example:" + std::to_string(server.port())}}, 403},
        {{{"Host", "127.0.0.1:1"}}, 403},
        {{{"Host", "127.0.0.1"}}, 403},
        {{{"Origin", "https://troupe.example"}}, 200},
        {{{"Origin", "HTTPS://TROUPE.EXAMPLE"}}, 200},
        {{{"Host", "localhost:" + std::to_string(server.port())}}, 200},
        {{{"Host", own}}, 200},
    };
    for (const Case& c : cases) {
        // Each row has exactly one header, so the first one names the row.
        SCOPED_TRACE(c.headers.begin()->first + ": " + c.headers.begin()->second);
        const auto chat = client.Post(
            "/api/chat", c.headers,
            R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})", "application/json");
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->status, c.status);
        if (c.status == 403) {
            // A refused page gets no access header, so its browser keeps the reply from it as
            // well.
            EXPECT_FALSE(chat->has_header("Access-Control-Allow-Origin"));
            EXPECT_TRUE(parse(chat->body)["error"].is_string());
        }
        const auto preflight = client.Options("/api/chat", c.headers);
        ASSERT_TRUE(preflight);
        // The same decision applies to preflights and to plain GETs, but a preflight that is let
        // in answers 204 where the others answer 200.
        EXPECT_EQ(preflight->status, c.status == 200 ? 204 : 403);
        const auto tags = client.Get("/api/tags", c.headers);
        ASSERT_TRUE(tags);
        EXPECT_EQ(tags->status, c.status);
    }
    // The four rows marked 200 each send one chat. Preflights and tag requests do not run the
    // model.
    EXPECT_EQ(llm.calls.size(), 4u) << "only the admitted chats reached the model";
}

// A Turkish host's C library lower-cases no 'I'; an allowed origin matches
// in any letter case all the same.
TEST(ServeAccess, OriginsMatchInAnyCaseUnderAHostsTurkishLocale) {
    // Declared ahead of the server, so the locale is in force while the server starts, answers and
    // shuts down.
    testing::TurkishLocale turkish;
    // Not every machine has this locale installed, and without it the test would prove nothing.
    SKIP_IF_MISSING(!turkish.active(), turkish.missing());
    ScriptedLlm llm;
    Options options;
    TestServer server(llm, options, {"https://iris.example"});
    auto client = server.client();
    // IRIS contains two capital I's, the letter on which lower-casing differs under this locale.
    const auto chat = client.Post("/api/chat", {{"Origin", "https://IRIS.EXAMPLE"}},
                                  R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
                                  "application/json");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->status, 200);
}

TEST(ServeAccess, ExtraOriginsComeFromTheEnvironment) {
    {
        // The list has spaces around entries, a blank entry between two commas and a comma at the
        // end. Entries are trimmed and empty ones dropped, so two origins remain, in their order.
        testing::ScopedEnv origins("OSTREVANE_SERVE_ORIGINS", " https://troupe.example , ,http://box.lan:8080,");
        EXPECT_EQ(serve_origins_from_env(),
                  (std::vector<std::string>{"https://troupe.example", "http://box.lan:8080"}));
    }
    // The block above has ended by now, so its value is gone before this one takes effect. With no
    // value given, the list is empty.
    testing::ScopedEnv none("OSTREVANE_SERVE_ORIGINS", std::nullopt);
    EXPECT_TRUE(serve_origins_from_env().empty());
}

TEST(ServeStartup, APortInUseIsRefusedWithTheSystemsReason) {
    ScriptedLlm llm;
    Options options;
    TestServer holder(llm, options);
    const std::string refusal = "could not listen on port " + std::to_string(holder.port()) + ": ";
    try {
        // The failure is reported by the constructor throwing, so the next line runs only if the
        // port was taken a second time.
        ListenSocket second(holder.port());
        ADD_FAILURE() << "a second socket took port " << holder.port();
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        // The port number is part of the message, and the system's reason follows after the colon.
        EXPECT_TRUE(text.starts_with(refusal)) << text;
#ifdef _WIN32
        // The system's own words, which differ from one Windows to another.
        EXPECT_FALSE(text.substr(refusal.size()).starts_with("system error")) << text;
#else
        EXPECT_EQ(text, refusal + "Address already in use");
#endif
    }
    // The server that holds it goes on answering.
    const auto res = holder.client().Get("/api/version");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(ServeStall, AClientThatStopsReadingHoldsUpNoOtherClient) {
    ScriptedLlm llm;
    // The first reply is far larger than the socket buffers, so the stalled
    // client's writes block; the other client's replies are short.
    llm.replies.push_back(ScriptedLlm::Reply(std::vector<std::string>(256, std::string(64 * 1024, 'x')), Timing{}));
    Options options;
    TestServer server(llm, options, {}, std::chrono::seconds(10), std::chrono::seconds(60));

    const std::string body = R"({"messages":[{"role":"user","content":"Hi"}]})";
    // This client sends its request and then never reads, so its socket fills up.
    testing::RawClient stalled(server.port(), 4096);
    ASSERT_TRUE(stalled.send(testing::post_head(server.port(), "/api/chat", body.size()) + body));
    // The call list grows on a server thread, so it is read under the model's mutex. Waiting for
    // the first call makes sure that the large reply goes to the stalled client and not to the
    // other one.
    auto called = [&] {
        std::lock_guard<std::mutex> lock(llm.mutex);
        return !llm.calls.empty();
    };
    while (!called()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // A blocked write may wait 60 s; the other client's turns finish long
    // before that.
    const auto start = std::chrono::steady_clock::now();
    auto client = server.client();
    // If the turn lock were held while a reply is being written, these turns would have to wait
    // for the stalled client's write to give up.
    for (int i = 0; i < 3; ++i) {
        const auto res =
            client.Post("/api/chat", R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
                        "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    // Half of the 60 s a blocked write may take, so a turn that waited one out cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Keeping the stalled client out of the way must not come from letting two turns run together.
    EXPECT_EQ(llm.most_in_flight.load(), 1);
}

TEST(ServeDeadline, SlowClientsAreAnswered408AndTheRestStillServed) {
    ScriptedLlm llm;
    Options options;
    // A request has 800 ms to arrive whole.
    TestServer server(llm, options, {}, std::chrono::milliseconds(800));

    // More slow clients than the server has workers: half send their head a
    // byte at a time, half their body.
    const int slow = static_cast<int>(kServeWorkers) + 8;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    // One slot for each thread, so the threads write without a lock and the answers are read after
    // the joins.
    std::vector<std::string> answers(static_cast<size_t>(slow));
    std::vector<std::thread> clients;
    const std::string body = R"({"messages":[{"role":"user","content":"Hi"}]})";
    for (int i = 0; i < slow; ++i) {
        clients.emplace_back([&, i] {
            testing::RawClient client(server.port());
            const std::string head = testing::post_head(server.port(), "/api/chat", body.size());
            // Even clients trickle head and body together. Odd ones send the head at once and
            // trickle only the body, so the deadline is tested in both phases of a request.
            std::string trickled = i % 2 == 0 ? head + body : body;
            if (i % 2 == 1) client.send(head);
            // Every slow client has begun its request before the fast one
            // comes, however late its thread started.
            client.send(trickled.substr(0, 1));
            // Counted only after the first byte is sent, so the wait below ends when every slow
            // request has truly begun.
            ++started;
            for (char byte : std::string_view(trickled).substr(1)) {
                // Ends the trickle when the fast client is done or when the server has closed this
                // connection. At 100 ms a byte even the 45-byte body would take over 4 s, far past
                // the deadline.
                if (stop || !client.send(std::string_view(&byte, 1))) break;
                // The pace itself is the behaviour: a byte now and then,
                // slower than the deadline lets a request arrive.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // Read even after a failed send, since the answer may have arrived before the
            // connection closed.
            answers[static_cast<size_t>(i)] = client.receive_all();
        });
    }
    while (started.load() < slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Every worker holds a slow client; the fast one queues behind the rest,
    // which the listener took before it in the order they connected.
    EXPECT_TRUE(server.wait_taken(kServeWorkers));

    auto client = server.client();
    const auto res = client.Post("/api/chat", R"({"stream":false,"messages":[{"role":"user","content":"Hi"}]})",
                                 "application/json");
    // The flag and the joins come before the ASSERT. A failed ASSERT returns at once, and
    // destroying a thread that is still joinable would end the whole process.
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Holds for the slow clients that were queued as well as for those that had a worker from the
    // start.
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer.substr(0, 80);
        EXPECT_NE(answer.find("the request did not arrive whole in time"), std::string::npos);
    }
}

}  // namespace
}  // namespace ostrevane
