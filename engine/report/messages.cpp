/*
 * Formats the engine's text and sends it on. out_printf and err_printf format through
 * emit_formatted, which tries a 512-byte stack buffer and falls back to a heap string of the exact
 * length. emit then gives the text to the current transcript when there is one. Otherwise it
 * writes to the stream message_file picks, unless the host keeps messages itself, and always
 * passes it to the host. shown_name and escaped_name make names with control characters printable
 * on one line.
 */
#include "engine/report/messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/report/host.h"
#include "engine/report/transcript.h"

namespace pelraw {

namespace {

// Short messages are formatted on the stack; longer ones (long paths) on the heap.
constexpr int kInlineMessage = 512;

// Atomic because any reporting thread reads it through message_file while the run sets it.
std::atomic<bool> image_on_standard_output{false};

void emit(MessageStream stream, const char* text, size_t length) {
    if (Transcript* transcript = current_transcript())
        return transcript->message(stream, text, length);
    EngineHost& host = engine_host();
    if (!host.keeps_messages()) std::fwrite(text, 1, length, message_file(stream));
    // Outside a run's inputs: no input to name (and other threads may be reporting).
    host.engine_message(stream, "", text);
}

void emit_formatted(MessageStream stream, const char* format, std::va_list arguments) {
    char inline_text[kInlineMessage];
    std::va_list copy;
    // The first vsnprintf uses up `arguments`, so the copy is kept for a second pass when the text
    // is too long for the stack buffer.
    va_copy(copy, arguments);
    int length = std::vsnprintf(inline_text, sizeof inline_text, format, arguments);
    if (length < 0) {
        va_end(copy);
        return;
    }
    // The length excludes the terminator, so 511 characters fit. At 512 or more the stack text was
    // cut short; a 600-character text gets a 601-byte heap string.
    if (length < kInlineMessage) {
        va_end(copy);
        return emit(stream, inline_text, static_cast<size_t>(length));
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    emit(stream, text.c_str(), static_cast<size_t>(length));
}

}  // namespace

std::string escaped_name(const std::string& name) {
    std::string shown;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            shown += code;
        } else {
            // Quote and backslash are escaped so that the quoted form reads back without
            // ambiguity.
            if (c == '"' || c == '\\') shown += '\\';
            shown += c;
        }
    }
    return shown;
}

std::string shown_name(const std::string& name) {
    // Quotes are added only for control bytes; a name that merely holds a quote is shown as it is.
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return plain ? name : "\"" + escaped_name(name) + "\"";
}

void out_printf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    emit_formatted(MessageStream::out, format, arguments);
    va_end(arguments);
}

void err_printf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    emit_formatted(MessageStream::err, format, arguments);
    va_end(arguments);
}

void out_putchar(int character) {
    char text[2] = {static_cast<char>(character), 0};
    emit(MessageStream::out, text, 1);
}

void err_system(const char* name) { err_printf("%s: %s\n", name, std::strerror(errno)); }

void set_image_on_standard_output(bool taken) { image_on_standard_output = taken; }

std::FILE* message_file(MessageStream stream) {
    // Standard output text goes to stderr while the image holds stdout; err text always goes to
    // stderr.
    return stream == MessageStream::out && !image_on_standard_output ? stdout : stderr;
}

}  // namespace pelraw
