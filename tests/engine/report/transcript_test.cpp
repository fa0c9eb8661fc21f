#include "engine/report/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/report/host.h"
#include "engine/report/messages.h"

namespace {

// Remembers what reached the host, in order.
class Recorder : public pelraw::EngineHost {
public:
    std::vector<std::string> heard;
    void upstream_img_started_message(const char* path, int, int) override {
        heard.push_back(std::string("started ") + path);
    }
    void upstream_img_completed_message(const char* path, int, int) override {
        heard.push_back(std::string("completed ") + path);
    }
    int ask_overwrite(const char*) override { return pelraw::kAnswerNo; }
    void input_outcome(const pelraw::InputOutcome& outcome) override {
        heard.push_back("outcome " + outcome.input);
    }
    void engine_message(pelraw::MessageStream, const char* input, const char* text) override {
        heard.push_back(std::string(input) + ": " + text);
    }
};

class TranscriptTest : public testing::Test {
protected:
    void SetUp() override { pelraw::set_engine_host(&host); }
    void TearDown() override { pelraw::set_engine_host(nullptr); }
    Recorder host;
};

pelraw::InputOutcome outcome_of(const char* input) {
    pelraw::InputOutcome outcome;
    outcome.input = input;
    return outcome;
}

// The first open input is heard as it speaks; one begun behind it waits for its turn, and
// the order is that of the inputs.
TEST_F(TranscriptTest, TheFrontInputIsHeardAtOnceTheNextOneInItsTurn) {
    pelraw::InputSequence sequence;
    testing::internal::CaptureStderr();
    pelraw::Transcript& first = sequence.begin("a.jpg");
    first.message(pelraw::MessageStream::err, "Loading a\n", 10);
    EXPECT_EQ(host.heard, std::vector<std::string>{"a.jpg: Loading a\n"});

    pelraw::Transcript& second = sequence.begin("b.jpg");
    second.message(pelraw::MessageStream::err, "Loading b\n", 10);
    second.started("b_res8.jpg", 8, 6);
    second.outcome(outcome_of("b.jpg"));
    sequence.close(second);
    sequence.flush(host);
    EXPECT_EQ(host.heard.size(), 1u);  // b waits behind the open a

    first.started("a_res8.jpg", 8, 6);
    first.outcome(outcome_of("a.jpg"));
    sequence.close(first);
    EXPECT_EQ(host.heard.size(), 3u);
    sequence.drain(host);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Loading a\nLoading b\n");
    const std::vector<std::string> expected = {"a.jpg: Loading a\n", "started a_res8.jpg",
                                               "outcome a.jpg",      "b.jpg: Loading b\n",
                                               "started b_res8.jpg", "outcome b.jpg"};
    EXPECT_EQ(host.heard, expected);

    // With everything written, the next input is live again.
    pelraw::Transcript& third = sequence.begin("c.jpg");
    third.outcome(outcome_of("c.jpg"));
    EXPECT_EQ(host.heard.back(), "outcome c.jpg");
    sequence.close(third);
    sequence.drain(host);
    EXPECT_EQ(host.heard.size(), expected.size() + 1);
}

}  // namespace

namespace {

struct NameCase {
    const char* name;
    const char* shown;
};

// A name with a control character is quoted with C escapes; any other name stays as it is,
// quotes and backslashes included.
TEST(ShownName, QuotesOnlyNamesThatWouldBreakALine) {
    const NameCase cases[] = {
        {"/photos/IMG_1.jpg", "/photos/IMG_1.jpg"},
        {"say \"cheese\" \\ 1.jpg", "say \"cheese\" \\ 1.jpg"},
        {"a\nb.jpg", "\"a\\nb.jpg\""},
        {"tab\there\r.jpg", "\"tab\\there\\r.jpg\""},
        {"bell\x07\x7f\"q\".jpg", "\"bell\\x07\\x7F\\\"q\\\".jpg\""},
    };
    for (const NameCase& c : cases) EXPECT_EQ(pelraw::shown_name(c.name), c.shown) << c.name;
}

// Whatever an input's messages say of its name, or of its outputs' names, stays on one line.
TEST_F(TranscriptTest, AMessageNamingAnInputWithANewlineStaysOneLine) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pelraw::InputSequence sequence;
    pelraw::Transcript& transcript = sequence.begin("/in/a\nb.jpg");
    {
        pelraw::RecordingInto recording(&transcript);
        pelraw::err_printf("%s: cut short\n", "/in/a\nb.jpg");
        pelraw::out_printf("Generating tn_filename(%s)\n", "/out/a\nb_res32.jpg");
    }
    sequence.close(transcript);
    sequence.drain(host);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\"/in/a\\nb.jpg\": cut short\n");
    EXPECT_EQ(out, "Generating tn_filename(/out/a\\nb_res32.jpg)\n");
    ASSERT_EQ(host.heard.size(), 2u);
    EXPECT_EQ(host.heard[0], "/in/a\nb.jpg: \"/in/a\\nb.jpg\": cut short\n");
}

}  // namespace
