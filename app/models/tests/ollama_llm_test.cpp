/*
 * Checks the Ollama back end from the inside out: the JSON body built for a chat, the parser that
 * takes one line of a streamed reply, and then the whole client over HTTP. The client tests each
 * start their own FakeOllama and pass its host to an OllamaLlm, and the model name in the request
 * picks which reply the server plays. A chat's pieces and timing are gathered into an Answer, or
 * its exception is turned into text, so that a test can compare plain values.
 */
#include "app/models/ollama_llm.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_ollama.h"

namespace ostrevane {
namespace {

using nlohmann::json;

using testing::FakeOllama;

// The pieces keep the boundaries at which the sink was called, which the joined text loses.
struct Answer {
    std::vector<std::string> pieces;
    std::string text;
    Timing timing;
};

// Only the model name varies between calls. Each piece is a view, so it is copied into a string of
// its own before the sink returns.
Answer ask(OllamaLlm& llm, const std::string& model) {
    Options options;
    options.model = model;
    Answer answer;
    answer.timing = llm.chat({{"user", "Hello"}}, options, [&](std::string_view piece) {
        answer.pieces.emplace_back(piece);
        answer.text += piece;
    });
    return answer;
}

// A chat that succeeds gives "no failure", which matches none of the expected messages, so a
// missing error shows up as a failed comparison. Only exceptions derived from std::exception
// become text.
std::string failure(OllamaLlm& llm, const std::string& model) {
    try {
        ask(llm, model);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

TEST(OllamaBody, CarriesTheChatAndTheOptions) {
    Options options;
    options.model = "gemma4:12b";
    // Parsing the body back before comparing makes the order of its keys irrelevant. Only the
    // model was set, so the numbers expected below also pin the defaults.
    const json body = json::parse(build_chat_body(
        {{"system", "You are Hana."}, {"user", "Dobrý den"}}, options));
    EXPECT_EQ(body.at("model"), "gemma4:12b");
    EXPECT_EQ(body.at("messages"),
              json::parse(R"([{"role":"system","content":"You are Hana."},)"
                          R"({"role":"user","content":"Dobrý den"}])"));
    EXPECT_EQ(body.at("stream"), true);
    EXPECT_EQ(body.at("options"),
              json::parse(R"({"num_ctx":4096,"num_predict":512,"temperature":1.0,)"
                          R"("top_p":0.95,"top_k":20,"num_gpu":0})"));
    EXPECT_EQ(body.at("keep_alive"), "60m");
    EXPECT_EQ(body.at("think"), false);

    // Switching either flag off must leave its key out altogether, not send it with another value.
    options.cpu_only = false;
    options.disable_thinking = false;
    const json plain = json::parse(build_chat_body({}, options));
    EXPECT_FALSE(plain.at("options").contains("num_gpu"));
    EXPECT_FALSE(plain.contains("think"));
}

TEST(OllamaBody, IsCompactUtf8AndReplacesBrokenBytes) {
    // FF never occurs in UTF-8, and C3 opens a two-byte character that the following space does
    // not continue, so neither byte may reach the JSON as it is.
    const std::string body = build_chat_body({{"user", "Dobrý \xFF\xC3 den"}}, Options{});
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_EQ(body.find("\\u"), std::string::npos);
    // The match ends at the first replacement character, so how many the two bad bytes yield is
    // left open.
    EXPECT_NE(body.find("Dobrý \xEF\xBF\xBD"), std::string::npos) << body;
    EXPECT_NO_THROW(json::parse(body));
}

TEST(OllamaReplyLine, ReadsPiecesAndTheClosingCounts) {
    Timing timing;
    std::vector<std::string> pieces;
    const PieceSink sink = [&](std::string_view piece) { pieces.emplace_back(piece); };

    // The result tells whether the line closed the reply. Blank lines and empty content are passed
    // over without calling the sink.
    EXPECT_FALSE(parse_reply_line("", sink, timing));
    EXPECT_FALSE(parse_reply_line(R"({"message":{"content":""},"done":false})", sink, timing));
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(timing.prompt_tokens, 0);

    EXPECT_FALSE(parse_reply_line(R"({"message":{"role":"assistant","content":"Aye"}})", sink, timing));
    // A closing line may lack a message and some counts: eval_count gives 3 output tokens, while
    // the absent prompt count stays 0.
    EXPECT_TRUE(parse_reply_line(R"({"done":true,"eval_count":3})", sink, timing));
    EXPECT_EQ(pieces, std::vector<std::string>{"Aye"});
    EXPECT_EQ(timing.output_tokens, 3);
    EXPECT_EQ(timing.prompt_tokens, 0);
    EXPECT_EQ(timing.cached_tokens, -1);

    // Valid JSON of the wrong shape must throw too: an array for the object, a number for the
    // text, a string for a count.
    for (const char* bad : {"[1,2]", R"({"message":{"content":5}})", R"({"done":true,"eval_count":"x"})"}) {
        EXPECT_ANY_THROW(parse_reply_line(bad, sink, timing)) << bad;
    }
}

TEST(OllamaReplyLine, CountsOutOfRangeAreRefusedByName) {
    Timing timing;
    const PieceSink sink = [](std::string_view) {};
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {R"({"done":true,"eval_count":1e20})",
         "Ollama sent a closing line whose \"eval_count\" must be a whole number from 0 to 2147483647"},
        {R"({"done":true,"prompt_eval_count":-4})",
         "Ollama sent a closing line whose \"prompt_eval_count\" must be a whole number from 0 to 2147483647"},
        {R"({"done":true,"eval_count":99999999999})",
         "Ollama sent a closing line whose \"eval_count\" must be a whole number from 0 to 2147483647"},
        {R"({"done":true,"eval_duration":-1})",
         "Ollama sent a closing line whose \"eval_duration\" must be a finite number of at least 0"},
    };
    // The whole message is compared, so it must name the offending field. 1e20 and 99999999999
    // both exceed 2147483647, one written as a floating-point number and one as an integer.
    for (const auto& c : cases) {
        try {
            parse_reply_line(c.line, sink, timing);
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // Durations arrive in nanoseconds, so 2e9 becomes 2.0 seconds, and exponent notation is
    // accepted.
    EXPECT_TRUE(parse_reply_line(R"({"done":true,"eval_count":7,"eval_duration":2e9})", sink, timing));
    EXPECT_EQ(timing.output_tokens, 7);
    EXPECT_DOUBLE_EQ(timing.output_seconds, 2.0);
}

TEST(OllamaLlmTest, ProbesTagsAndDescribesItsHost) {
    FakeOllama server;
    OllamaLlm llm(server.host());
    EXPECT_TRUE(llm.reachable());
    EXPECT_EQ(llm.describe(), "Ollama at " + server.host());

    // A host where nothing answers can still be constructed and merely reports itself unreachable;
    // an unsupported scheme already throws in the constructor.
    OllamaLlm nobody("http://127.0.0.1:1");
    EXPECT_FALSE(nobody.reachable());
    try {
        OllamaLlm nonsense("gopher://127.0.0.1:1");
        FAIL() << "an address of another scheme was taken";
    } catch (const std::runtime_error& e) {
        // rfind from position 0 tests for a prefix; the cause after it is left unchecked.
        EXPECT_EQ(std::string(e.what()).rfind("cannot reach gopher://127.0.0.1:1: ", 0), 0u) << e.what();
    }
}

TEST(OllamaLlmTest, ReassemblesLinesSplitAcrossReads) {
    FakeOllama server;
    OllamaLlm llm(server.host());
    const Answer answer = ask(llm, "split");
    // Pieces must follow the reply's lines, however the bytes were divided among reads.
    EXPECT_EQ(answer.pieces, (std::vector<std::string>{"Dobrý", " den"}));
    EXPECT_EQ(answer.timing.prompt_tokens, 31);
    EXPECT_DOUBLE_EQ(answer.timing.prompt_seconds, 2.5);
    EXPECT_EQ(answer.timing.output_tokens, 7);
    EXPECT_DOUBLE_EQ(answer.timing.output_seconds, 0.5);
    EXPECT_EQ(answer.timing.cached_tokens, -1);
    EXPECT_EQ(answer.timing.stood_aside_seconds, 0.0);

    EXPECT_EQ(server.last_content_type, "application/json");
    EXPECT_EQ(json::parse(server.last_body).at("messages").at(0).at("content"), "Hello");
}

TEST(OllamaLlmTest, KeepsTheTextOfTheClosingLine) {
    FakeOllama server;
    OllamaLlm llm(server.host());
    for (const char* model : {"closing-text", "closing-text-unended"}) {
        // The last line can carry text beside its counts, so that text has to reach the sink
        // before the line ends the reply.
        const Answer answer = ask(llm, model);
        EXPECT_EQ(answer.pieces, (std::vector<std::string>{"Aye", ", and farewell."})) << model;
        EXPECT_EQ(answer.timing.output_tokens, 7) << model;
    }
}

TEST(OllamaLlmTest, ReportsFailuresInWords) {
    FakeOllama server;
    OllamaLlm llm(server.host());
    // Each of these must surface as an exception from chat, never as a shorter Answer. That
    // includes a stream that stops without its closing line.
    const std::pair<const char*, std::string> cases[] = {
        {"missing", "Ollama: model 'missing' not found"},
        {"refused-lines", "Ollama: context too small"},
        {"gateway", "Ollama returned HTTP 502"},
        {"cut-short", "Ollama's reply ended before its last line"},
        {"error-line", "Ollama: out of memory"},
        {"garbage", "Ollama sent a line that was not JSON: " + std::string(120, 'g')},
    };
    for (const auto& [model, text] : cases) {
        EXPECT_EQ(failure(llm, model), text) << model;
    }
    // Still usable after every one of them.
    EXPECT_EQ(ask(llm, "plain").text, "Aye");

    OllamaLlm nobody("http://127.0.0.1:1");
    EXPECT_EQ(failure(nobody, "plain").rfind("cannot reach http://127.0.0.1:1: ", 0), 0u);
}

TEST(OllamaLlmTest, CallersOwnExceptionComesOutUnchanged) {
    // GiveUp does not derive from std::exception, so the test fails if the client wraps it in an
    // error of its own. It is thrown at the first piece, and the same client must then complete
    // another chat.
    struct GiveUp {};
    FakeOllama server;
    OllamaLlm llm(server.host());
    Options options;
    options.model = "split";
    EXPECT_THROW(llm.chat({{"user", "Hi"}}, options, [](std::string_view) { throw GiveUp{}; }),
                 GiveUp);
    EXPECT_EQ(ask(llm, "plain").text, "Aye");
}

TEST(OllamaLlmTest, KeepsNothingAndNeverStandsAside) {
    FakeOllama server;
    OllamaLlm llm(server.host());
    // The predicate never turns false, so a client that waited on it would never finish the chat
    // below.
    llm.set_stand_aside([] { return true; });
    // Here -1 is expected rather than 0, while the count of tokens held is a plain 0.
    EXPECT_EQ(llm.prefill_prefix("world").cached_tokens, -1);
    EXPECT_EQ(llm.cached_prefix_tokens(), 0u);
    EXPECT_EQ(ask(llm, "plain").timing.stood_aside_seconds, 0.0);
}

}  // namespace
}  // namespace ostrevane
