// The overwrite question as the command-line program asks it on a terminal.
#pragma once

#include <cstdio>

namespace pelraw {

constexpr int kMaxQuestionTries = 5;

// kAnswerYes, kAnswerAlways or kAnswerNo for a reply ("y", "yes", "a", "always", "n", "no", any
// case, up to the first blank); kAnswerUnknown for anything else.
int parse_overwrite_answer(const char* line);

// Puts the question for `path` on `out` and reads replies from `in` until one is understood,
// at most kMaxQuestionTries times; the file is kept (kAnswerNo) when none is.
int ask_overwrite_question(std::FILE* in, std::FILE* out, const char* path);

}  // namespace pelraw
