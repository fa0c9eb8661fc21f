/*
 * Reads a reply to the overwrite question. parse_overwrite_answer takes the first word of the line
 * in lower case and matches it, as a whole word or by its first letter, against the answer table.
 * ask_overwrite_question repeats the question until a reply is understood or its tries run out,
 * and then keeps the file.
 */
#include "engine/pelraw/question.h"

#include <cctype>
#include <cstring>

#include "engine/report/host.h"

namespace pelraw {

namespace {

struct AnswerWord {
    const char* word;  // also accepted by its first letter
    int answer;
};

constexpr AnswerWord kAnswerWords[] = {
    {"yes", kAnswerYes},
    {"always", kAnswerAlways},
    {"no", kAnswerNo},
};

}  // namespace

int parse_overwrite_answer(const char* line) {
    // At most 15 characters are kept, so the word stays null-terminated; a longer word is cut off
    // and matches nothing.
    char word[16] = {};
    int length = 0;
    // A reply that starts with a blank has an empty first word and is not understood.
    for (const char* p = line; *p && !std::isspace(static_cast<unsigned char>(*p)); p++)
        if (length < 15) word[length++] = static_cast<char>(std::tolower(*p));
    if (length == 0) return kAnswerUnknown;
    for (const AnswerWord& row : kAnswerWords)
        if ((length == 1 && word[0] == row.word[0]) || std::strcmp(word, row.word) == 0)
            return row.answer;
    return kAnswerUnknown;
}

int ask_overwrite_question(std::FILE* in, std::FILE* out, const char* path) {
    for (int tries = 0; tries < kMaxQuestionTries; tries++) {
        std::fprintf(out, "%s\n%s\n[y]es / [a]lways / [n]o? ", kOverwriteQuestion, path);
        std::fflush(out);
        // A reply longer than 63 characters is left partly unread; its rest is read as the next
        // reply and uses up a further try.
        char line[64];
        // At end of input or on a read error, the asking stops at once and the file is kept.
        if (!std::fgets(line, sizeof line, in)) break;
        int answer = parse_overwrite_answer(line);
        if (answer != kAnswerUnknown) return answer;
    }
    std::fprintf(out, "%s: kept\n", path);
    return kAnswerNo;
}

}  // namespace pelraw
