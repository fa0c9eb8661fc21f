/*
 * Tests the overwrite question: `ask` feeds a string of replies through a memory stream to
 * `ask_overwrite_question` and captures everything it writes. The table checks which answer each
 * reply sequence gives and how often the question is put. The other tests check
 * `parse_overwrite_answer` on its own and the "kept" notice when no reply was understood.
 */
#include "engine/pelraw/question.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/report/host.h"

namespace {

struct Reply {
    int answer;
    int questions;  // how often the question was put
    std::string said;
};

Reply ask(std::string replies) {
    std::FILE* in = fmemopen(replies.data(), replies.size(), "r");
    char* said = nullptr;
    size_t said_size = 0;
    // The prompt and notices land in a heap buffer that `said` and `said_size` describe once `out`
    // is closed.
    std::FILE* out = open_memstream(&said, &said_size);
    Reply reply{pelraw::ask_overwrite_question(in, out, "/photos/a_res640.jpg"), 0, ""};
    std::fclose(in);
    std::fclose(out);
    // Read only after `fclose(out)`, which fixes the buffer's final contents and size.
    reply.said.assign(said, said_size);
    std::free(said);
    // Each copy of the options text counts as one asking; `at++` moves the search past the match
    // just found.
    for (size_t at = 0;
         (at = reply.said.find("[y]es / [a]lways / [n]o? ", at)) != std::string::npos; at++)
        reply.questions++;
    return reply;
}

struct QuestionCase {
    const char* name;
    const char* replies;
    int answer, questions;
};

class Question : public testing::TestWithParam<QuestionCase> {};

TEST_P(Question, IsAskedUntilUnderstood) {
    Reply reply = ask(GetParam().replies);
    EXPECT_EQ(reply.answer, GetParam().answer);
    EXPECT_EQ(reply.questions, GetParam().questions) << reply.said;
    // The output must begin with the question text, then the path on its own line.
    EXPECT_EQ(
        reply.said.rfind(std::string(pelraw::kOverwriteQuestion) + "\n/photos/a_res640.jpg\n", 0),
        0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Question,
    testing::Values(QuestionCase{"No", "n\n", pelraw::kAnswerNo, 1},
                    QuestionCase{"NoWord", "NO\n", pelraw::kAnswerNo, 1},
                    QuestionCase{"Yes", "y\n", pelraw::kAnswerYes, 1},
                    QuestionCase{"YesWord", "Yes please\n", pelraw::kAnswerYes, 1},
                    QuestionCase{"Always", "always\n", pelraw::kAnswerAlways, 1},
                    QuestionCase{"NoAfterNonsense", "maybe\n\nn\n", pelraw::kAnswerNo, 3},
                    QuestionCase{"YesAfterNonsense", "yess\ny\n", pelraw::kAnswerYes, 2},
                    QuestionCase{"FiveTimesNonsense", "x\nx\nx\nx\nx\ny\n", pelraw::kAnswerNo, 5},
                    QuestionCase{"EndOfInput", "", pelraw::kAnswerNo, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuestionAnswer, NotUnderstoodIsNoneOfTheAnswers) {
    int unknown = pelraw::parse_overwrite_answer("perhaps\n");
    EXPECT_EQ(unknown, pelraw::kAnswerUnknown);
    for (int answer : {pelraw::kAnswerNo, pelraw::kAnswerYes, pelraw::kAnswerAlways})
        EXPECT_NE(unknown, answer);
    EXPECT_EQ(pelraw::parse_overwrite_answer("n"), pelraw::kAnswerNo);
    // A reply of only spaces is not understood, while "n" with no newline still means No.
    EXPECT_EQ(pelraw::parse_overwrite_answer("   "), pelraw::kAnswerUnknown);
}

TEST(QuestionAnswer, UnansweredQuestionSaysTheFileIsKept) {
    Reply reply = ask("x\nx\nx\nx\nx\n");
    EXPECT_NE(reply.said.find("/photos/a_res640.jpg: kept\n"), std::string::npos);
    // A plain No prints no "kept" notice.
    EXPECT_EQ(ask("n\n").said.find("kept"), std::string::npos);
}

}  // namespace
