// The engine's text output. Everything the engine says goes through here: to standard output
// or standard error as a command-line program would write it, and to the installed host, which
// may keep it (the application logs it with the input's name).
#pragma once

#include <cstdio>
#include <string>

namespace pelraw {

enum class MessageStream { out, err };

// printf-style; the text goes to stdout (out_printf) or stderr (err_printf) and to the host.
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void err_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_putchar(int character);

// A name as messages show it: as it is when it holds no control character; otherwise in
// double quotes with C escapes ("a\nb.jpg"), so that a line of text stays one line.
std::string shown_name(const std::string& name);
// The same escapes without the quotes, for a part of a name.
std::string escaped_name(const std::string& name);

// The system's reason for the last failed call, after the name: "<name>: <reason>\n".
void err_system(const char* name);

// While a run writes its image to standard output (-c), the text meant for standard output
// goes to standard error instead, so that the stream holds nothing but the image. The host
// hears it as written for standard output all the same.
void set_image_on_standard_output(bool taken);
// The stream a message for `stream` is written to.
std::FILE* message_file(MessageStream stream);

}  // namespace pelraw
